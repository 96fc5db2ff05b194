# cpython: differs - class keywords other than metaclass are neither
# evaluated nor passed on, and a __new__ that is not a function or a
# staticmethod is ignored.


def noisy(tag):
    print('evaluated', tag)
    return tag


def meta(name, bases, ns):
    print('meta', name, len(bases))
    return type(name, bases, ns)


class Keyed(metaclass=meta, flavour=noisy('flavour')):
    pass


class PlainKeyed(flavour=noisy('plain')):
    pass


print(Keyed.__name__, PlainKeyed.__name__)


class ValueNew:
    __new__ = 5

    def __init__(self, *args):
        self.args = args


print(type(ValueNew(1, 2)).__name__, ValueNew(1, 2).args)
