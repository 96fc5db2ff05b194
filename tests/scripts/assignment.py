# cpython: same
# Assignment targets: unpacking, starred targets, attributes, subscripts,
# chained and augmented assignment, deletion.
a, b = 1, 2
a, b = b, a
print(a, b)
(p, q), [r, s] = 'xy', (3, 4)
print(p, q, r, s)
first, *middle, last = range(6)
print(first, middle, last)
*init, tail = [1]
print(init, tail)
head, *rest = 'abc'
print(head, rest)
k1, k2 = {'one': 1, 'two': 2}
print(k1, k2)
x = y = z = []
x.append(1)
print(y, z is x)
for i, (c, *more) in enumerate(['ab', 'c']):
    print(i, c, more)

for bad in ([1, 2, 3], [1]):
    try:
        m, n = bad
    except ValueError as e:
        print('ValueError', e.args[0])


class Box:
    pass


box = Box()
box.items = {'k': [0, 0]}
box.items['k'][1] = 'set'
box.count = 1
box.count += 4
print(box.items, box.count)

order = []


def key(name):
    order.append(name)
    return name


grid = {'r': {}}
grid[key('r')][key('c')] = key('value')
print(grid, order)

alias = lst = [1]
lst += [2]
print(alias, alias is lst)
t = (1,)
t2 = t
t += (2,)
print(t, t2)
st = st_alias = {1}
st |= {2}
st -= {1}
print(st_alias, st is st_alias)
dd = dd_alias = {'a': 1}
dd |= {'b': 2}
print(dd_alias)
counts = {'n': 0}
nums = [0, 0]
calls = []


def idx():
    calls.append('idx')
    return 1


nums[idx()] += 5
counts['n'] += 2
print(nums, counts, calls)
s = 'ab'
s += 'c'
s *= 2
print(s)
n = 10
n -= 3; n *= 2; n //= 3; n **= 2; n %= 7; n <<= 2; n >>= 1; n |= 8; n &= 12; n ^= 5
print(n)

data = [0, 1, 2, 3, 4, 5]
data[1:3] = ['x']
del data[0]
del data[-2:]
print(data)
obj = Box()
obj.attr = 1
del obj.attr
print(hasattr(obj, 'attr'))
v1, v2 = 1, 2
del v1, v2
try:
    v1
except NameError:
    print('deleted')
(u, w) = [9, 8]
[u2, (w2, x2)] = 1, (2, 3)
print(u, w, u2, w2, x2)
