# cpython: same
# One attribute expression meets instance dicts whose entries sit in other
# orders, lose and regain names, grow, and classes that gain a property or
# a __setattr__ after the expression has run: each read and store answers
# for the dict and the class as they are at that moment.


class P:
    pass


def get_x(o):
    return o.x


def set_x(o, v):
    o.x = v


# The same names at other positions, read and written through one site.
a, b, c = P(), P(), P()
a.x, a.y = 1, 2
b.y, b.x = 3, 4
c.z, c.y, c.x = 5, 6, 7
for o in (a, b, c, a, c, b):
    set_x(o, get_x(o) * 10)
print("orders", [get_x(o) for o in (a, b, c)], [sorted(vars(o).items()) for o in (a, b, c)])

# A name deleted and stored again moves to the end; a read in between fails.
d = P()
d.x, d.y, d.w = 1, 2, 3
print("before del", get_x(d))
del d.x
try:
    get_x(d)
except AttributeError as e:
    print("deleted", e)
set_x(d, 9)
print("after del", get_x(d), list(vars(d)))

# Many names: the dict grows past its first size, the guesses stay right.
e = P()
for i in range(40):
    setattr(e, "a%d" % i, i)
set_x(e, 100)
for i in range(0, 40, 3):
    delattr(e, "a%d" % i)
set_x(e, get_x(e) + 1)
print("grown", get_x(e), len(vars(e)), sum(v for k, v in vars(e).items() if k != "x"))

# A str subclass equal to the name, stored by setattr, then read by the site.
class S(str):
    pass


f = P()
setattr(f, S("x"), "sub")
print("str subclass key", get_x(f))
set_x(f, "plain")
print("after store", get_x(f), list(vars(f)))


# The class gains a property for the name: stores go to its setter, reads
# to its getter, even on instances whose dicts hold the name.
class Q:
    pass


q = Q()
set_x(q, 1)
print("plain", get_x(q), vars(q))
def seen(self, v):
    self.__dict__["seen"] = v


Q.x = property(lambda self: "prop", seen)
set_x(q, 2)
print("property", get_x(q), sorted(vars(q).items()))
del Q.x
print("property gone", get_x(q))


# The class gains a __setattr__ after stores have gone straight to dicts.
class R:
    pass


r = R()
set_x(r, 1)


def hooked(self, name, value):
    object.__setattr__(self, name, ("hooked", value))


R.__setattr__ = hooked
set_x(r, 2)
print("hooked", get_x(r))
del R.__setattr__
set_x(r, 3)
print("unhooked", get_x(r))


# A subclass with its own hook, through the same site as its base.
class T(R):
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value * 2)


objs = [R(), T(), R(), T()]
for i, o in enumerate(objs):
    set_x(o, i + 1)
print("mixed hooks", [get_x(o) for o in objs])

# A dict replaced wholesale between reads of the same site.
g = P()
g.y, g.x = 1, 2
print("first", get_x(g))
g.__dict__.clear()
g.x = 5
print("cleared", get_x(g), list(vars(g)))
