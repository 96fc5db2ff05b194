# cpython: same
# List, set and dict comprehensions: own scope, nesting order, conditions,
# repeated keys and errors.


def scope():
    x = 'outer'
    ys = [x for x in range(3)]
    return x, ys


print(scope())
print([(i, j) for i in range(3) for j in range(i)])
print([i * j for i in range(1, 4) if i != 2 for j in range(i, 4) if (i + j) % 2])

calls = []


def inner_iterable(i):
    calls.append(i)
    return range(2)


print([(i, j) for i in range(3) for j in inner_iterable(i)], calls)

pairs = [(1, 'a'), (2, 'b'), (1, 'c')]
d = {k: v for k, v in pairs}
print(d, len(d))
print(sorted({x % 3 for x in range(10)}))
print({str(k): [v] * k for k, v in [(1, 'x'), (2, 'y')]})


def condition_raises():
    def check(v):
        if v == 2:
            raise ValueError('at ' + str(v))
        return True
    try:
        return [v for v in range(5) if check(v)]
    except ValueError as e:
        return 'failed ' + e.args[0]


print(condition_raises())


def closures_in_comprehension():
    fs = [lambda: k for k in range(3)]
    gs = [(lambda k: lambda: k)(k) for k in range(3)]
    return [f() for f in fs], [g() for g in gs]


print(closures_in_comprehension())


def uses_enclosing(n):
    base = 10
    return [base + i * n for i in range(3)]


print(uses_enclosing(2))
print([[c for c in word] for word in ('ab', 'cd')])
print(sum(x for x in range(5)), list(x * 2 for x in 'ab'))
print([a + b for a, b in [(1, 2), (3, 4)]], [a for a, *rest in [(1, 2, 3)]])
matrix = [[1, 2, 3], [4, 5, 6]]
print([[row[i] for row in matrix] for i in range(3)])
print([y for x in [[1, 2], [3]] for y in x])
print({k: v for k, v in [(1, 'a'), (True, 'b')]}, {True: 1, 1: 2, 1.0: 3})


def comp_free_vars():
    # Names of the enclosing function and of an outer comprehension read
    # through cells, also after the function rebinds them.
    scale = 2
    rows = [[scale * x + y for x in range(3)] for y in range(2)]

    def bump():
        nonlocal scale
        scale += 1

    bump()
    later = {k: scale * k for k in (1, 2)}
    fs = [lambda: scale + y for y in range(2)]
    scale = 10
    return rows, later, [f() for f in fs]


print(comp_free_vars())
