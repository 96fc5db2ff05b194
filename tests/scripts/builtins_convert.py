# cpython: same
# Type constructors and conversions: differential against the reference
# interpreter (within 64-bit ints).


def err(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print("  raised", type(e).__name__)
        return
    print("  no error:", repr(r))


print("-- int")
print(int(), int(" 42 "), int("\t-7\n"), int("-0x1F", 16), int("0b101", 0), int("0o17", 0), int("0X1f", 0))
print(int("1_000"), int("z", 36), int("ff", base=16), int(b"12"), int(3.9), int(-3.9), int(True), int(-0.0))
print(int("9223372036854775807"), int("-9223372036854775808"), int(1e18))
err(int, "12a")
err(int, "")
err(int, "2", 2)
err(int, float("nan"))
err(int, [1])
err(int, "1", 37)


class Num:
    def __int__(self):
        return 7

    def __index__(self):
        return 7

    def __float__(self):
        return 0.5


print(int(Num()), float(Num()), list(range(Num())))

print("-- float")
print(float(), float(" 1e3\n"), float("inf"), float("-Infinity"), float("-.5"), float(2), float("1e999"))
print(float("nan") != float("nan"), float(" 12.5 "), float("+1E-3"))
err(float, "0x10")
err(float, "")
err(float, "abc")
err(float, [1.0])

print("-- bool str bytes")
print(bool(), bool([]), bool([0]), bool(0.0), bool("0"), bool(None), bool(range(0)))
print(repr(str()), str(12), str([1, "a"]), str(None), str(2.5))
print(bytes(), bytes([65, 66]), bytes(b"xy"), bytes("hi", "ascii"), list(bytes((0, 255))), bytes(range(3)))
err(bytes, [256])
err(bytes, [-1])

print("-- tuple list dict set")
t = (1, 2)
print(tuple(), tuple([1, 2]), tuple("ab"), tuple(t) is t, tuple({1: 2}), tuple(range(3)))
print(list(), list("héllo"), list((1,)), list({"a": 1, "b": 2}), list(range(5, 0, -2)))
print(dict(), dict([("a", 1), ("b", 2)], c=3), dict({"x": 1}), dict(a=1), dict([[1, 2]]))
print(dict(zip("ab", [1, 2])))
err(dict, [(1, 2, 3)])
err(dict, [1])
print(sorted(set("hello")), sorted(set({1: 0, 2: 0})), sorted(frozenset([3, 1])), set(), frozenset())
err(set, [[1]])
err(list, 5)

print("-- range")
print(range(5), range(1, 9, 2), range(5, 0, -1), list(range(0)), list(range(1, 9, 3)), list(range(5, 0, -2)))
print(len(range(10)), len(range(0, 10, 3)), len(range(10, 0, -3)), len(range(5, 1)), 3 in range(5), 3.0 in range(5))
print(3.5 in range(5), "3" in range(5), 4 in range(0, 10, 2), 5 in range(0, 10, 2), range(1, 9, 2).stop)
print(range(0, 5)[-1], range(True), range(2, 8)[2])
err(range, 1.5)
err(range, 1, 2, 0)
err(range)

print("-- type property super")
print(type(5) is int, type("a") is str, type(True).__name__, type(None).__name__, type([]) is list)
K = type("K", (), {"x": 1, "hello": lambda self: "hi"})
k = K()
print(K.__name__, k.x, k.hello(), isinstance(k, object))
K2 = type("K2", (K,), {})
print(K2().x, issubclass(K2, K))


class P:
    def __init__(self):
        self._v = 0

    def get_v(self):
        return self._v

    def set_v(self, v):
        self._v = v * 2

    v = property(get_v, set_v)

    @property
    def ro(self):
        return "ro"

    @ro.setter
    def ro(self, value):
        self._v = value


p = P()
p.v = 5
print(p.v, p.ro)
p.ro = 3
print(p.v)


class Base:
    def m(self):
        return "base"


class Derived(Base):
    def m(self):
        return "derived+" + super().m()


print(Derived().m(), super(Derived, Derived()).m())


class MyList(list):
    pass


ml = MyList([1, 2])
print(ml, len(ml), ml + [3])

print("-- exceptions")
print(repr(str(ValueError())), str(ValueError("bad")), str(KeyError("k", 1)), ValueError("x").args)
e = Exception(1, 2)
print(e.args, str(e), repr(e))
