# cpython: same
# try/finally with break, continue and return, in loops and functions;
# loop else clauses.


def loop_with_finally():
    log = []
    for i in range(4):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            log.append('body' + str(i))
        finally:
            log.append('fin' + str(i))
    else:
        log.append('else')
    return log


print(loop_with_finally())


def return_in_try():
    log = []
    try:
        log.append('try')
        return log
    finally:
        log.append('finally')


print(return_in_try())


def return_in_finally_wins():
    try:
        return 'try'
    finally:
        return 'finally'


print(return_in_finally_wins())


def finally_swallows_by_break():
    n = 0
    while True:
        n += 1
        try:
            raise ValueError('lost')
        finally:
            break
    return 'after loop', n


print(finally_swallows_by_break())


def continue_in_finally_keeps_looping():
    seen = []
    for i in range(3):
        try:
            if i == 1:
                raise KeyError(i)
            seen.append(i)
        finally:
            continue
    return seen


print(continue_in_finally_keeps_looping())


def break_skips_try_else():
    log = []
    for i in range(2):
        try:
            log.append('try')
            break
        except Exception:
            log.append('except')
        else:
            log.append('else')
        finally:
            log.append('finally')
    return log


print(break_skips_try_else())


def try_else_runs():
    log = []
    try:
        log.append('try')
    except Exception:
        log.append('except')
    else:
        log.append('else')
    finally:
        log.append('finally')
    return log


print(try_else_runs())


def nested_finally_order():
    log = []

    def f():
        try:
            try:
                return 'inner'
            finally:
                log.append('inner finally')
        finally:
            log.append('outer finally')
    return f(), log


print(nested_finally_order())


def while_else():
    out = []
    n = 0
    while n < 3:
        n += 1
        if n == 2:
            continue
        out.append(n)
    else:
        out.append('else')
    m = 0
    while True:
        m += 1
        if m > 2:
            break
    else:
        out.append('never')
    return out, m


print(while_else())


def for_else_break():
    for x in [1, 2, 3]:
        if x == 2:
            break
    else:
        return 'no break'
    return 'broke at ' + str(x)


print(for_else_break())


def exception_in_finally_replaces():
    try:
        try:
            raise KeyError('first')
        finally:
            raise ValueError('second')
    except Exception as e:
        return type(e).__name__


print(exception_in_finally_replaces())


def finally_keeps_exception():
    log = []
    try:
        try:
            raise IndexError('kept')
        finally:
            log.append('cleanup')
    except IndexError as e:
        log.append(e.args[0])
    return log


print(finally_keeps_exception())


def stray_values():
    total = 0
    for i in range(5):
        if i % 2:
            continue
        total += i
    return total


print(stray_values())


def falls_off_end():
    x = 1


print(falls_off_end())
