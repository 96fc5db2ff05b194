# cpython: differs
# A back-reference by name, (?P=name), whose name is terminated but could
# never belong to a group (empty, non-ASCII, longer than a group name may
# be) is an unknown group name; only a missing ')' is reported as such.
# A name is all of its characters, a NUL character included.
import re


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, '->', type(e).__name__ + ':', e)
        return
    print(label, '->', repr(r))


for pat in ['(?P<i>a)(?P=é)', '(?P=)', '(?P<n>a)(?P=' + 'n' * 64 + ')', '(?P<n>a)(?P=n',
            '(?P<n>a)(?P=' + 'n' * 64, '(?P<n>a)(?P=m)']:
    show('compile ' + repr(pat), lambda: re.compile(pat))
show('63 characters', lambda: re.match('(?P<' + 'n' * 63 + '>a)(?P=' + 'n' * 63 + ')', 'aa').span())
show('found', lambda: re.match('(?P<n>a)(?P=n)', 'aa').span())
show('NUL in a name', lambda: (list(re.compile('(?P<a\x00b>x)(?P<a>y)').groupindex.items()),
                               re.match('(?P<a\x00b>x)(?P<a>y)(?P=a)', 'xyy').span(),
                               re.match('(?P<a\x00b>x)(?P<a>y)', 'xy').group('a\x00b')))
show('NUL name unknown', lambda: re.compile('(?P<a>x)(?P=a\x00)'))
