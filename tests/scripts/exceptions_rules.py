# cpython: differs - the handler name survives a raising handler, a bare
# raise only sees the caller's handler, assertion arguments are strings,
# __exit__ gets None for the traceback, and exceptions carry __line__,
# __file__ and __tb__.


def name_stays_bound_when_handler_raises():
    try:
        try:
            raise KeyError('first')
        except KeyError as e:
            raise IndexError('second')
    except IndexError:
        return e.args[0]


print('bound:', name_stays_bound_when_handler_raises())


def reraise_one_call_deep():
    raise


def reraise_two_calls_deep():
    reraise_one_call_deep()


def bare_raise_depth(fn):
    try:
        try:
            raise KeyError('handled')
        except KeyError:
            fn()
    except Exception as e:
        return type(e).__name__ + ': ' + str(e.args[0])


print('one deep:', bare_raise_depth(reraise_one_call_deep))
print('two deep:', bare_raise_depth(reraise_two_calls_deep))

try:
    raise
except RuntimeError as e:
    print('nothing active:', e.args[0])

for bad in (5, 'text', None):
    try:
        raise bad
    except TypeError as e:
        print('raise', type(bad).__name__ + ':', e.args[0])

try:
    assert 1 > 2
except AssertionError as e:
    print('assert without message:', e.args)
try:
    assert [], 42
except AssertionError as e:
    print('assert with message:', e.args)


class Exit3:
    def __enter__(self):
        return self

    def __exit__(self, *args):
        print('exit args:', type(args[0]).__name__, type(args[1]).__name__, args[2])
        return True


with Exit3():
    raise ValueError('v')


def raise_here():
    raise ValueError('located')


def call_raise_here():
    return raise_here()


try:
    call_raise_here()
except ValueError as e:
    print('location:', e.__file__, e.__line__)
    print('traceback:', e.__tb__)
    first = e

try:
    raise first
except ValueError as e:
    print('re-raised keeps:', e.__line__, e.__tb__ == first.__tb__)

try:
    raise KeyError('x') from ValueError('cause')
except KeyError as e:
    print('cause:', type(e.__cause__).__name__, e.__cause__.args[0])
