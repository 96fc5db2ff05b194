# cpython: same
# with: enter and exit order, suppression, failures while entering, and
# targets.

log = []


class Mgr:
    def __init__(self, name, suppress=False, fail_enter=False, fail_exit=False):
        self.name = name
        self.suppress = suppress
        self.fail_enter = fail_enter
        self.fail_exit = fail_exit

    def __enter__(self):
        log.append('enter ' + self.name)
        if self.fail_enter:
            raise ValueError('enter ' + self.name)
        return self.name + '!'

    def __exit__(self, etype, value, tb):
        log.append('exit ' + self.name + ' ' + (etype.__name__ if etype else 'None'))
        if self.fail_exit:
            raise KeyError('exit ' + self.name)
        return self.suppress


def run(label, fn):
    del log[:]
    try:
        result = fn()
    except Exception as e:
        result = 'raised ' + type(e).__name__ + ' ' + str(e.args[0])
    print(label, result, log)


def plain():
    with Mgr('a') as x, Mgr('b') as y:
        log.append('body ' + x + y)
    return 'done'


def suppressed():
    with Mgr('a', suppress=True):
        with Mgr('b'):
            raise IndexError('boom')
    log.append('after with')
    return 'done'


def not_suppressed():
    with Mgr('a'), Mgr('b'):
        raise IndexError('boom')


def second_enter_fails():
    with Mgr('a'), Mgr('b', fail_enter=True), Mgr('c'):
        log.append('never')


def exit_raises():
    with Mgr('a'), Mgr('b', fail_exit=True):
        log.append('body')


def exit_raises_over_body_error():
    with Mgr('a', suppress=True), Mgr('b', fail_exit=True):
        raise IndexError('body')
    return 'outer suppressed the exit error'


def return_inside():
    with Mgr('a'):
        return 'returned'


def break_inside():
    for i in range(3):
        with Mgr(str(i)):
            if i == 1:
                break
    return 'broke'


def unpack_target():
    with Mgr('a') as (p, q):
        return p + '-' + q


def target_fails():
    with Mgr('abc') as (p, q):
        log.append('never')


run('plain', plain)
run('suppressed', suppressed)
run('not suppressed', not_suppressed)
run('second enter fails', second_enter_fails)
run('exit raises', exit_raises)
run('exit error suppressed', exit_raises_over_body_error)
run('return', return_inside)
run('break', break_inside)
run('unpack', unpack_target)
run('target fails', target_fails)
