# cpython: differs (64-bit ints, the sandbox, own-attribute dir, fixed messages)
# The built-ins' own rules where they part from the reference interpreter.


def show(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print("  ", type(e).__name__ + ":", e)
        return
    print("  ->", repr(r))


print("-- sandbox")
for f in [open, exec, eval, compile, input, help, breakpoint]:
    show(f, "x")
show(open)

print("-- 64-bit limits")
show(round, 9 * 10 ** 18, -19)
show(round, 9223372036854775807, -1)
show(round, 1e300)
show(abs, -9223372036854775807 - 1)
show(int, "9223372036854775808")
show(int, 1e19)
show(len, range(-9223372036854775807 - 1, 9223372036854775807))
print((-9223372036854775807 - 1).bit_length(), hex(-9223372036854775807 - 1))
print(list(range(-9223372036854775807 - 1, 9223372036854775807, 9223372036854775807)))

print("-- fixed messages")
show(round, float("inf"))
show(int, float("inf"))
show(float, "1_0")
show(min, [])
show([1].index, 2)
show(pow, 2, -1, 5)
show(next, iter([]))
show(range, 1.5)
show(bytes, ["a"])
show(super)
show(type, 1, 2)
show([].pop)


class A:
    cls_attr = 1

    def __init__(self):
        self.b = 1
        self.a = 2


print("-- dir and callable")
print(dir(A()), dir(5), "cls_attr" in dir(A), "__init__" in dir(A))
print(callable(staticmethod(len)), callable(classmethod(len)))
print(True.conjugate() is True, [].__class__ is list)
