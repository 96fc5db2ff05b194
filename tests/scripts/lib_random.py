# cpython: same
# The first thousand values of every random function for several int seeds,
# compared with the reference interpreter. Each stream is printed as its
# first values and a SHA-1 of the whole. Ranges of width 1 (randrange(1),
# choice of one item, a sample taking the whole population) are left out:
# this runtime draws nothing for them (see lib_random_spec.py).
import hashlib
import random

# Every function for these; the first draws only for the others (the key
# schedule is what differs between seeds).
SEEDS = [0, 42, -7, 2**32, 2**40 + 5, 9223372036854775807]
LIGHT_SEEDS = [1, 123456789, 2**32 - 1, -9223372036854775807 - 1, True, False]
N = 1000


def show(name, values):
    h = hashlib.sha1((" ".join(map(repr, values)) + " ").encode())
    head = repr(values[:3])[1:-1]
    if len(head) > 60:
        head = head[:57] + "..."
    print(" ", name, head, h.hexdigest())


def stream(r, f):
    return [f(r) for i in range(N)]


CASES = [
    ("random", lambda r: r.random()),
    ("getrandbits(1)", lambda r: r.getrandbits(1)),
    ("getrandbits(5)", lambda r: r.getrandbits(5)),
    ("getrandbits(32)", lambda r: r.getrandbits(32)),
    ("getrandbits(33)", lambda r: r.getrandbits(33)),
    ("getrandbits(63)", lambda r: r.getrandbits(63)),
    ("randrange(2)", lambda r: r.randrange(2)),
    ("randrange(1000)", lambda r: r.randrange(1000)),
    ("randrange(2**62+1)", lambda r: r.randrange(2**62 + 1)),
    ("randrange(-50, 50)", lambda r: r.randrange(-50, 50)),
    ("randrange(3, 100, 7)", lambda r: r.randrange(3, 100, 7)),
    ("randrange(10, -10, -3)", lambda r: r.randrange(10, -10, -3)),
    ("randrange(0, 10, 1)", lambda r: r.randrange(0, 10, 1)),
    ("randint(1, 6)", lambda r: r.randint(1, 6)),
    ("randint(-2**40, 2**40)", lambda r: r.randint(-2**40, 2**40)),
    ("uniform(-1.5, 3)", lambda r: r.uniform(-1.5, 3)),
    ("uniform(5, 5)", lambda r: r.uniform(5, 5)),
    ("choice(str)", lambda r: r.choice("abcdefg")),
    ("choice(range)", lambda r: r.choice(range(10, 1000, 3))),
    ("choice(tuple)", lambda r: r.choice((None, 1, "x"))),
]


def shuffled(r, n):
    x = list(range(n))
    r.shuffle(x)
    return x


for seed in SEEDS:
    print("seed", seed)
    for name, f in CASES:
        show(name, stream(random.Random(seed), f))
    r = random.Random(seed)
    show("shuffle", [shuffled(r, n) for n in range(2, 40)])
    r = random.Random(seed)
    show("sample small", [r.sample(range(20), 7) for i in range(100)])
    show("sample large", [r.sample(range(10000), 50) for i in range(20)])
    show("sample k=0", [r.sample([1, 2, 3], 0) for i in range(5)] + [r.random()])
    show("sample 6 of 100", [r.sample(list(range(100)), k=6) for i in range(50)])
    r = random.Random(seed)
    show("choices", r.choices("abcde", k=N))
    show("choices weights", r.choices(range(5), [1, 0, 3.5, 2, 0.25], k=N))
    show("choices kw weights", r.choices(["x", "y"], weights=[True, 3], k=N))
    show("choices one", r.choices([7], [2], k=20) + [r.random()])
    show("choices default k", r.choices("xy") + r.choices("xy", None))

for seed in LIGHT_SEEDS:
    r = random.Random(seed)
    print("seed", seed, [r.random() for i in range(3)], [r.getrandbits(32) for i in range(3)],
          [r.randrange(10**9) for i in range(3)])

print("-- module functions share one instance")
random.seed(2024)
a = [random.random(), random.randint(1, 100), random.choice("qwerty"), random.getrandbits(20)]
random.seed(2024)
b = [random.random(), random.randint(1, 100), random.choice("qwerty"), random.getrandbits(20)]
print(a == b, a)
random.seed(a=2024)
print(random.random() == a[0])
x = list(range(10))
random.shuffle(x)
print(x, random.sample(x, 3), random.uniform(0, 1), random.randrange(5, 500, 5))

print("-- getstate and setstate")
r = random.Random(99)
r.random()
st = r.getstate()
print(type(st).__name__, len(st), st[0], st[2], len(st[1]), st[1][-1])
first = [r.random() for i in range(700)]
r.setstate(st)
print(first == [r.random() for i in range(700)])
r2 = random.Random()
r2.setstate(st)
print(first[:3] == [r2.random() for i in range(3)])
random.setstate(r.getstate())
print(random.random() == r.random())
s0 = random.Random(5).getstate()[1]
print(s0[0], s0[1], s0[623], s0[624])
# The whole state, after a few draws and after more than one twist, is the
# reference interpreter's word for word, so states move between the two.
for seed, draws in [(5, 0), (5, 3), (2**40 + 5, 700), (0, 1249)]:
    r = random.Random(seed)
    for i in range(draws):
        r.random()
    st = r.getstate()
    show("getstate %d after %d" % (seed, draws), list(st[1]))
    words = list(st[1])
    words[624] = 623
    r.setstate((3, tuple(words), None))
    show("setstate index 623", [r.getrandbits(32) for i in range(3)])

print("-- seeds that hash like ints")
print(random.Random(-1).random() == random.Random(1).random())
print(random.Random(2.0).random() == random.Random(2).random())
print(random.Random(False).random() == random.Random(0).random())
print(random.Random(1).random(), random.Random(42).getrandbits(32))

print("-- a subclass keeps the generator")


class Dice(random.Random):
    def roll(self):
        return self.randint(1, 6)


d = Dice(7)
e = random.Random(7)
print([d.roll() for i in range(20)] == [e.randint(1, 6) for i in range(20)])
print(isinstance(d, random.Random), random.Random.random(d) == e.random())
