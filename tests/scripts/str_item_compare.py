# cpython: differs - error texts
# Branch tests comparing string items with == and !=: every index, every
# kind of other side and every width of code point must give what making
# the item and comparing it gives.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e))
        return
    print(label, "=", repr(r))


def eq(s, i, c):
    if s[i] == c:
        return "eq"
    return "ne"


def ne(s, i, c):
    if s[i] != c:
        return "ne"
    return "eq"


def const_index(s):
    if s[0] == "a":
        return "first a"
    if s[-1] != "\u4e2d":
        return "last not zh"
    return "other"


def two_items(s, i, t, j):
    if s[i] == t[j]:
        return True
    return False


def count_in_loop(s, c):
    n = 0
    i = 0
    while i < len(s):
        if s[i] == c:
            n += 1
        i += 1
    return n


mixed = "a\u00e9\u4e2d\U0001F600b"
ascii_s = "hello"
for s in [mixed, ascii_s, "\U0001F600"]:
    for i in [0, 1, 2, 3, 4, 5, -1, -5, -6, True, 1.0]:
        for c in ["a", "\u00e9", "\u4e2d", "\U0001F600", "b", "l", "ab", "", 97, None]:
            show("eq %r[%r] %r" % (s, i, c), lambda: eq(s, i, c))
            show("ne %r[%r] %r" % (s, i, c), lambda: ne(s, i, c))
for s in [mixed, "abc", "x\u4e2d", "\u4e2d"]:
    show("const_index %r" % s, lambda: const_index(s))
show("two", lambda: [two_items(mixed, i, "\u00e9\u4e2d", j) for i in range(5) for j in range(2)])
show("empty", lambda: eq("", 0, ""))
show("two range", lambda: two_items(mixed, 9, "x", 0))
show("loop", lambda: (count_in_loop(mixed * 3, "\U0001F600"), count_in_loop(ascii_s, "l")))
show("not str", lambda: eq([1, 2], 0, 1))
show("bytes", lambda: eq(b"ab", 0, 97))
