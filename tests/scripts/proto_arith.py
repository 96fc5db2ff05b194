# cpython: same
# Binary operators and comparisons where the player agrees with the
# reference interpreter (64-bit overflow is covered by the unit tests).


def show(label, f, msg=True):
    # msg=False where only the exception class is comparable.
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e) if msg else "")
        return
    print(label, "->", repr(r), type(r).__name__)


print("-- ints")
for a in (-7, -6, -1, 0, 1, 6, 7):
    for b in (-3, -2, -1, 1, 2, 3):
        print(a, b, a // b, a % b, a * b, a - b, a + b, a / b)
show("1 // 0", lambda: 1 // 0)
show("1 % 0", lambda: 1 % 0, False)
show("1 / 0", lambda: 1 / 0)
print(2 ** 62, (-2) ** 63, 3 ** 39, 2 ** -1, 10 ** 0, (-1) ** 1001)
print(1 << 62, -1 >> 100, 5 >> 100, -7 >> 1, 6 | 3, 6 ^ 3, 6 & 3, -1 & 255, ~5)
show("1 << -1", lambda: 1 << -1)
show("2 @ 3", lambda: 2 @ 3)
print(True & True, True | False, True ^ True, True + True, True | 2, True * 3, False // True)
print(type(True & False).__name__, type(True + False).__name__)

print("-- floats")
for a in (-7.5, -2.0, -0.0, 0.5, 3.0):
    for b in (-2, -0.5, 0.25, 3):
        print(a, b, a // b, a % b, a * b, a - b, a + b, a / b)
print(-7.0 // 2, -7.0 % 2, 5.5 % -2, 1 // 0.1, 1 % 0.1, -4.0 % 2, 4.0 % -2)
show("1.0 / 0", lambda: 1.0 / 0)
show("1.0 // 0.0", lambda: 1.0 // 0.0)
show("1.0 % 0", lambda: 1.0 % 0)
show("0.0 ** -1", lambda: 0.0 ** -1)
print(2.0 ** 0.5, 4 ** 0.5, 10.0 ** -2, 7 / 2, 4 / 2, 1 + 0.5, True + 0.5)
show("1 << 2.0", lambda: 1 << 2.0)
show("1.0 | 2", lambda: 1.0 | 2)
show("None + 1", lambda: None + 1)

print("-- sequences")
print("ab" + "cd", b"a" + b"b", (1,) + (2,), [1] + [2], "ab" * 3, 3 * "ab", "ab" * -1, [1, 2] * 2, 2 * (1,))
print(repr("é" * 3), len("é" * 3))
show("[1] + (2,)", lambda: [1] + (2,), False)
show("'a' + 1", lambda: "a" + 1, False)
show("'a' * 2.0", lambda: "a" * 2.0, False)
x = [1, 2]
print(x + x, x)
print(sorted({1, 2, 3} - {2}), sorted({1, 2} | {2, 3}), sorted({1, 2} ^ {2, 3}), sorted({1, 2, 3} & {2, 3, 4}))
print(type(frozenset({1, 2}) - {1}).__name__, type({1} | frozenset({2})).__name__)
print({1: "a", 2: "b"} | {2: "c", 3: "d"})
show("{1} + {2}", lambda: {1} + {2})

print("-- comparisons")
print(1 == 1.0, True == 1, 0.1 + 0.2 == 0.3, 2 ** 53 + 1 == 2.0 ** 53, 2 ** 53 + 1 > 2.0 ** 53)
nan = float("nan")
print(nan == nan, nan < 1, nan >= nan, [nan] == [float("nan")])
print("abc" < "abd", "ab" < "abc", "B" < "a", "é" > "z", b"\xff" > b"a")
print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [1, 2] <= [1, 2], [[1, [2]]] < [[1, [3]]], (1, 2) < (1, 2))
print({1, 2} < {1, 2, 3}, {1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1, 2, 3} > {1}, {1, 4} < {1, 2, 3})
print({1} == frozenset({1}), {1: 2, 3: 4} == {3: 4, 1: 2}, (1, 2) == [1, 2], 1 < 2 < 3, 3 > 2 > 2)
show("(1, 2) < [1, 3]", lambda: (1, 2) < [1, 3])
show("None < 1", lambda: None < 1)
show("'1' >= 1", lambda: "1" >= 1)
show("[1, 'a'] < [1, 2]", lambda: [1, "a"] < [1, 2])

print("-- special methods")


class Decl:
    def __add__(self, other):
        return NotImplemented

    def __radd__(self, other):
        return NotImplemented

    def __lt__(self, other):
        return NotImplemented

    def __eq__(self, other):
        return NotImplemented

    __hash__ = None


log = []


class R:
    def __radd__(self, other):
        return "radd"

    def __rmul__(self, other):
        return "rmul"

    def __gt__(self, other):
        log.append("gt")
        return True

    def __lt__(self, other):
        log.append("lt")
        return False


class Eq:
    def __eq__(self, other):
        return True


d = Decl()
print(d + R(), 1 + R(), "ab" * R(), d < R(), 5 > R(), R() < 5, log)
show("Decl() + Decl()", lambda: Decl() + Decl())
show("Decl() < Decl()", lambda: Decl() < Decl())
show("Decl() < 1", lambda: Decl() < 1)
print(d == d, d == Decl(), d != Decl(), 5 == d, Eq() == 5, 5 == Eq(), d == Eq())


class Bool2:
    def __bool__(self):
        return True


class Len0:
    def __len__(self):
        return 0


print(bool(Bool2()), bool(Len0()), not Len0(), bool(R()), bool(range(0)), bool(range(5, 0, -1)))
