# cpython: same
# format(), f-string fields, str.format and the % operator where the player's
# rules agree with CPython: ints and floats through fill, alignment, sign,
# '#', zero padding, width, ',' grouping, precision and the type letters;
# str.format field names; printf-style conversions and their errors. Also
# the longest texts the caps allow and '#' with zero padding.


def show(label, f, msg=True):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e) if msg else "")
        return
    print(label, "->", repr(r))


INTS = [0, 1, -1, 7, 42, -42, 255, -255, 1234567, -9876543210, 2 ** 62, -9223372036854775807 - 1, 9223372036854775807, True, False]
FLOATS = [0.0, -0.0, 1.0, -1.5, 3.14159, 2.5, 0.000012345, 1234567.891, -98765.4321, 1e16, 1e-7,
          123456789012.0, 0.5, 1e300, float("inf"), float("-inf"), float("nan")]

print("-- ints")
INT_SPECS = ["", "d", "x", "X", "o", "b", "#x", "#X", "#o", "#b", "+", " ", "-", "+d", " x",
             "6", "<6", ">6", "^6", "=6", "*^7", "_<8", "0>6", "06", "+06", "#06x", "#08x", "#010b",
             "=+8", "=#8x", ",", "12,", "^12,", "+,", ",d", "e", ".2e", "E", "f", ".1f", "g", "G",
             ".3g", "%", ".1%", "10.2f", "=+12.3e", "\u00e9^9", "0=7"]
for v in INTS:
    print(repr(v), [format(v, s) for s in INT_SPECS])

print("-- floats")
FLOAT_SPECS = ["", "e", "E", "f", "g", ".0e", ".3e", ".0f", ".2f", ".10f", ".0g", ".1g", ".4g", ".12g",
               "%", ".0%", ".2%", "10.3e", "<12.2f", "^12.2f", ">12.2f", "=+12.2f", "012.2f",
               "+.1f", " .1f", "-.1f", ",.2f", ",f", ",", ",.0%", "15", "<15", "015", "+015.3f",
               "*>10", "\u4e2d^11.1e"]
for v in FLOATS:
    specs = FLOAT_SPECS if v == v and abs(v) != float("inf") else [s for s in FLOAT_SPECS
                                                                  if s[-1:] not in "EFG"]
    print(repr(v), [format(v, s) for s in specs])

print("-- strings and others")
for v in ["abc", "", "\u00e9t\u00e9", None, [1, 2], (3,)]:
    print(repr(v), [format(v, s) for s in ["", ">5", "<5", "^6", "*^7", ".2", "8.1", "\u00e9>4"]
                    if s or True] if isinstance(v, str) else format(v, ""))

print("-- f-strings")
w, p = 9, 3
x = 2.0 / 3
print(f"{x:{w}.{p}f}|{x:>{w}}|{42:#{w}x}|{-7:0{w}}|{'s':^{w}}|{x!r}|{'q'!r:>5}|{True:d}")

print("-- caps: the longest texts")
big = format(1e308, ",.100f")
print(len(big), big[:40], big[-12:])
big2 = "%.100f" % 1e308
print(len(big2), big2[:20], big2[-5:])
print(len(format(-1.7976931348623157e308, "+,.100f")), len("%-+.100e" % -1e-300))
lowest = -9223372036854775807 - 1
print(len(format(lowest, "#b")), format(lowest, "#b"))
print(format(9223372036854775807, ","), format(lowest, ","))

print("-- str.format")
class P:
    def __init__(self):
        self.real = 5
        self.items = {"k": [10, 20, 30]}

    def __repr__(self):
        return "P()"

    def __str__(self):
        return "p-str"


pp = P()
print("{} {}".format(1, 2), "{0}{0}{1}".format("a", "b"), "{name}!".format(name="n"),
      "{0[1]}".format([7, 8]), "{0.real}".format(3), "{!r}".format("x"), "{{}} {{{}}}".format(9))
print("{0.items[k][2]}|{p.real:>4}|{p!s}|{p!r:*^7}|{0.items}".format(pp, p=pp))
print("{:>8.3f}|{:x}|{:,}".format(3.14159, 255, 1234567), "{a[b]}".format(a={"b": "bee"}))
print("{0[0]}{0[1]}{1}".format("xy", "z"), "".format(), "plain".format(1, 2, k=3))
show("lone brace", lambda: "a{".format(1))
show("unclosed", lambda: "{0".format(1), msg=False)
show("missing key", lambda: "{nope}".format(x=1), msg=False)
show("missing key, no keywords", lambda: "{nope}".format(), msg=False)
show("index too large", lambda: "{3}".format(1, 2), msg=False)
show("auto past the end", lambda: "{} {}".format(1), msg=False)
show("bad attribute", lambda: "{0.zz}".format(1), msg=False)
show("bad format", lambda: "{:d}".format(1.5), msg=False)
show("invalid format", lambda: format(1, "5x5"), msg=False)

print("-- % operator")
print("%5.1f|%-5d|%05d|%x|%X|%#x|%#o|%o|%e|%E|%g|%G|%.3d|%c|%c" % (
    3.14159, 42, -42, 255, 255, 255, 8, 8, 12345.678, 0.00012, 1e-10, 1e20, 5, 65, "z"))
print("%s|%r|%10s|%-10s|%.2s|%5.1s|%%|%i|%u|%d|%d" % ("ab", "ab", "ab", "ab", "abc", "xyz", 7, 8, 3.99, -3.99))
print("%+d|% d|%+ d|% +d|%+.2f|% .2f|%-+6d|%-06d|%06.2f|%+06d" % (5, 5, 5, 5, 1.5, 1.5, 3, 3, -1.5, 3))
print("%*d|%-*d|%.*f|%*.*f|%*d" % (5, 1, 5, 1, 2, 3.14159, 8, 3, 2.5, -5, 1))
print("%(a)s %(b)05.1f %(a)r" % {"a": "x", "b": 2.25}, "%(a)s" % {"a": [1]})
print("%s" % "solo", "%s" % [1, 2], "%s" % (("t",),), "%d%%" % 50, "no conversions" % (), "%s" % {"k": 1})
print("%.0d|%.1d|%+.3d|%#.3x|%#.3o|%.3d" % (0, 0, 5, 5, 5, -5))
print("%5s|%-5s|%-05s|%.0s|" % ("\u00e9\u00e9", "\u00e9", "ab", "gone"))
print("%hd|%ld|%Lf" % (1, 2, 0.5), "%c" % 233, "%c" % "\u00e9")
print("%s %s" % (True, None), "%d %d" % (True, False), "%x" % True)
show("not enough", lambda: "%s %s" % ("a",))
show("too many", lambda: "%s" % ("a", "b"))
show("needs mapping", lambda: "%(a)s" % ("a",))
show("incomplete", lambda: "abc%" % ())
show("incomplete flags", lambda: "%-" % (1,))
show("incomplete key", lambda: "%(a" % {"a": 1}, msg=False)
show("unsupported", lambda: "%z" % (1,), msg=False)
show("d of str", lambda: "%d" % "x")
show("x of list", lambda: "%x" % [1], msg=False)
show("f of str", lambda: "%f" % "x")
show("d of inf", lambda: "%d" % float("inf"))
show("missing star", lambda: "%*d" % (5,))
show("key missing", lambda: "%(b)s" % {"a": 1}, msg=False)
show("empty tuple", lambda: "%s" % ())

print("-- many floats, digest of every text")
import hashlib

seed = 12345


def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed >> 4


h = hashlib.sha1()
count = 0
first = None
for i in range(1500):
    m = (rnd() * 134217728 + rnd()) / 18014398509481984.0
    e = rnd() % 40 - 20
    x = m * 10.0 ** e * (1 if rnd() % 2 else -1)
    if i % 7 == 0:
        x = round(x, rnd() % 6)
    row = [format(x, spec) for spec in (".0f", ".3f", ".17f", "e", ".0e", ".12e", "g", ".1g", ".15g",
                                        ".17g", "%", ",.2f", "")]
    row.append("%10.4g|%-12.5e|%+.3f" % (x, x, x))
    h.update("\n".join(row).encode())
    count += len(row)
    if i == 1499:
        first = row
print(count, h.hexdigest(), first)
