# cpython: differs - the texts of unpacking and unbound-name errors.


def attempt(label, fn):
    try:
        fn()
        print(label, 'ok')
    except Exception as e:
        print(label, type(e).__name__ + ':', e.args[0])


def starred_short():
    a, *b, c, d = [1, 2]


def read_before_assign():
    print(v)
    v = 1


def delete_unbound_local():
    del w
    w = 1


def free_before_assign():
    def inner():
        return c
    inner()
    c = 1


def delete_cell_twice():
    c = 1

    def inner():
        return c
    del c
    del c


attempt('starred', starred_short)
attempt('local', read_before_assign)
attempt('del local', delete_unbound_local)
attempt('free', free_before_assign)
attempt('del cell twice', delete_cell_twice)
attempt('global', lambda: undefined_global)
