# cpython: differs - the MRO error text, built-in subclasses constructing
# plain values, object accepting any constructor arguments, and callable
# wrappers.


class A: pass
class B: pass
class X(A, B): pass
class Y(B, A): pass


try:
    class Z(X, Y): pass
except TypeError as e:
    print('mro:', e.args[0])


class MyList(list):
    def extra(self):
        return 'unreachable'


ml = MyList([1, 2])
print('builtin subclass:', type(ml).__name__, ml)


class NoInit:
    pass


print('object takes anything:', type(NoInit(1, k=2)).__name__)


class Plain(Exception):
    pass


print('exception args:', Plain(1, 'two').args)


class NotCallable:
    pass


try:
    NotCallable()()
except TypeError as e:
    print('instance:', e.args[0])

sm = staticmethod(lambda x: x * 2)
print('staticmethod called:', sm(21))
try:
    classmethod(lambda cls: cls)()
except TypeError as e:
    print('classmethod:', e.args[0])


def meta(name, bases, ns):
    return name + ':' + str(len(bases)) + ':' + ns['marker']


class Made(A, B, metaclass=meta):
    marker = 'm'


print('metaclass function:', Made)
print('module of class:', X.__module__)
