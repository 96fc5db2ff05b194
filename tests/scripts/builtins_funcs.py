# cpython: same
# Built-in functions: results and error kinds that match the reference
# interpreter. Sets are printed sorted (their order is not comparable).


def err(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print("  raised", type(e).__name__)
        return
    print("  no error:", repr(r))


print("-- print")
print()
print(1, "a", 2.5, None, [1, (2,)], sep=None)
print("x", "y", sep="--", end="|\n")
print("no newline", end="")
print("")
print("end None", end=None)

print("-- min max")
print(min([3, 1, 1.0]), max(1, 5.5, 5), min("hello"))
print(max([3, -5, 5, -1], key=abs), min([3, -5, 5, -1], key=abs))
print(min([], default=0), max((), default="d"), min([2, 1], key=None))
print(max([(1, "b"), (1, "a"), (0, "z")]))
err(min, [])
err(max)
err(min, [1, "a"])

print("-- sum any all")
print(sum([1, 2, 3]), sum([0.5, 0.25], 1), sum([[1], [2, 3]], []), sum(((1,), (2,)), ()))
print(sum([1, 2], start=10))
# Ints first, then another kind part way: the rest adds up the general way.
class RAdd:
    def __radd__(self, other):
        return ("radd", other)
print(sum((4, 5)), sum([1, True, 2]), sum([1, 2.5, 3], 10), sum([1, 2, RAdd()]), sum(list(range(1000))))
for bad in ([1, 2, "x"], ("x", 1)):
    try:
        sum(bad)
    except TypeError as e:
        print("TypeError", e)
err(sum, ["a", "b"])
print(any([0, "", None]), any([0, [1]]), all([]), all([1, 0]), any(x > 2 for x in range(5)))

print("-- abs round")
print(abs(-3), abs(True), abs(-2.5), abs(0.0))
err(abs, "x")
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(-0.5), round(1.4999999999999999))
print(round(2.675, 2), round(1.005, 2), round(0.125, 2), round(-0.125, 2), round(1234.5678, 1))
print(round(150, -2), round(250, -2), round(350, -2), round(-250, -2), round(7, 3), round(True))
print(round(1e20, -16), round(1.5e16, -16), round(5e15, -16), round(-4.0, -1), round(145.0, -1))
print(round(123456789.123, -3), round(9.5e300, -300), round(-1.0, -400), round(1e-20, 16))
print(round(4 * 10 ** 18, -19), round(5 * 10 ** 18, -19), round(-1.5), round(2.5, None))
print(round(float("inf"), 2), round(float("-inf"), -3))
err(round, float("nan"))
err(round, 1.5, 1.0)
err(round, "1")
err(round, 1.7976931348623157e308, -308)

print("-- pow divmod")
print(pow(3, 4, 5), pow(-3, 3, 7), pow(2, 10, -7), pow(5, 0, 1), pow(7, 0, -3), pow(2, 10))
print(pow(123456789, 987654321, 1000000007), pow(2, -1), pow(2.0, 3))
err(pow, 2, 3, 0)
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(-7.0, 2))
err(divmod, 1, 0)

print("-- chr ord hex hash id")
print(chr(65), chr(0xE9), ord("A"), ord("\u00e9"), ord(b"\xff"), ord(chr(0x10FFFF)))
err(chr, 0x110000)
err(chr, -1)
err(ord, "ab")
print(hex(255), hex(-255), hex(0), hex(True))
print(hash(5) == hash(5.0), hash("a") == hash("a"), hash((1, 2)) == hash((1, 2)))
err(hash, [1])
x = [1]
print(id(x) == id(x), id(x) == id([1]))

print("-- isinstance issubclass callable")


class A:
    pass


class B(A):
    def __call__(self):
        return "called"


print(isinstance(True, int), isinstance(1, (str, (float, int))), isinstance(B(), A))
print(issubclass(B, A), issubclass(A, B), issubclass(KeyError, (str, LookupError)), issubclass(int, object))
err(issubclass, 1, int)
err(isinstance, 1, "int")
print(callable(len), callable(A), callable(B()), callable(A()), callable(3), callable(lambda: 0))

print("-- attributes")
a = A()
setattr(a, "x", 5)
print(getattr(a, "x"), getattr(a, "y", "dflt"), hasattr(a, "x"), hasattr(a, "y"))
delattr(a, "x")
print(hasattr(a, "x"))
err(getattr, a, "y")
err(delattr, a, "y")


class G:
    def __getattr__(self, name):
        if name == "k":
            raise KeyError(name)
        raise AttributeError(name)


print(hasattr(G(), "zz"))
err(hasattr, G(), "k")
b = B()
b.zeta = 1
b.alpha = 2
print(sorted(vars(b).items()))

print("-- iteration")
it = iter([1, 2])
print(next(it), next(it), next(it, "end"))
err(next, it)
print(list(enumerate("ab")), list(enumerate("ab", 5)), list(enumerate("a", start=-1)))
print(list(zip([1, 2, 3], "xy")), list(zip()), list(zip([1], [2], [3])))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed("abc")), list(reversed(range(3))))
print(list(map(abs, [-1, 2, -3])), list(map(divmod, [7, 8, 9], [2, 3])))
print(list(map(lambda a, b, c: a + b + c, [1], [2], [3])))
print(list(filter(None, [0, 1, "", "a", [], [0]])), list(filter(lambda v: v % 2, range(7))))
print(sorted([3, 1, 2]), sorted("bca", reverse=True), sorted([-3, 1, -2], key=abs))
print(sorted({3: 0, 1: 0}), sorted((2, 1)))
