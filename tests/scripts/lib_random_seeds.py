# cpython: differs (seeding from str, bytes, floats and other hashables: the
# SHA-1 digest of the bytes as five key words, the absolute value of a float's
# hash, any other hashable's hash as two words). The expected output was made
# by python3 running this file with exactly that seeding patched into
# random.Random.seed (the key words given to init_by_array through setstate),
# so the generator and every draw are still the reference interpreter's.
import random


def head(r):
    return [r.random() for i in range(4)] + [r.getrandbits(32) for i in range(2)] + [r.randrange(1000)]


print("-- str and bytes")
for s in ["abc", b"abc", "", b"", "\u00e9\u20ac\U0001f600", "seed", "x" * 1000, b"\x00\xff"]:
    print(repr(s)[:24], head(random.Random(s)))
print(head(random.Random("abc")) == head(random.Random(b"abc")))
print(head(random.Random("\u00e9")) == head(random.Random("\u00e9".encode())))
r = random.Random(1)
r.seed("abc")
random.seed(b"abc")
print(head(r) == head(random.Random("abc")), random.random() == random.Random(b"abc").random())
random.seed(a="abc")
print(random.random() == random.Random("abc").random())

print("-- floats: the absolute value of the hash")
for f in [2.0, -3.0, 0.5, -0.5, 1e300, float("-1e300"), float("inf"), 1e19]:
    print(f, head(random.Random(f)))
print(head(random.Random(-3.0)) == head(random.Random(3)))
print(head(random.Random(0.5)) == head(random.Random(-0.5)))

print("-- other hashables: the hash as two words")
for o in [(), (1, 2), ("a", None), frozenset(), (None,)]:
    print(repr(o), head(random.Random(o)))

print("-- long streams from a str seed")
r = random.Random("a longer seed text")
v = [r.random() for i in range(1500)]
print(v[0], v[623], v[624], v[1499])
st = r.getstate()
w = [r.random() for i in range(10)]
r.seed("a longer seed text")
print([r.random() for i in range(1500)] == v)
r.setstate(st)
print([r.random() for i in range(10)] == w)
