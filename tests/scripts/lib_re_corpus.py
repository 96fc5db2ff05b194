# cpython: same
# Regular expressions against the reference engine: spans and groups of
# search, match and fullmatch for a corpus of patterns, flags and subjects;
# findall, finditer, sub, subn and split for the patterns that produce no
# empty match on the corpus (empty matches are stepped over differently and
# are checked in lib_re_rules). Quantified groups that can match empty
# capture differently too and are left out here.
import re

I, M, S, X, A = re.I, re.M, re.S, re.X, re.A

PATS = [
    # literals, alternation, quantifiers
    ('a', 0), ('abc', 0), ('a|b', 0), ('ab|cd', 0), ('a*', 0), ('a+', 0), ('a?', 0), ('a*?', 0),
    ('a+?', 0), ('a??', 0), ('a{2}', 0), ('a{2,}', 0), ('a{,2}', 0), ('a{1,3}', 0), ('a{1,3}?', 0),
    ('a{3}?', 0), ('a{0}', 0), ('a{,}', 0), ('x*', 0), ('x+', 0), ('(x)*', 0), ('.', 0), ('.*', 0),
    ('.+?x', 0), ('a.c', 0), ('.*?', 0), ('(.*?)x', 0), ('(.*)x', 0), ('(.+)(.+)', 0),
    # groups
    ('(a)', 0), ('(a)(b)', 0), ('(a|b)+', 0), ('(a|b)*?c', 0), ('(ab)*', 0), ('(ab)+c', 0),
    ('(?:ab)+', 0), ('(a)|(b)', 0), ('(a)?b', 0), ('(a)?(b)?c', 0), ('((a)b)+', 0), ('((a)|b)+', 0),
    ('(a+)(b+)?', 0), ('a(?:b|c)d', 0), ('(?:a|ab)(?:c|bcd)(d*)', 0), ('(a+|b+)*c', 0),
    ('(a)(?:b)(c)', 0), ('(?:(a)|b)*', 0), ('(a|ab)(c|bcd)', 0), ('(ab){0}c', 0), ('(ab){2}', 0),
    ('(ab){1,2}?', 0), ('(a|b){2,3}', 0), ('(?:a*)*b', 0), ('(a*)*?b', 0), ('(a)*b', 0), ('(a)+?', 0),
    ('a(b)*c', 0), ('(a(b)?)+', 0), ('(?:a{2})*', 0), ('(?:aa|a)*$', 0), ('(?:a|b|c|d)+', 0),
    ('(a|b|c|d)+', 0), ('()', 0), ('(?:)', 0), ('(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10', 0),
    # classes and categories
    ('[abc]', 0), ('[^abc]', 0), ('[a-z]+', 0), ('[A-Z][a-z]*', 0), ('[0-9]+', 0), ('\\d+', 0),
    ('\\D+', 0), ('\\w+', 0), ('\\W+', 0), ('\\s+', 0), ('\\S+', 0), ('[\\d\\s]+', 0), ('[^\\W\\d]+', 0),
    ('[a\\-z]', 0), ('[-a]', 0), ('[a-]', 0), ('[]a]', 0), ('[^]a]', 0), ('[.]', 0), ('[\\\\]', 0),
    ('[\\]]', 0), ('[a\\]]+', 0), ('[\\t ]+', 0), ('[\\s\\S]', 0), ('[\\0]', 0), ('[\\x41-\\x43]+', 0),
    ('[\\w.@]+', 0), ('[^\\s,]+', 0),
    # anchors and boundaries
    ('\\bfoo\\b', 0), ('\\Bo\\B', 0), ('^a', 0), ('a$', 0), ('^$', 0), ('^', 0), ('$', 0), ('\\Aa', 0),
    ('a\\Z', 0), ('\\b', 0), ('$|a', 0), ('a|$', 0), ('\\b\\w', 0), ('\\w\\b', 0), ('^\\w+$', M),
    ('^', M), ('$', M), ('^b', M), ('\\w$', M), ('.$', 0), ('a\\n', 0), ('(?m)^\\w', 0), ('(?m)\\w$', 0),
    # back-references
    ('(a)\\1', 0), ('(\\w+) \\1', 0), ('(?P<x>\\w)(?P=x)', 0), ('(\\w)\\1+', 0), ('(a)\\1', I),
    ('(?i)(a)\\1', 0), ('(?P<first>\\w+)\\s(?P<last>\\w+)', 0),
    # assertions
    ('(?=a)a', 0), ('(?!a)\\w', 0), ('\\w(?=b)', 0), ('\\w(?!b)', 0), ('(?<=a)b', 0), ('(?<!a)b', 0),
    ('(?<=ab)c', 0), ('(?<=(a))b', 0), ('x(?=(y))', 0), ('(?=x)', 0), ('(?!x)', 0), ('(a)(?=(b))', 0),
    ('(?:(?=(a))x|ab)', 0), ('(?=(a))b|a', 0), ('(?<=\\d)\\w', 0), ('(?<![a-z])\\d+', 0),
    ('\\w+(?<!s)\\b', 0),
    # escapes
    ('\\.', 0), ('\\*', 0), ('\\(\\)', 0), ('\\x41', 0), ('\\u0041', 0), ('\\U00000041', 0), ('\\t', 0),
    ('\\n', 0), ('a\\nb', 0), ('\\\\', 0), ('\\0', 0), ('\\07', 0), ('\\-', 0), ('\\a\\f\\v', 0),
    # braces that are no quantifier
    ('x{', 0), ('x{a}', 0), ('x{1,2', 0), ('{', 0), ('}', 0), (']', 0), ('{}', 0),
    # flags
    ('(?s).', 0), ('.', S), ('(?s)a.b', 0), ('a.b', S), ('(?i)abc', 0), ('abc', I), ('(?i)[a-c]+', 0),
    ('[A-C]+', I), ('(?i)[^a]', 0), ('[^A]', I), ('(?x) a b c ', 0), ('a b # comment\n c', X),
    ('(?x)a # comment\nb', 0), ('[ ]a', X), ('a\\ b', X), ('a(?#comment)b', 0), ('(?i:a)', 0),
    ('\\w+', A), ('\\d', A), ('[\\w]+', A), ('\\W', A), ('(?a)\\w+', 0),
    # named groups and practical patterns
    ('^(\\w+)@(\\w+)\\.com$', 0), ('\\w+@\\w+', 0), ('(\\d+)-(\\d+)', 0), ('[aeiou]', 0),
    ('(?:^|,)(\\w*)', 0), ('[^,]*', 0), ('(,)', 0), (',', 0), ('\\s*,\\s*', 0), ('(\\w+)=(\\w*)', 0),
    ('#\\d+', 0), ('\\$\\{(\\w+)\\}', 0), ('(?P<k>\\w+):(?P<v>[^;]*);?', 0), ('<([a-z]+)>.*?</\\1>', 0),
    # non-ASCII
    ('é', 0), ('[é-ï]+', 0), ('\\w+é', 0), ('[^a-z]+', 0), ('ñ+', 0), ('É', I), ('é', I), ('.é.', 0),
    ('\\s', 0), ('[à-ÿ]+', I), ('σ+', I), ('ж', I), ('(é)\\1', I), ('\\w+', 0),
]

SUBJ = ['', 'a', 'ab', 'aaa', 'abab', 'abbcd', 'xaaay', 'foobar foo', 'a,b,,c', ',a,', 'x@y.com',
        '12-345 6', 'AbC aBc', 'line1\nline2\n', 'a\nb', 'éa', 'ñññ ábc', 'abcdefghijj', 'a]b-{}',
        'x{a}', '(a.b*c)', 'aAaA', 'ÉÉé', 'k=v; x=', '<b>bold</b> <i>x</i>', 'ΣΣσ ЖЖж', 'a\\b',
        '\x00\x07\x0c\x0b', 'abc\n', '${name} #12 ${x}']


def desc(m, ngroups):
    if m is None:
        return None
    if not ngroups:
        return m.span()
    return (m.span(), m.groups(), [m.span(g) for g in range(1, ngroups + 1)])


def attempt(f):
    try:
        return f()
    except re.error:
        return 'error'


for pat, flags in PATS:
    rx = re.compile(pat, flags)
    print('P', repr(pat), int(flags), rx.groups, sorted(rx.groupindex.items()))
    empty = any(m.start() == m.end() for s in SUBJ for m in rx.finditer(s))
    for s in SUBJ:
        r = [desc(f(s), rx.groups) for f in (rx.search, rx.match, rx.fullmatch)]
        if not empty:
            r.append(rx.findall(s))
            r.append([m.span() for m in rx.finditer(s)])
            r.append(attempt(lambda: rx.sub('<\\g<0>>', s)))
            r.append(rx.subn('#', s, 2))
            r.append(rx.split(s))
            r.append(rx.split(s, 1))
        # A subject without any match is left out once its results agree.
        if r[0] is None and r[3:] in ([], [[], [], s, (s, 0), [s], [s]]):
            continue
        print(' ', repr(s), r)

# The module functions take the same patterns and flags.
print(re.search('B+', 'abbbc', re.I).span(), re.match('a', 'A', flags=re.I) is not None)
print(re.findall('(\\w)(\\d)', 'a1 b2 c', re.A), re.split('\\s*;\\s*', 'a ; b;c ;d'))
print(re.sub('(\\w+)@(\\w+)', '\\2 at \\1', 'me@home, you@work'), re.subn('o', '0', 'foo boo', count=3))
print([m.group() for m in re.finditer('[A-Z]\\w*', 'Hello there World')])
print(re.fullmatch('\\d{3}-\\d{4}', '555-1234').group(), re.fullmatch('\\d{3}', '1234'))
