# cpython: same
# Container and number methods, and the sort: differential against the
# reference interpreter. Sets are shown sorted.


def err(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print("  raised", type(e).__name__)
        return
    print("  no error:", repr(r))


print("-- list")
l = [1, 2]
l.append(3)
l.extend((4, 5))
l.extend("ab")
l.insert(0, 0)
l.insert(-100, -1)
l.insert(100, "end")
print(l)
print(l.pop(), l.pop(0), l.pop(-1), l)
l.remove("a")
print(l, l.index(3), l.index(3, 1, 10), l.index(5, -2), l.count(1), [1, 1, 2].count(1))
err(l.index, 99)
err(l.index, 1, 3)
err(l.remove, 99)
err([].pop)
err([1, 2].pop, 5)
err(l.insert, 1.0, 0)
l.reverse()
print(l, l.copy() == l, l.copy() is l)
c = l.copy()
l.clear()
print(l, c)
s = [1]
s.extend(s)
s.extend(x for x in range(2))
print(s, len(s))

print("-- sort")
pairs = [(i % 3, i) for i in range(20)]
print(sorted(pairs, key=lambda p: p[0]))
print(sorted(pairs, key=lambda p: p[0], reverse=True))
words = ["bb", "a", "ccc", "dd", "e", "fff", "gg", "h", "iii", "jj", "k", "lll", "mm", "n"]
words.sort(key=len)
print(words)
words.sort(key=len, reverse=True)
print(words)
nums = [(i * 7919) % 101 for i in range(60)]
print(sorted(nums) == sorted(nums, reverse=True)[::-1], sorted(nums)[:10])
mixed = [3, 1, "x"]
err(mixed.sort)
print(mixed)
err(sorted, [2, 1], key=lambda v: 1 / (v - 1))
err([1].sort, 1)
print(sorted([[2, 1], [1, 2], [1]]), sorted([(1, "b"), (1, "a")]), sorted([True, 0, 0.5]))

print("-- tuple")
t = (1, 2, 1, 3)
print(t.count(1), t.index(1), t.index(1, 1), t.index(3, -1))
err(t.index, 9)

print("-- dict")
d = {"a": 1, "b": 2}
print(d.get("a"), d.get("z"), d.get("z", 0), list(d.keys()), list(d.values()), list(d.items()))
err(d.get, [1])
print(d.setdefault("c"), d.setdefault("a", 9), d)
print(d.popitem(), d)
print(d.pop("a"), d.pop("a", "gone"), d)
err(d.pop, "a")
d.update([("x", 1), ["y", 2]], z=3)
d.update({"b": 20})
d.update(w=0)
print(d)
e = d.copy()
e["new"] = 1
print(d, e)
err(d.update, [(1, 2, 3)])
err(d.update, 1, 2)
print(dict.fromkeys("ab"), dict.fromkeys(["a", "b"], 0), {}.fromkeys((1, 2), []))
d.clear()
print(d, len(d))
err(d.popitem)
keys = {1: "int", 1.0: "float", True: "bool"}
print(keys)
dd = {}
for k in [3, 1, 2]:
    dd[k] = k * k
del dd[1]
dd[1] = 0
print(list(dd), dd.popitem(), dd)

print("-- set")
s = set()
s.add(3)
s.update("ab", [1, 2], {9: 0})
print(sorted(s, key=str), len(s))
s.discard(99)
s.discard(3)
err(s.remove, 99)
err(s.discard, [1])
print(sorted(s, key=str))
print(sorted(s.union([5], (6,)), key=str), sorted(s.union(), key=str))
print(sorted({1, 2, 3}.intersection([2, 3, 4], (3, 2))), sorted({1, 2, 3}.difference([1], {2})))
print(sorted({1, 2}.symmetric_difference([2, 3])))
print({1, 2}.issubset([1, 2, 3]), {1, 2}.issuperset((1,)), {1}.isdisjoint("a"), {1}.isdisjoint([1]))
u = {1, 2, 3, 4}
u.intersection_update([1, 2, 3], (2, 3, 9))
print(sorted(u))
u.difference_update([2])
print(u, u.pop(), u)
err(u.pop)
f = frozenset([1, 2])
print(type(f.union([3])).__name__, sorted(f.union([3])), type(f.copy()).__name__)
print(type({1}.union(f)).__name__, type(f | {1}).__name__, f == {1, 2})
print(set("hello") == set("ohel"), sorted(set.union({1}, [2])))
w = {1}
w.update("xy")
print(sorted(w, key=str))

print("-- numbers")
print((255).bit_length(), (-256).bit_length(), (0).bit_length(), (2 ** 62).bit_length(), True.bit_length())
print((2.0).is_integer(), (2.5).is_integer(), float("inf").is_integer(), (3).conjugate(), (1.5).conjugate())
print((5).real, (5).imag, (5).numerator, (5).denominator, (2.5).real, (2.5).imag)
