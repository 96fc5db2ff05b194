# cpython: same
# Dict lookups whose keys compare without script code (strings, numbers and
# tuples of them) agree with full equality, and keys that need it still get
# their __eq__ called.

d = {(1, "a"): "one-a", ((1, 2), "x"): "nested", (2.5, None): "float"}
print(d[(1, "a")], d[(1.0, "a")], d[(True, "a")])
print(d[((1, 2), "x")], d[((1.0, 2), "x")], d[(2.5, None)])
print((1, "b") in d, (1, "a", 0) in d, ((1, 3), "x") in d)
d[(1.0, "a")] = "replaced"
print(len(d), d[(1, "a")], list(d)[0])

n = {2 ** 53: "int", 7: "seven"}
print(n[2.0 ** 53], n[7.0], 7.5 in n)
h = {hash(0.5): "int with the hash of 0.5"}
print(0.5 in h, hash(0.5) in h)


class Key:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return 0  # every Key collides: only __eq__ tells them apart

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and self.v == other.v


k = {(Key(1), "a"): "instance key"}
print(k[(Key(1), "a")], Key.calls > 0)
before = Key.calls
print((Key(2), "a") in k, (Key(1), "b") in k)
print("eq ran", Key.calls - before)
