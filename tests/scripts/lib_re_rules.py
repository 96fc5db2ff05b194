# cpython: differs
# Regular-expression rules of this runtime where they are its own: empty
# matches step one position on, empty repeat iterations beyond the minimum
# are refused, inline flags hold for the whole pattern, the compile errors
# and their texts, replacement templates, escape, the compile cache, and
# the depth and step limits of the matcher.
import re


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, '->', type(e).__name__ + ':', e)
        return
    print(label, '->', repr(r))


def _catch(f):
    try:
        f()
    except Exception as e:
        return e


def spans(p, s, flags=0):
    return [m.span() for m in re.finditer(p, s, flags)]


print('-- empty matches: the next search starts one further on')
show('findall a*|b', lambda: re.findall('a*|b', 'ab'))
show('finditer a*|b', lambda: spans('a*|b', 'ab'))
show('findall |a', lambda: re.findall('|a', 'aa'))
show('sub |a', lambda: re.sub('|a', '-', 'a'))
show('sub x*', lambda: re.sub('x*', '-', 'abxd'))
show('sub a*', lambda: re.sub('a*', '-', 'baac'))
show('subn a*', lambda: re.subn('a*', '-', 'baac'))
show('sub count', lambda: re.subn('x*', '-', 'abc', 2))
show('sub empty subject', lambda: re.subn('', '-', ''))
show('sub non-ASCII', lambda: re.sub('', '.', 'éß'))
show('split ,', lambda: re.split(',', 'a,b,,c'))
show('split (,)', lambda: re.split('(,)', 'a,b'))
show('split \\b', lambda: re.split('\\b', 'a b'))
show('split x*', lambda: re.split('x*', 'axbc'))
show('split empty', lambda: re.split('', 'abc'))
show('split empty subject', lambda: re.split('', ''))
show('split x* empty subject', lambda: re.split('x*', ''))
show('split ^ multiline', lambda: re.split('^', 'a\nb\nc', flags=re.M))
show('split (x*)', lambda: re.split('(x*)', 'axb'))
show('split maxsplit', lambda: re.split('x*', 'abc', 1))

print('-- empty repeat iterations beyond the minimum fail')
show('(a?)? on b', lambda: re.match('(a?)?', 'b').groups())
show('(a*)* on aa', lambda: re.match('(a*)*', 'aa').span(1))
show('(a*)* on b', lambda: re.match('(a*)*', 'b').groups())
show('(a|)+ on a', lambda: re.match('(a|)+', 'a').span(1))
show('(a?){2} on b', lambda: re.match('(a?){2}', 'b').span(1))
show('(a*)+ on empty', lambda: re.match('(a*)+', '').span(1))
show('(?:a?)*b', lambda: re.match('(?:a?)*b', 'aab').span())
show('(|x)*y', lambda: re.fullmatch('(|x)*y', 'xxy').span(1))
show('\\B on empty', lambda: re.search('\\B', '').span())

print('-- inline flags hold for the whole pattern')
show('a(?i)b', lambda: re.match('a(?i)b', 'AB').group())
show('(?i:a)b', lambda: re.match('(?i:a)b', 'AB').group())
show('(?s:.)', lambda: re.match('x(?s:.).', 'x\n\n').span())
show('(?m) late', lambda: re.findall('^\\w(?m)', 'a\nb'))
show('(?x) late', lambda: re.match('a b(?x) c', 'a bc').span())
show('flags attr', lambda: (re.compile('(?i)a').flags, re.compile('a', re.I).flags,
                            re.compile('a', re.I | re.M).flags, re.compile('a').flags))
show('flags bool', lambda: re.compile('x', True).flags)
show('pattern with flags', lambda: re.compile(re.compile('a'), re.I).match('A'))
show('\\b under ASCII', lambda: re.findall('\\b\\w+\\b', 'éa bc', re.A))
show('\\w under ASCII', lambda: re.findall('\\w+', 'éa bc', re.A))
show('\\d digits', lambda: (re.findall('\\d', '1٣٤x'), re.findall('\\d', '1٣٤x', re.A)))

print('-- pattern syntax')
show('literal braces', lambda: re.search('a{x}', 'xa{x}').group())
show('brace at start', lambda: re.match('{2}', '{2}').group())
show('empty braces', lambda: re.match('a{}', 'a{}').group())
show('{,}', lambda: re.match('x{,}', 'xxx').span())
show('{,2}', lambda: re.match('x{,2}', 'xxx').span())
show('a**', lambda: re.match('a**', 'aaa').span())
show('nested counts', lambda: re.match('(?:ab){2}{2}', 'ab' * 5).span())
show('lazy then optional', lambda: re.match('a*??', 'aa').span())
show('class ]a', lambda: re.findall('[]a]', 'a]b'))
show('class a-', lambda: re.findall('[a-]', 'a-b'))
show('class \\d-z', lambda: re.findall('[\\d-z]', '5-zy'))
show('class \\b', lambda: re.findall('[\\b]', 'a\bb'))
show('class \\1', lambda: re.findall('[\\1]', 'a1'))
show('class octal', lambda: re.findall('[\\0101]', 'A1\x08'))
show('octal', lambda: re.match('\\0141', '\x0c1').span())
show('\\-', lambda: re.match('\\-', '-').group())
show('open group reference', lambda: re.match('(a\\1)', 'aa'))
show('duplicate names', lambda: (re.compile('(?P<n>a)(?P<n>b)').groupindex['n'],
                                 re.match('(?P<n>a)(?P<n>b)(?P=n)', 'aba').span()))
show('hex escapes', lambda: re.match('\\x41\\u00e9\\U0001F600', 'Aé\U0001F600').span())

print('-- compile errors')
for pat in ['*', '+a', 'a|?', '^*', '$+', '\\b?', 'a{2,1}', 'a{70000}', 'a{1,70000}', '[z-a]',
            '[a-\\d]', '[a-\\q]', '(?P=m)', '(a)\\2', '\\141', '(?<=a+)c', '(?<=a{2})c',
            '(?<=a|b)c', '(?<!(ab)*)', 'a)', 'a)b(', '\\x4', '\\u12', '\\U0011FFFF', '\\q',
            '[\\A]', '[\\Z]', '[\\B]', '\\', '(a', '((a)', '[a', '[', '[]', '(?P<a', '(?P<é>a)',
            '(?P<>a)', '(?P<' + 'n' * 64 + '>a)', '(?P=a', '(?#abc', '(?', '(?P', '(?<', '(?i',
            '(?z)', '(?<x>a)', '(?Px)', '(?-i:a)', 'a*+', 'a{2}+', '(?i', '(?im']:
    show('compile ' + repr(pat), lambda: re.compile(pat))
show('nested 100', lambda: re.compile('(' * 100 + ')' * 100).groups)
show('nested 101', lambda: re.compile('(' * 101 + ')' * 101))
show('nested mixed 101', lambda: re.compile('(?:' * 50 + '(?=' * 51 + ')' * 101))
show('name 63', lambda: re.compile('(?P<' + 'n' * 63 + '>a)').groups)
show('error class', lambda: (re.error.__name__, issubclass(re.error, Exception),
                             issubclass(re.error, ValueError)))
show('first argument', lambda: re.compile(5))
show('pattern subject', lambda: re.compile('a').search(5))

print('-- templates')
show('\\0 is group 0', lambda: re.sub('a', '<\\0>', 'xa'))
show('trailing backslash', lambda: re.sub('a', 'b\\', 'a'))
show('\\g<9>', lambda: re.sub('(a)', '\\g<9>', 'a'))
show('\\g<01>', lambda: re.sub('(a)', '\\g<01>', 'a'))
show('\\g<x>', lambda: re.sub('(a)', '\\g<x>', 'a'))
show('\\g', lambda: re.sub('(a)', '\\g1', 'a'))
show('\\g<1', lambda: re.sub('(a)', '\\g<1', 'a'))
show('\\9', lambda: re.sub('(a)', '\\9', 'a'))
show('\\12 with 1 group', lambda: re.sub('(a)', '\\12', 'a'))
show('\\q', lambda: re.sub('(a)', '\\q', 'a'))
show('\\- kept', lambda: re.sub('a', '\\-\\.', 'a'))
show('expand \\g<1>-\\1', lambda: re.match('(x)', 'x').expand('\\g<1>-\\1'))
show('expand \\g<9>', lambda: re.match('(x)', 'x').expand('\\g<9>'))
show('expand no str', lambda: re.match('(x)', 'x').expand(5))
show('callable not str', lambda: re.sub('a', lambda m: 5, 'a'))
show('callable None', lambda: re.sub('a', lambda m: None, 'a'))

print('-- escape')
show('escape a.b', lambda: re.escape('a.b'))
show('escape ASCII', lambda: re.escape('a b-c@d_1/~'))
show('escape non-ASCII', lambda: re.escape('é日ß'))
show('escape controls', lambda: re.escape('\t\n\x00'))
show('escape round trip', lambda: re.fullmatch(re.escape('1+1=2? [yes] (a|b) $5 ^_^'),
                                               '1+1=2? [yes] (a|b) $5 ^_^') is not None)

print('-- the compile cache')
p1 = re.compile('ca(ch)e')
show('same object', lambda: re.compile('ca(ch)e') is p1)
show('other flags', lambda: re.compile('ca(ch)e', re.I) is p1)
show('flags as bool', lambda: re.compile('x', True) is re.compile('x', 1))
re.purge()
show('after purge', lambda: re.compile('ca(ch)e') is p1)
show('module search uses it', lambda: re.search('ca(ch)e', 'a cache').span(1))

print('-- limits')
show('a* over 100000', lambda: re.match('a*', 'a' * 100000).span())
show('(?:a)* over 100000', lambda: re.match('(?:a)*', 'a' * 100000).span())
show('[^"]* over 100000', lambda: re.match('"[^"]*"', '"' + 'x' * 100000 + '"').span())
show('.*? over 100000', lambda: re.match('.*?b', 'a' * 100000 + 'b').span())
show('(?:ab)* over 5998', lambda: re.match('(?:ab)*', 'ab' * 5998).span())
show('(?:ab)* over 5999', lambda: re.match('(?:ab)*', 'ab' * 5999).span())
show('(?:ab)* over 7000', lambda: re.match('(?:ab)*', 'ab' * 7000).span())
show('(a)* over 1999', lambda: re.match('(a)*', 'a' * 1999).span(1))
show('(a)* over 7000', lambda: re.match('(a)*', 'a' * 7000))
show('(?:a|b)* over 7000', lambda: re.match('(?:a|b)*', 'ab' * 3500))
show('steps', lambda: re.match('(a|a)*b', 'a' * 40))
show('steps in findall', lambda: re.findall('(x+x+)+y', 'x' * 40))
show('steps in sub', lambda: re.sub('(x+x+)+y', '', 'x' * 40))
show('steps in split', lambda: re.split('(x+x+)+y', 'x' * 40))
show('steps in lookahead', lambda: re.search('(?=(a|a)*b)', 'a' * 40))
show('after the error', lambda: re.match('(a|a)*b', 'aab').span())
show('caught as re.error', lambda: isinstance(_catch(lambda: re.match('(a)*', 'a' * 7000)), re.error))
show('long findall', lambda: len(re.findall('(\\w+)@(\\w+)', 'ab@cd ' * 20000)))
show('many searches', lambda: len(re.sub('\\w', '', 'abc ' * 100000)))
