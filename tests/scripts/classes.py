# cpython: same
# Classes: C3 method resolution orders, construction through __new__ and
# __init__, super(), decorators and class-level names.


def names(cls):
    return [c.__name__ for c in cls.__mro__]


class P:
    def who(self):
        return 'P'


class Q(P):
    def who(self):
        return 'Q>' + super().who()


class R(P):
    def who(self):
        return 'R>' + super().who()


class S(Q, R):
    def who(self):
        return 'S>' + super().who()


print(names(S), S().who())


class O: pass
class A(O): pass
class B(O): pass
class C(O): pass
class D(O): pass
class E(O): pass
class K1(A, B, C): pass
class K2(D, B, E): pass
class K3(D, A): pass
class Z(K1, K2, K3): pass


print(names(Z))


class Foreign:
    pass


class Picky:
    def __new__(cls, kind):
        print('new', cls.__name__, kind)
        if kind == 'foreign':
            return Foreign()
        return super().__new__(cls)

    def __init__(self, kind):
        print('init', kind)
        self.kind = kind


print(type(Picky('foreign')).__name__)
p = Picky('own')
print(type(p).__name__, p.kind)


class Counter:
    count = 0

    def __init__(self):
        Counter.count += 1
        self.count = Counter.count * 10


c1 = Counter()
c2 = Counter()
print(Counter.count, c1.count, c2.count)


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def describe(self):
        return self.name + ' has ' + str(self.sides) + ' sides'

    @classmethod
    def make(cls, name):
        return cls(name)

    @staticmethod
    def unit():
        return 'unit'

    @property
    def label(self):
        return '<' + self.name + '>'


class Square(Shape):
    sides = 4

    def describe(self):
        return 'square: ' + super().describe()


sq = Square.make('sq')
print(type(sq).__name__, sq.describe(), sq.label, Square.unit(), sq.unit())


def register(cls):
    cls.registered = True
    return cls


@register
class Plugin:
    pass


print(Plugin.registered)


class Callable:
    def __init__(self, base):
        self.base = base

    def __call__(self, x, scale=1):
        return (self.base + x) * scale


adder = Callable(10)
print(adder(5), adder(5, scale=2))


class WithMeta(metaclass=type):
    x = 1


print(type(WithMeta).__name__, WithMeta.x)


class Outer:
    class Inner:
        value = 'inner'

    def get(self):
        return self.Inner.value


print(Outer().get(), Outer.Inner.__name__)


class Base2:
    def __init__(self, v):
        self.v = v


class Derived2(Base2):
    pass


print(Derived2(9).v, isinstance(Derived2(1), Base2), issubclass(Derived2, Base2))

print(Square.__module__, S.__qualname__)
