# cpython: differs (fixed messages, 64-bit ints, in-place set steps)
# Built-in rules checked line by line: argument-order of errors, lone
# keywords, step-wise in-place set updates, literal checks before overflow.


def show(f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print("  ", type(e).__name__ + ":", e)
        return
    print("  ->", repr(r))


print("-- round judges the value before ndigits")
show(round, "a", "b")
show(round, [1], 2)
show(round, None, 1.5)
show(round, 2.5, "b")
show(round, 7, "b")

print("-- int with only the base keyword")
show(int, base=16)
show(int, "ff", base=16)

print("-- int: a bad digit wins over a too-large magnitude")
show(int, "99999999999999999999z")
show(int, "1" * 70 + "2", 2)
show(int, "99999999999999999999")
show(int, "-9223372036854775809")

print("-- in-place set methods apply each argument in turn")
s = {1, 2, 3}
show(s.intersection_update, [1, 2], 5)
print(sorted(s))
s = {1, 2, 3}
show(s.difference_update, [1], [[]])
print(sorted(s))
s = {1, 2, 3}
show(s.intersection_update, s, (2, 3), "x")
print(sorted(s))
