# cpython: same
# f-string fields written straight into the joined text: every value kind,
# conversions before the format text, format texts that are f-strings themselves,
# __format__/__str__/__repr__ that format again (nested deeper than the
# pooled buffers), and errors part way through.

log = []


class Loud:
    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        log.append("repr " + self.tag)
        return "<" + self.tag + ">"

    def __str__(self):
        log.append("str " + self.tag)
        return "L" + self.tag

    def __format__(self, spec):
        log.append("format " + self.tag + " " + spec)
        return f"[{self.tag}:{spec}]"


def width(n):
    return n


class Deep:
    def __init__(self, n):
        self.n = n

    def __format__(self, spec):
        if self.n == 0:
            return "0" + spec
        return f"({self.n}{Deep(self.n - 1):{spec}}{self.n})"


a = Loud("a")
print(f"{a!r:>{width(8)}}|{a!s:*^{width(7)}}|{a:x{width(2)}y}|{a}")
print(log)
print(f"{1.5}|{-0.0}|{1e22}|{float('inf')}|{3}|{-12:+}|{True}|{None}|{'é'}|{b'x'}")
print(f"{12345678:,}|{0.1 + 0.2:.3}|{'abc':.2}|{'abc':>5.1}|{7:#b}|{'ü':_^5}")
print(f"{[1, 'two']}|{(3,)}|{ {'k': 1.0} }|{ {1} }|{Deep(6):q}")
print(len(f"{Deep(40):-}"))
w, p = 10, 3
print(f"{3.14159:{w}.{p}f}|{'x':{'<' if w > 5 else '>'}{w}}|{'':>0}|{''}")
print(f"a{''}b{'' !r}c{1:}d")

for make in (lambda: f"<{1:q}>", lambda: f"<{1.5:x}>"):
    try:
        print(make())
    except (ValueError, TypeError) as e:
        print(type(e).__name__)


def boom():
    raise KeyError("mid")


try:
    print(f"{'before'} {boom()} {'after'}")
except KeyError:
    print("KeyError")
print(f"{'next':>6}|")
