# cpython: differs - the binding error texts are the player's own, and
# decorator expressions are evaluated after the defaults.


def attempt(label, fn):
    try:
        print(label, fn())
    except TypeError as e:
        print(label, 'TypeError:', e.args[0])


def f(a, b=2, /, c=3, *args, d, e=5, **kw):
    return a, b, c, args, d, e, kw


attempt('minimal', lambda: f(1, d=4))
attempt('extra positionals', lambda: f(1, 2, 3, 4, 5, d=6))
attempt('keywords', lambda: f(1, c=7, d=8, e=9, z=10))
attempt('positional-only by keyword', lambda: f(1, a=9, b=8, d=1))
attempt('starred call', lambda: f(*[1, 2, 3, 4], **{'d': 0}))
attempt('missing positional', lambda: f())
attempt('missing keyword-only', lambda: f(1))
attempt('twice', lambda: f(1, 2, 3, c=4, d=5))
attempt('twice at the call', lambda: f(1, d=1, **{'d': 2}))
attempt('twice by name', lambda: f(1, d=1, d2=0, **{'d2': 2}))
attempt('non-string keyword', lambda: f(1, **{1: 2}))


def g(a, b):
    return a, b


def h(a):
    return a


def po(a, /):
    return a


def ko(*, k):
    return k


def none():
    return 'none'


attempt('too many', lambda: g(1, 2, 3))
attempt('too many singular', lambda: h(1, 2))
attempt('too many for none', lambda: none(1))
attempt('unexpected', lambda: g(1, b=2, c=3))
attempt('positional-only without kwargs', lambda: po(a=1))
attempt('keyword-only missing', lambda: ko())
attempt('keyword-only given', lambda: ko(k='k'))
attempt('lambda', lambda: (lambda x: x)())
attempt('b by keyword', lambda: g(1, b='B'))
attempt('missing b', lambda: g(a=1))


def kwonly_defaults(*, k=1, j):
    return k, j


attempt('keyword-only default', lambda: kwonly_defaults(j=2))


def shared(x, acc=[]):
    acc.append(x)
    return acc


shared(1)
attempt('shared default', lambda: shared(2))

n = 1


def frozen(x=n):
    return x


n = 2
attempt('default at definition', lambda: frozen())


class Mapping:
    def keys(self):
        return ['p', 'q']

    def __getitem__(self, key):
        return key + key


def pq(p, q):
    return p + q


attempt('mapping argument', lambda: pq(**Mapping()))


class Many:
    def count(self, *items):
        return len(items), items[0], items[-1]


attempt('bound method with 20', lambda: Many().count(*range(20)))

order = []


def deco(tag):
    order.append('decorator ' + tag)
    return lambda fn: fn


def default(tag):
    order.append('default ' + tag)
    return tag


@deco('d')
def decorated(x=default('x')):
    return x


print('evaluation order', order)
