# cpython: differs - sets keep insertion order here, and the remaining items keep theirs
# difference_update and intersection_update work on the receiver in place:
# the same elements remain, in the same order, for every kind of argument.
base = [5, 'a', 3.5, (1, 2), 9, 'b', 1, 7, 2]
def fresh():
    return set(base)
def show(s, name):
    print(name, list(s))
for args in [(), ((),), ([],), ([9, 'a', 99],), ({1, 7},), ([1], (2, 5)), (fresh(),), (range(0, 100),)]:
    s = fresh()
    s.difference_update(*args)
    want = [x for x in base if not any(x in set(a) for a in args)]
    print('diff', len(args), list(s) == want, len(s))
    s = fresh()
    s.intersection_update(*args)
    want = [x for x in base if all(x in set(a) for a in args)]
    print('inter', len(args), list(s) == want, len(s))
s = fresh()
s.difference_update(s)
print(s)
s = fresh()
s.intersection_update(s)
print(list(s) == base)
s = {1, 2, 3}
s.intersection_update({True, 3, 'x'})
show(s, 'first key kept')
try:
    fresh().difference_update([[1]])
except TypeError as e:
    print('TypeError', e)
s = fresh()
try:
    s.intersection_update([1, 7], 5)
except TypeError as e:
    print('TypeError', e, list(s))
s = fresh()
s.add(100)
s.difference_update([5, 'a'])
s.add(101)
show(s, 'after adds')
big = set(range(200000))
for i in range(1000):
    big.difference_update(())
    big.intersection_update(big)
print(len(big))
