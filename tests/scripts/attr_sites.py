# cpython: same
# One attribute expression in the program text meets many receivers and
# outlives changes to their classes: each run of it answers for the object
# and the classes as they are at that moment.


class A:
    tag = "A"

    def m(self):
        return "A.m"


class B(A):
    tag = "B"

    def m(self):
        return "B.m"


class C(A):
    pass


def read(o):
    return o.tag


def call(o):
    return o.m()


def store(o, v):
    o.v = v
    return o.__dict__.get("v")


def bump(o):
    o.n += 1
    return o.n


# Three classes through the same expressions, in turn and again.
objs = [A(), B(), C(), B(), A(), C()]
print("mixed", [read(o) for o in objs * 3][-6:], [call(o) for o in objs * 3][-6:])

# The instance dict shadows a class method once it has the name.
a = A()
print("before shadow", call(a))
a.m = lambda: "own m"
print("shadowed", call(a))
del a.m
print("unshadowed", call(a))

# Class entries change after the same expressions ran many times.
c = C()
for _ in range(30):
    read(c), call(c)
A.m = lambda self: "A.m2"
A.tag = "A2"
print("rebound base", read(c), call(c))
C.m = staticmethod(lambda: "static")
C.tag = property(lambda self: "prop")
print("descriptors", read(c), call(c))
C.m = classmethod(lambda cls: cls.__name__)
print("classmethod", call(c))


# Stores and in-place updates through one target, then a property and a
# __setattr__ on the class.
class S:
    pass


s = S()
s.n = 0
print("plain store", [store(s, i) for i in range(20)][-1], [bump(s) for _ in range(20)][-1])
def set_pv(self, val):
    self.__dict__["pv"] = val * 10


S.v = property(lambda self: "pv", set_pv)
print("property store", store(s, 3), s.__dict__["pv"], s.v)
del S.v


def hook(self, name, value):
    self.__dict__[name] = ("hooked", value)


S.__setattr__ = hook
print("hooked store", store(s, 4))
s.__dict__["n"] = 1
print("hooked bump", bump(s))
del S.__setattr__
s.__dict__["n"] = 1
print("unhooked", store(s, 5), bump(s))
S.n = property(lambda self: 100)
try:
    bump(s)
except AttributeError as e:
    print("read-only", type(e).__name__)


# Methods of built-in values through one call expression: different kinds
# in turn, a bool answering with int methods, data attributes.
def count(x, v):
    return x.count(v)


def bits(x):
    return x.bit_length()


def real(x):
    return x.real


print("count", count("banana", "a"), count([1, 2, 1], 1), count((0, 0), 0), count("aaa", "a"))
print("bits", bits(255), bits(True), bits(False), bits(-1))
print("real", real(3), real(True), real(2.5), type(real(True)).__name__)
print("methods", "ab".upper(**{}), "a,b".split(*[","]), [3, 1, 2].index(*[2]))
lst = [3, 1, 2]
lst.sort(key=lambda v: -v, reverse=True)
print("kwargs", lst, {"a": 1}.get("b", "dflt"))


# A missing method is reported before its arguments run.
def side():
    print("argument evaluated")
    return 1


try:
    "text".nope(side())
except AttributeError as e:
    print("missing", e)


# Instances with methods of the same names, through the same expressions.
class Up:
    def upper(self):
        return "Up.upper"


class Dd:
    def get(self, k, d=None):
        return ("Dd.get", k)


def upper(x):
    return x.upper()


def get(x):
    return x.get("k")


print("subclass", upper("x"), upper(Up()), upper("y"))
print("subclass get", get({"k": 1}), get(Dd()), get({}))


# An instance dict key of another kind whose hash equals the name's hash is
# compared with its own __eq__.
class Twin:
    def __init__(self, text):
        self.text = text
        self.asked = 0

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        self.asked += 1
        return other == self.text


t = Twin("tag")
o = A()
o.__dict__[t] = "twin"
print("twin read", read(o), t.asked > 0)
