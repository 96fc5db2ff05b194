# cpython: same
# Closures: nonlocal counters, captured parameters, late binding, class
# bodies inside functions and names that do not leak.


def counter(start):
    n = start

    def inc(step=1):
        nonlocal n
        n += step
        return n

    def peek():
        return n

    return inc, peek


inc, peek = counter(10)
inc()
inc(5)
print('counter', peek(), inc())
inc2, peek2 = counter(0)
inc2()
print('independent', peek(), peek2())


def captured_param(p, q=2):
    def get():
        return p * q
    p = p + 1          # the closure sees the parameter's later value
    return get


print('captured', captured_param(3)())


def late_binding():
    fs = [lambda: i for i in range(3)]
    early = [lambda i=i: i for i in range(3)]
    x = 'before'
    see_x = lambda: x
    x = 'after'
    return [f() for f in fs], [f() for f in early], see_x()


print('late', late_binding())


def three_levels():
    a = 1

    def mid():
        b = 2

        def inner():
            return a + b
        return inner
    f = mid()
    a = 100
    return f()


print('levels', three_levels())


def class_in_function(k):
    label = 'L' + str(k)

    class Local:
        tag = label
        doubled = [label + str(j) for j in range(2)]

        def method(self):
            return label + '!'

        def sees_class_attr(self):
            try:
                return tag
            except NameError:
                return 'no tag'
    return Local


C1 = class_in_function(1)
C2 = class_in_function(2)
print('class', C1.tag, C2.tag, C1.doubled, C1().method(), C2().method())
print('class scope', C1().sees_class_attr())

tag = 'global tag'
print('class scope global', C1().sees_class_attr())


def no_leak():
    x = 'kept'
    squares = [x * 2 for x in range(3)]
    total = {x: x for x in 'ab'}
    return x, squares, total


print('no leak', no_leak())


def shared_cell():
    fns = []
    for name in ('a', 'b'):
        fns.append(lambda: name)
    name = 'z'
    return [f() for f in fns]


print('shared', shared_cell())


def rebinding_in_loop():
    out = []

    def make(v):
        return lambda: v
    for v in range(3):
        out.append(make(v))
    return [f() for f in out]


print('per call', rebinding_in_loop())


def delete_cell():
    c = 1

    def read():
        return c
    del c
    try:
        read()
    except NameError:
        return 'unbound after del'


print(delete_cell())
