# cpython: differs - ints are 64-bit with their own error texts, built-in
# subclasses construct plain values.
# Arithmetic nested inside arithmetic and comparisons: intermediate results
# of every kind of operand must behave as if each operator had produced an
# object, including when a later operator hands them to a special method.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e))
        return
    print(label, "=", type(r).__name__, repr(r))


class R:
    def __radd__(self, other):
        print("  radd got", type(other).__name__, repr(other))
        return "R"

    def __rmul__(self, other):
        return NotImplemented


class F(float):
    def __add__(self, other):
        return F(float(self) * 10 + other)


class I(int):
    pass


x, y, z = 1.5, 2.5, -4.0
i, j = 7, -2
nan = float("nan")
big = 2 ** 62

cases = [
    ("floats", lambda: x * x + y * y - z / (x + y)),
    ("float pow", lambda: (x + y) ** 0.5 * 2),
    ("int tree", lambda: (i * 3 + 1) // j % 5 - (i << 2) + (i >> 1) + (i & 3 | 8 ^ 1)),
    ("floor signs", lambda: [(i + 0) // j, (-i + 0) // 2, (i - 0) % j, (-i - 0) % 3]),
    ("float floor", lambda: [(z - 3.5) // 2, (z - 3.5) % 2, (x - y) % -3.0, (0.0 - 0.0) % -2.0]),
    ("true div ints", lambda: (i + 1) / (j - 2)),
    ("mixed", lambda: (i + j) * x - (i // 2) / 4),
    ("neg pow", lambda: (i - 5) ** (j + 1)),
    ("int pow", lambda: (i + 1) ** (i - 4)),
    ("bools", lambda: (True + True) * 2.5),
    ("bool ops", lambda: (True & False) | True),
    ("bool mixed", lambda: (x > 1) + (y > 1) * 3),
    ("subclass", lambda: (F(1.0) + 1.0) * 2),
    ("subclass int", lambda: (I(4) + 1) * 2),
    ("str tree", lambda: ("a" + "b") * (1 + 2)),
    ("list tree", lambda: ([1] + [2]) * (4 - 2)),
    ("radd", lambda: (x * 2.0) + R()),
    ("radd int", lambda: (i * 6) + R()),
    ("no rmul", lambda: (x + 1.0) * R()),
    ("overflow add", lambda: (big + big) - 1),
    ("overflow mul", lambda: (big * 2) * 2 + 1),
    ("overflow shift", lambda: (1 << 63) + 0),
    ("overflow floor", lambda: ((-big - big) // -1) + 0),
    ("neg shift", lambda: (i >> (j + 1)) + 1),
    ("zero int div", lambda: (i + 1) // (j + 2)),
    ("zero int mod", lambda: (i + 1) % (j + 2)),
    ("zero true div", lambda: (i + 1) / (i - 7)),
    ("zero float div", lambda: (x + y) / (x - x)),
    ("zero float floor", lambda: (x + y) // (x - x)),
    ("zero float mod", lambda: (x + y) % (x - x)),
    ("zero pow", lambda: (x - x) ** (j + 0)),
    ("none operand", lambda: (i + 1) + None),
    ("matmul", lambda: (i + 1) @ (i + 2)),
]
for label, f in cases:
    show(label, f)

# Comparisons with arithmetic operands, chains, NaN, strings and the mixed
# kinds the protocol answers.
s = "ab"
cmp_cases = [
    ("int chain", lambda: 1 < i * 2 <= 14 < big - 1 + big),
    ("int chain false", lambda: 1 < i * 2 < 14),
    ("float chain", lambda: z < x * y < y * y),
    ("nan", lambda: [nan == nan, nan != nan, nan < 1.0, nan >= nan, nan * 1.0 == nan]),
    ("mixed", lambda: [i * 1 == 7.0, (big - 1 + big) == 2.0 ** 63, 1.0 == True, 2 ** 53 + 1 == 2.0 ** 53]),
    ("strings", lambda: [s == "a" + "b", s != "ab", s + "c" == "abc" != "abd", s < "b", "" == s[:0]]),
    ("str vs other", lambda: [s == 1, s != None, s == ("ab",)]),
    ("bad order", lambda: (x + 1) < "a"),
]
for label, f in cmp_cases:
    show(label, f)
