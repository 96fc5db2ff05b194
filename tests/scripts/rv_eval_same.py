# cpython: same
# Class creation: a metaclass receives the bases exactly as written (an
# empty tuple when there are none), and a __new__ wrapped in staticmethod is
# called whatever callable it wraps.


def meta(name, bases, ns):
    print('meta', name, [b.__name__ for b in bases], ns['__qualname__'])
    return type(name, bases, ns)


class NoBases(metaclass=meta):
    pass


class OneBase(NoBases, metaclass=meta):
    pass


print([c.__name__ for c in OneBase.__mro__])


class Factory:
    def __call__(self, cls, *args):
        print('factory', cls.__name__, args)
        return object.__new__(cls)


class Made:
    __new__ = staticmethod(Factory())

    def __init__(self, *args):
        print('init', args)


class Foreign:
    pass


class Redirect:
    __new__ = staticmethod(lambda cls, *args: Foreign())

    def __init__(self, *args):
        print('never')


print(type(Made(1, 2)).__name__, type(Redirect(3)).__name__)
