"""The engine's _qm calls for CPython, which has no _qm: lift builds the
story's instances from story_dump.json (written by story_dump.py when the
benchmark was staged) and the fragments run as CPython code compiled from
their source. Only CPython imports this module."""
import builtins
import json
import os

_HERE = os.path.dirname(os.path.abspath(__file__))


class Code:
    __slots__ = ('mode', 'src', 'line', 'file', '_code')

    def __init__(self, mode, src, line, file):
        self.mode = mode
        self.src = src
        self.line = line
        self.file = file
        self._code = None

    def compiled(self):
        c = self._code
        if c is None:
            name = self.file or '<story>'
            if self.mode == 'exec':
                c = compile(self.src, name, 'exec')
            elif self.mode == 'target':
                c = compile('%s = __qm_value__' % self.src, name, 'exec')
            elif self.mode == 'params':
                c = compile('def __qm_bind__(%s):\n    return locals()\n' % self.src, name, 'exec')
            else:
                c = compile(self.src, name, 'eval')
            self._code = c
        return c

    def __repr__(self):
        return '<Code %s %s>' % (self.mode, self.file)


def __qm_args__(*args, **kwargs):
    return args, kwargs


# the argument-list fragments call this by name, found as a builtin so that
# no namespace of the story gets an extra name
builtins.__qm_args__ = __qm_args__


def _lift(v, classes, file):
    if isinstance(v, list):
        return [_lift(x, classes, file) for x in v]
    if isinstance(v, dict):
        if 'c' in v:
            return Code(v['c'], v['s'], v['l'], file)
        kind = v['k']
        fields = v['f']
        if kind == 'File':
            file = fields[0]
        elif kind == 'Init':
            file = fields[1]
        cls = classes[kind]
        inst = cls.__new__(cls)
        names = cls._fields
        if len(names) != len(fields):
            raise TypeError('%s._fields must be a %d-tuple' % (kind, len(fields)))
        for name, value in zip(names, fields):
            setattr(inst, name, _lift(value, classes, file))
        inst.line = v['l']
        inst.file = file
        return inst
    return v


def lift(classes):
    with open(os.path.join(_HERE, 'story_dump.json'), encoding='utf-8') as f:
        d = json.load(f)
    return _lift(d['data'], classes, None), _lift(d['data2'], classes, None)


def eval(code, globals, locals=None):
    return builtins.eval(code.compiled(), globals, globals if locals is None else locals)


def exec(code, globals, locals=None):
    builtins.exec(code.compiled(), globals, globals if locals is None else locals)


def callargs(code, globals, locals=None):
    return builtins.eval(code.compiled(), globals, globals if locals is None else locals)


def bind(code, globals, args, kwargs):
    ns = {}
    builtins.exec(code.compiled(), globals, ns)
    return ns['__qm_bind__'](*args, **(kwargs or {}))


def assign(code, value, globals, locals=None):
    builtins.__qm_value__ = value
    try:
        builtins.exec(code.compiled(), globals, globals if locals is None else locals)
    finally:
        del builtins.__qm_value__
