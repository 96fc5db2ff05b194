# cpython: same
# Small dicts and sets through their whole life: filling up to the point
# where the index grows, deleting and refilling in place, copying, clearing
# and surviving collections; and string keys that differ in a single byte.
import gc


def show(d):
    return " ".join("%s=%s" % (k, d[k]) for k in d)


# Fill one key at a time past the growth point, checking every key each time.
d = {}
for i in range(9):
    d["k%d" % i] = i
    assert all(d["k%d" % j] == j for j in range(i + 1)), i
print(len(d), show(d))

# Delete and refill while the table stays small: order is insertion order.
s = {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5}
for k in ("b", "d"):
    del s[k]
s["f"] = 6
s["b"] = 7
print(show(s), "b" in s, "d" in s)
s["g"] = 8  # now past five live keys
s["h"] = 9
print(show(s), len(s))
for k in list(s):
    del s[k]
s["z"] = 0
print(show(s), len(s))

# Displays of more items than a small table holds start at their full size:
# repeated keys keep their first place and last value, and the table goes
# on growing, shrinking and copying like one filled key by key.
big = {"a": 1, "b": 2, "c": 3, "a": 4, 5: "five", (1, 2): 6, "g": 7, "b": 8, 9: 9, "j": 10}
print(show(big), len(big))
for k in ("a", 5, "j"):
    del big[k]
for i in range(20):
    big["n%d" % i] = i
print(len(big), list(big)[:6], big.copy() == big, big[(1, 2)], 9 in big, "a" in big)
one = {"k": 1, "k": 2, "k": 3, "k": 4, "k": 5, "k": 6, "k": 7}
one["m"] = 0
print(one, len(one))

# Copies of small and grown tables are independent of their source.
for n in (1, 5, 6, 12):
    src = {i: i * i for i in range(n)}
    cp = src.copy()
    cp2 = dict(src)
    for i in range(n, n + 4):
        cp[i] = -i
    del cp[0]
    cp2.clear()
    cp2["x"] = 1
    print(n, sorted(src.items()) == [(i, i * i) for i in range(n)], list(cp), cp2)

# popitem and setdefault on a small table, then growth after them.
p = dict.fromkeys("abcde", 0)
print(p.popitem(), p.popitem(), p.setdefault("q", 5), list(p))
for c in "rstuvw":
    p[c] = 1
print(list(p), len(p))

# Sets of a few items.
st = set()
for i in range(7):
    st.add(i * 8)  # every item lands on the same index slot at first
    st.discard(i * 8 - 16)
print(sorted(st), 40 in st, 16 in st)
print(frozenset([1, 2, 3]) == frozenset([3, 2, 1]), hash(frozenset("ab")) == hash(frozenset("ba")))

# Keys of every short length that differ in one byte only are distinct keys.
base = "abcdefghijklmnopqrstu"
for n in (1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21):
    w = base[:n]
    keys = [w] + [w[:i] + "#" + w[i + 1:] for i in range(n)]
    t = {}
    for j, k in enumerate(keys):
        t[k] = j
        t[(k, n)] = -j
    # Rebuilt texts: equal strings that are not the stored objects.
    found = [t["".join(list(k))] for k in keys] + [t[("".join(list(k)), n)] for k in keys]
    assert found == list(range(n + 1)) + [-j for j in range(n + 1)], n
    print(n, len(t), w + "#" in t, (w, n) in t, (w + "!", n) in t)

# Many small dicts, some kept, across collections.
kept = []
for i in range(3000):
    e = {"i": i, "sq": i * i}
    if i % 7 == 0:
        e["extra"] = [i]
        kept.append(e)
    if i % 1000 == 999:
        gc.collect()
for e in kept[::100]:
    e["late"] = len(e)
print(len(kept), sum(e["i"] for e in kept), kept[-1], kept[100])
