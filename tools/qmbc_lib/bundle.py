"""Bundle values, the kind table, the writer and the dump decoder."""

import struct
import zlib

MAGIC = b"QMB1"
VERSION = 1
MAX_DEPTH = 400
MAX_FIELDS = 64

KINDS = [
    ('Module', 2), ('Expr', 1), ('Assign', 2), ('AugAssign', 3), ('Delete', 1), ('Return', 1),
    ('Raise', 2), ('If', 3), ('For', 4), ('While', 3), ('Break', 0), ('Continue', 0),
    ('Try', 4), ('With', 2), ('withitem', 2), ('Pass', 0), ('Import', 1), ('ImportFrom', 3),
    ('alias', 3), ('ExceptHandler', 3), ('arguments', 7), ('FunctionDef', 7), ('Lambda', 3), ('ClassDef', 6),
    ('ListComp', 4), ('SetComp', 4), ('DictComp', 4), ('comprehension', 3), ('NamedExpr', 2), ('Scope', 6),
    ('BinOp', 3), ('BoolOp', 2), ('UnaryOp', 2), ('Compare', 3), ('Call', 3), ('keyword', 2),
    ('IfExp', 3), ('Attribute', 2), ('Subscript', 2), ('Slice', 3), ('Starred', 1), ('List', 1),
    ('Tuple', 1), ('Set', 1), ('Dict', 2), ('Name', 3), ('Constant', 1), ('Ellipsis', 0),
    ('Bytes', 1), ('Assert', 2), ('Bundle', 4), ('File', 2), ('Init', 3), ('RSay', 9),
    ('RMenu', 5), ('RMenuItem', 4), ('RIf', 1), ('RWhile', 2), ('RPass', 0), ('RJump', 2),
    ('RCall', 4), ('RReturn', 1), ('RPython', 3), ('RLabel', 4), ('RScene', 4), ('RShow', 3),
    ('RHide', 2), ('Imspec', 7), ('RShowScreen', 7), ('RCallScreen', 7), ('RHideScreen', 7), ('RWith', 1),
    ('RPause', 1), ('RPlay', 7), ('RQueue', 7), ('RStop', 2), ('RVoice', 2), ('RWindow', 2),
    ('RNvl', 1), ('RDefine', 5), ('RDefault', 3), ('RImage', 3), ('RTransform', 3), ('RStyle', 6),
    ('RScreen', 4), ('RLayeredImage', 2), ('LGroup', 3), ('LAttr', 4), ('LAlways', 2), ('LIf', 1),
    ('LProps', 1), ('SPython', 1), ('SDefault', 2), ('SIf', 1), ('SShowIf', 1), ('SFor', 4),
    ('SUse', 5), ('STransclude', 0), ('SDisp', 4), ('ABlock', 1), ('AParallel', 1), ('AContains', 2),
    ('AChoice', 2), ('AOn', 2), ('ARepeat', 1), ('ATime', 1), ('AFunction', 1), ('AEvent', 1),
    ('APause', 1), ('AInterp', 4), ('AChild', 1), ('JoinedStr', 1), ('FormattedValue', 3), ('GenExp', 4),
]
FIELD_COUNT = dict(KINDS)

# Field names used by the dump; kinds not listed print f0, f1, ...
FIELD_NAMES = {
    'Module': ('body', 'f1'),
    'Expr': ('value',),
    'Assign': ('targets', 'value'),
    'AugAssign': ('target', 'op', 'value'),
    'Delete': ('targets',),
    'Return': ('value',),
    'Raise': ('exc', 'cause'),
    'If': ('test', 'body', 'orelse'),
    'For': ('target', 'iter', 'body', 'orelse'),
    'While': ('test', 'body', 'orelse'),
    'Try': ('body', 'handlers', 'orelse', 'finalbody'),
    'With': ('items', 'body'),
    'withitem': ('context_expr', 'optional_vars'),
    'Import': ('names',),
    'ImportFrom': ('module', 'names', 'level'),
    'alias': ('name', 'asname', 'target'),
    'ExceptHandler': ('type', 'name', 'body'),
    'arguments': ('posonlyargs', 'args', 'vararg', 'kwonlyargs', 'kw_defaults', 'kwarg', 'defaults'),
    'FunctionDef': ('name', 'args', 'body', 'decorator_list', 'scope', 'target', 'doc'),
    'Lambda': ('args', 'body', 'scope'),
    'ClassDef': ('name', 'bases', 'keywords', 'body', 'decorator_list', 'target'),
    'ListComp': ('elts', 'generators', 'iter', 'scope'),
    'SetComp': ('elts', 'generators', 'iter', 'scope'),
    'DictComp': ('elts', 'generators', 'iter', 'scope'),
    'GenExp': ('elts', 'generators', 'iter', 'scope'),
    'comprehension': ('target', 'iter', 'ifs'),
    'NamedExpr': ('target', 'value'),
    'Scope': ('nlocals', 'names', 'cellvars', 'cell_args', 'freevars', 'free_src'),
    'BinOp': ('left', 'op', 'right'),
    'BoolOp': ('op', 'values'),
    'UnaryOp': ('op', 'operand'),
    'Compare': ('left', 'ops', 'comparators'),
    'Call': ('func', 'args', 'keywords'),
    'keyword': ('arg', 'value'),
    'IfExp': ('test', 'body', 'orelse'),
    'Attribute': ('value', 'attr'),
    'Subscript': ('value', 'slice'),
    'Slice': ('lower', 'upper', 'step'),
    'Starred': ('value',),
    'List': ('elts',),
    'Tuple': ('elts',),
    'Set': ('elts',),
    'Dict': ('keys', 'values'),
    'Name': ('id', 'class', 'slot'),
    'Constant': ('value',),
    'Bytes': ('value',),
    'Assert': ('test', 'msg'),
    'Bundle': ('data', 'data2', 'files', 'extra'),
    'File': ('module', 'body'),
    'JoinedStr': ('values',),
    'FormattedValue': ('value', 'conversion', 'format_spec'),
    # story kinds: these names are the _fields of docs/story-language.md
    'Init': ('priority', 'file', 'body'),
    'RSay': ('who', 'who_name', 'what', 'attrs', 'temp_attrs', 'with_', 'args', 'id', 'text'),
    'RMenu': ('label', 'caption', 'items', 'set_', 'args'),
    'RMenuItem': ('text', 'cond', 'args', 'body'),
    'RIf': ('entries',),
    'RWhile': ('cond', 'body'),
    'RJump': ('target', 'expr'),
    'RCall': ('target', 'expr', 'args', 'from_'),
    'RReturn': ('value',),
    'RPython': ('code', 'hide', 'store'),
    'RLabel': ('name', 'params', 'body', 'parent'),
    'RScene': ('imspec', 'layer', 'with_', 'atl'),
    'RShow': ('imspec', 'with_', 'atl'),
    'RHide': ('imspec', 'with_'),
    'Imspec': ('name', 'expr', 'tag', 'at_list', 'layer', 'zorder', 'behind'),
    'RShowScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RCallScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RHideScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RWith': ('expr',),
    'RPause': ('duration',),
    'RPlay': ('channel', 'files', 'fadein', 'fadeout', 'loop', 'volume', 'if_changed'),
    'RQueue': ('channel', 'files', 'fadein', 'fadeout', 'loop', 'volume', 'if_changed'),
    'RStop': ('channel', 'fadeout'),
    'RVoice': ('filename', 'sustain'),
    'RWindow': ('action', 'with_'),
    'RNvl': ('action',),
    'RDefine': ('name', 'target', 'op', 'value', 'priority'),
    'RDefault': ('name', 'value', 'priority'),
    'RImage': ('name', 'value', 'atl'),
    'RTransform': ('name', 'params', 'atl'),
    'RStyle': ('name', 'parent', 'props', 'clear', 'take', 'variant'),
    'RScreen': ('name', 'params', 'props', 'body'),
    'RLayeredImage': ('name', 'body'),
    'LGroup': ('name', 'props', 'attrs'),
    'LAttr': ('name', 'image', 'default', 'props'),
    'LAlways': ('image', 'props'),
    'LIf': ('entries',),
    'LProps': ('props',),
    'SPython': ('code',),
    'SDefault': ('name', 'value'),
    'SIf': ('entries',),
    'SShowIf': ('entries',),
    'SFor': ('target', 'iter', 'body', 'index'),
    'SUse': ('name', 'expr', 'args', 'id', 'block'),
    'SDisp': ('kind', 'args', 'props', 'children'),
    'ABlock': ('stmts',),
    'AParallel': ('blocks',),
    'AContains': ('expr', 'block'),
    'AChoice': ('weights', 'blocks'),
    'AOn': ('events', 'block'),
    'ARepeat': ('count',),
    'ATime': ('time',),
    'AFunction': ('func',),
    'AEvent': ('name',),
    'APause': ('duration',),
    'AInterp': ('warper', 'duration', 'props', 'revolution'),
    'AChild': ('child',),
}


def field_names(kind, n):
    names = FIELD_NAMES.get(kind, ())
    return [names[i] if i < len(names) else 'f%d' % i for i in range(n)]


class Node:
    """One tree node: a kind name, a line and its fields in table order."""
    __slots__ = ('kind', 'line', 'fields')

    def __init__(self, kind, line, *fields):
        if FIELD_COUNT.get(kind) != len(fields):
            raise AssertionError('node %s built with %d fields' % (kind, len(fields)))
        self.kind = kind
        self.line = line or 0
        self.fields = list(fields)

    def __repr__(self):
        return 'Node(%s@%d)' % (self.kind, self.line)


INT_MIN = -(1 << 63)
INT_MAX = (1 << 63) - 1


def _varint(out, u):
    while True:
        b = u & 0x7F
        u >>= 7
        if u:
            out.append(b | 0x80)
        else:
            out.append(b)
            return


def tree_depth(root):
    """Deepest value nesting as the loader counts it (every value is one level).
    Returns (depth, line of the innermost node on the deepest path)."""
    best = (0, 0)
    stack = [(root, 1, 0)]
    while stack:
        v, d, line = stack.pop()
        if isinstance(v, Node):
            line = v.line or line
            for f in v.fields:
                stack.append((f, d + 1, line))
        elif isinstance(v, list):
            for e in v:
                stack.append((e, d + 1, line))
        if d > best[0]:
            best = (d, line)
    return best


def encode(root):
    """Serialise a value tree. Strings are numbered in order of first use, so
    the same tree always gives the same bytes."""
    strings = {}
    order = []
    body = bytearray()

    def sidx(s):
        i = strings.get(s)
        if i is None:
            i = strings[s] = len(order)
            order.append(s)
        return i

    # Iterative so that deep (but legal) trees do not hit the recursion limit.
    stack = [root]
    while stack:
        v = stack.pop()
        if v is None:
            body.append(0)
        elif v is False:
            body.append(1)
        elif v is True:
            body.append(2)
        elif isinstance(v, int):
            if not INT_MIN <= v <= INT_MAX:
                raise ValueError('integer does not fit in 64 bits')
            body.append(3)
            _varint(body, ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF)
        elif isinstance(v, float):
            body.append(4)
            body += struct.pack('<d', v)
        elif isinstance(v, str):
            body.append(5)
            _varint(body, sidx(v))
        elif isinstance(v, list):
            body.append(6)
            _varint(body, len(v))
            stack.extend(reversed(v))
        elif isinstance(v, Node):
            body.append(7)
            _varint(body, sidx(v.kind))
            _varint(body, v.line & 0xFFFFFFFF)
            _varint(body, len(v.fields))
            stack.extend(reversed(v.fields))
        else:
            raise TypeError('cannot encode %r' % (v,))
    out = bytearray(MAGIC)
    out += struct.pack('<I', VERSION)
    _varint(out, len(order))
    for s in order:
        b = s.encode('utf-8')
        _varint(out, len(b))
        out += b
    out += body
    out += struct.pack('<I', zlib.crc32(bytes(out)) & 0xFFFFFFFF)
    return bytes(out)


class DecodeError(Exception):
    pass


def decode(data):
    """Inverse of encode, with the loader's checks; returns the root value."""
    if len(data) < 12 or data[:4] != MAGIC:
        raise DecodeError('not a QMB bundle')
    if zlib.crc32(data[:-4]) & 0xFFFFFFFF != struct.unpack('<I', data[-4:])[0]:
        raise DecodeError('bundle checksum mismatch')
    ver = struct.unpack('<I', data[4:8])[0]
    if ver != VERSION:
        raise DecodeError('unsupported bundle version %u' % ver)
    end = len(data) - 4
    pos = 8

    def varint():
        nonlocal pos
        u = shift = 0
        for _ in range(10):
            if pos >= end:
                raise DecodeError('corrupt bundle body')
            b = data[pos]
            pos += 1
            u |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return u & 0xFFFFFFFFFFFFFFFF
        raise DecodeError('corrupt bundle body')

    try:
        n = varint()
        if n > len(data):
            raise DecodeError
        strings = []
        for _ in range(n):
            ln = varint()
            if ln > end - pos:
                raise DecodeError
            strings.append(data[pos:pos + ln].decode('utf-8', 'replace'))
            pos += ln
    except DecodeError:
        raise DecodeError('corrupt string table')

    def val(depth):
        nonlocal pos
        if pos >= end:
            raise DecodeError('corrupt bundle body')
        if depth > MAX_DEPTH:
            raise DecodeError('bundle nesting too deep')
        tag = data[pos]
        pos += 1
        if tag <= 2:
            return (None, False, True)[tag]
        if tag == 3:
            u = varint()
            v = (u >> 1) ^ -(u & 1)
            return v
        if tag == 4:
            if end - pos < 8:
                raise DecodeError('corrupt bundle body')
            pos += 8
            return struct.unpack('<d', data[pos - 8:pos])[0]
        if tag == 5:
            i = varint()
            if i >= len(strings):
                raise DecodeError('corrupt bundle body')
            return strings[i]
        if tag == 6:
            cnt = varint()
            if cnt > end - pos:
                raise DecodeError('corrupt bundle body')
            return [val(depth + 1) for _ in range(cnt)]
        if tag == 7:
            i = varint()
            if i >= len(strings):
                raise DecodeError('corrupt bundle body')
            kind = strings[i]
            if kind not in FIELD_COUNT:
                raise DecodeError("unknown node kind '%s'" % kind)
            line = varint() & 0xFFFFFFFF
            nf = varint()
            if nf > MAX_FIELDS or nf != FIELD_COUNT[kind]:
                raise DecodeError('node %s has %d fields (expected %d)' % (kind, nf, FIELD_COUNT[kind]))
            return Node(kind, line, *[val(depth + 1) for _ in range(nf)])
        raise DecodeError('corrupt bundle body')

    root = val(1)
    if pos != end:
        raise DecodeError('corrupt bundle body')
    if not isinstance(root, Node) or root.kind != 'Bundle':
        raise DecodeError('bundle root is not a Bundle')
    return root


def _scalar(v):
    if isinstance(v, list):
        return '[' + ', '.join(_scalar(e) for e in v) + ']'
    return repr(v)


def _has_node(v):
    return isinstance(v, Node) or (isinstance(v, list) and any(_has_node(e) for e in v))


def dump(root):
    """One node a line: 'label: Kind @line field=value ...', children indented."""
    lines = []

    def node_line(label, n, indent):
        names = field_names(n.kind, len(n.fields))
        parts = ['%s%s%s @%d' % ('  ' * indent, label + ': ' if label else '', n.kind, n.line)]
        for name, f in zip(names, n.fields):
            if not _has_node(f):
                parts.append('%s=%s' % (name, _scalar(f)))
        lines.append(' '.join(parts))
        for name, f in zip(names, n.fields):
            if _has_node(f):
                child(name, f, indent + 1)

    def child(label, v, indent):
        if isinstance(v, Node):
            node_line(label, v, indent)
        elif isinstance(v, list) and _has_node(v):
            for i, e in enumerate(v):
                child('%s[%d]' % (label, i), e, indent)
        else:
            lines.append('%s%s: %s' % ('  ' * indent, label, _scalar(v)))

    sys_limit_safe(lambda: child('', root, 0) if not isinstance(root, Node) else node_line('', root, 0))
    return '\n'.join(lines) + '\n'


def sys_limit_safe(fn):
    import sys
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(max(old, 10000))
    try:
        return fn()
    finally:
        sys.setrecursionlimit(old)
