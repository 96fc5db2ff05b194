# Scope cases whose Name and Scope data the tests read back through --dump.

counter = 0
base_value = 10


def closure_param(a, b):
    def inner():
        return a
    return inner, b


def offset(p):
    q = 1

    def mid():
        r = 2

        def inner():
            return p, q, r
        return inner
    return mid


def outer():
    x = 0

    def mid():
        def inner():
            nonlocal x
            x += 1
        inner()
        return x
    return mid


def bump():
    def inner():
        global counter
        counter += 1
    inner()
    return counter


def shadow():
    counter = 5

    def g():
        global counter
        return counter

    def h():
        return counter
    return g, h


def gdecl():
    global gv
    gv = 1

    def reader():
        return gv
    return reader


def make(base, tag):
    class K(base):
        label = tag
        tag2 = label

        def get(self):
            return tag
        items = [(tag, len) for _ in range(2)]
    return K


class Table:
    size = 3
    rows = [size * i for i in range(size)]


def defaults(a):
    def f(x, key=lambda v: v + a):
        return key(x)
    return f


def top(k=lambda: base_value):
    return k()


def deleter():
    v = 1

    def peek():
        return v
    del v
    return peek


def walrus(data):
    if any((hit := x) > 2 for x in data):
        return hit
    return None


def nested_walrus(rows):
    grid = [[(y := i) for i in r] for r in rows]
    return grid, y


found = [last := n for n in range(3)]
squares = [n * n for n in range(4)]


def layout(a, /, b, *args, c, d=1, **kw):
    e = a
    return e


class Child(Table):
    def method(self, other):
        return super().method(other)
