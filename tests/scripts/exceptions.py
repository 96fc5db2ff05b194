# cpython: same
# Raising, matching and re-raising exceptions; chaining with from; the
# handler's name.


class AppError(Exception):
    pass


class DeepError(AppError):
    pass


def matching():
    out = []
    for exc in (DeepError('d'), KeyError('k'), ZeroDivisionError('z'), OSError('o')):
        try:
            raise exc
        except (IndexError, AppError) as e:
            out.append('app:' + type(e).__name__)
        except LookupError as e:
            out.append('lookup:' + type(e).__name__)
        except ArithmeticError:
            out.append('arith')
        except BaseException:
            out.append('base')
    return out


print(matching())


def bare_reraise():
    try:
        try:
            raise DeepError('inner')
        except AppError:
            raise
    except DeepError as e:
        return 'reraised ' + e.args[0]


print(bare_reraise())


def reraise_from_called_function():
    def helper():
        raise

    try:
        try:
            raise KeyError('caller')
        except KeyError:
            helper()
    except KeyError as e:
        return 'helper reraised ' + e.args[0]


print(reraise_from_called_function())


def raise_class():
    try:
        raise AppError
    except AppError as e:
        return type(e).__name__, e.args


print(raise_class())


def chained():
    try:
        try:
            {}['missing']
        except KeyError as e:
            raise ValueError('wrapped') from e
    except ValueError as e:
        return e.args[0], type(e.__cause__).__name__, e.__cause__.args


print(chained())


def same_object_reraised():
    err = AppError('once')
    caught = []
    for i in range(2):
        try:
            raise err
        except AppError as e:
            caught.append(e is err)
    return caught


print(same_object_reraised())


def name_unbound_after_handler():
    try:
        raise AppError('x')
    except AppError as e:
        pass
    try:
        e
    except NameError:
        return 'unbound'
    return 'still bound'


print(name_unbound_after_handler())


def handler_raises_propagates():
    log = []
    try:
        try:
            raise AppError('a')
        except AppError:
            log.append('handler')
            raise IndexError('from handler')
        finally:
            log.append('finally')
    except IndexError as e:
        log.append(e.args[0])
    return log


print(handler_raises_propagates())


def no_handler_matches():
    try:
        try:
            raise KeyError('k')
        except IndexError:
            return 'wrong'
    except KeyError:
        return 'outer caught'


print(no_handler_matches())


def args_and_attributes():
    e = AppError(1, 'two')
    e.extra = 3
    try:
        raise e
    except AppError as got:
        return got.args, got.extra


print(args_and_attributes())


def custom_init():
    class WithInit(Exception):
        def __init__(self, code):
            self.code = code
    try:
        raise WithInit(7)
    except WithInit as e:
        return e.code


print(custom_init())


def system_exit_is_not_exception():
    try:
        try:
            raise SystemExit(0)
        except Exception:
            return 'wrong'
    except BaseException as e:
        return type(e).__name__


print(system_exit_is_not_exception())
