# cpython: same
# Attribute access: lookup order, descriptors, __getattr__, super and the
# special attributes of functions, classes and values.


def show(label, f, msg=True):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e) if msg else "")
        return
    print(label, "->", repr(r))


class Base:
    kind = "base"

    def m(self):
        return "Base.m"

    @classmethod
    def make(cls):
        return cls.__name__

    @staticmethod
    def util(x):
        return x * 2


class C(Base):
    plain = 1

    def __init__(self):
        self.plain = 2
        self._p = 10

    @property
    def p(self):
        return self._p + 1

    @p.setter
    def p(self, v):
        self._p = v

    @property
    def ro(self):
        return "ro"

    def m(self):
        return "C.m+" + super().m()


c = C()
c.__dict__["ro"] = "shadow"
print(c.plain, C.plain, c.p, c.ro, c.kind, c.m(), C.make(), c.make(), C.util(4), c.util(5))
c.p = 41
print(c.p, c._p)
show("c.ro = 1", lambda: setattr(c, "ro", 1), False)
show("c.missing", lambda: c.missing)
show("C.missing", lambda: C.missing)
print(C.m is C.__dict__["m"], c.m.__self__ is c, c.m.__func__ is C.__dict__["m"], C.make.__self__ is C)
print(type(c).__name__, c.__class__ is C, C.__bases__ == (Base,), C.__mro__ == (C, Base, object))
print(sorted(k for k in c.__dict__), hasattr(c, "p"), hasattr(c, "nope"), getattr(c, "nope", "dflt"))
del c.plain
print(c.plain)
show("del c.zz", lambda: delattr(c, "zz"), False)


class G:
    def __getattr__(self, name):
        if name == "bad":
            raise KeyError(name)
        if name[:2] == "no":
            raise AttributeError(name)
        return "got " + name


g = G()
print(g.hello, hasattr(g, "nothing"), getattr(g, "nope", 0))
show("g.nothing", lambda: g.nothing)
show("hasattr(g, 'bad')", lambda: hasattr(g, "bad"), False)


class S:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value * 2)

    def __delattr__(self, name):
        print("deleting", name)


s = S()
s.x = 21
del s.x
print(s.x)


def f(a, b=2):
    """doc"""
    return a


print(f.__name__, f.__doc__, f.__defaults__, f.__dict__ == {}, f.__dict__ is f.__dict__)
f.tag = 3
print(f.tag, f.__dict__)
print((1).real, True.real, type(True.real).__name__, (2.5).imag, (5).imag, (5).denominator)
print(range(1, 9, 2).start, range(1, 9, 2).stop, range(1, 9, 2).step, slice(1, 2).start, slice(3).stop)
print(len.__name__)
show("(1).x = 2", lambda: setattr(1, "x", 2), False)
show("(1).nope", lambda: (1).nope)
show("int.nope", lambda: int.nope)
