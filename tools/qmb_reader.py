#!/usr/bin/env python3
"""Stand-alone reader and verifier of .qmb bundles.

Kept independent of the compiler (own kind table, own CRC-32) so that it can
check what the compiler writes. It applies the player loader's checks, in the
loader's order and with the loader's messages, and optionally a few stricter
checks on what a well-formed compiler output looks like.

    python3 tools/qmb_reader.py [--strict] BUNDLE...
"""

import struct
import sys

MAX_DEPTH = 400
MAX_FIELDS = 64

KIND_TABLE = """
Module 2 Expr 1 Assign 2 AugAssign 3 Delete 1 Return 1 Raise 2 If 3 For 4 While 3
Break 0 Continue 0 Try 4 With 2 withitem 2 Pass 0 Import 1 ImportFrom 3 alias 3
ExceptHandler 3 arguments 7 FunctionDef 7 Lambda 3 ClassDef 6 ListComp 4 SetComp 4
DictComp 4 comprehension 3 NamedExpr 2 Scope 6 BinOp 3 BoolOp 2 UnaryOp 2 Compare 3
Call 3 keyword 2 IfExp 3 Attribute 2 Subscript 2 Slice 3 Starred 1 List 1 Tuple 1
Set 1 Dict 2 Name 3 Constant 1 Ellipsis 0 Bytes 1 Assert 2 Bundle 4 File 2 Init 3
RSay 9 RMenu 5 RMenuItem 4 RIf 1 RWhile 2 RPass 0 RJump 2 RCall 4 RReturn 1
RPython 3 RLabel 4 RScene 4 RShow 3 RHide 2 Imspec 7 RShowScreen 7 RCallScreen 7
RHideScreen 7 RWith 1 RPause 1 RPlay 7 RQueue 7 RStop 2 RVoice 2 RWindow 2 RNvl 1
RDefine 5 RDefault 3 RImage 3 RTransform 3 RStyle 6 RScreen 4 RLayeredImage 2
LGroup 3 LAttr 4 LAlways 2 LIf 1 LProps 1 SPython 1 SDefault 2 SIf 1 SShowIf 1
SFor 4 SUse 5 STransclude 0 SDisp 4 ABlock 1 AParallel 1 AContains 2 AChoice 2
AOn 2 ARepeat 1 ATime 1 AFunction 1 AEvent 1 APause 1 AInterp 4 AChild 1
JoinedStr 1 FormattedValue 3 GenExp 4
""".split()
KIND_NAMES = KIND_TABLE[0::2]
KIND_FIELDS = {k: int(n) for k, n in zip(KIND_TABLE[0::2], KIND_TABLE[1::2])}
assert len(KIND_NAMES) == 114

# codes 1..29; 20 is Eq
OPERATORS = ('Add Sub Mult Div FloorDiv Mod Pow LShift RShift BitOr BitXor BitAnd MatMult '
             'And Or Not USub UAdd Invert Eq NotEq Lt LtE Gt GtE Is IsNot In NotIn').split()
OPCODE = {name: i + 1 for i, name in enumerate(OPERATORS)}


def _crc_table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    return t


_CRC = _crc_table()


def crc32(data):
    c = 0xFFFFFFFF
    for b in data:
        c = _CRC[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


class BundleError(Exception):
    pass


class Node:
    __slots__ = ('kind', 'line', 'fields')

    def __init__(self, kind, line, fields):
        self.kind, self.line, self.fields = kind, line, fields

    def __repr__(self):
        return '%s@%d%r' % (self.kind, self.line, self.fields)


class Bundle:
    def __init__(self, strings, body):
        self.strings = strings
        self.body = body


class _Cursor:
    def __init__(self, data, pos, end):
        self.data, self.pos, self.end = data, pos, end
        self.error = False

    def varint(self):
        u = 0
        for shift in range(0, 70, 7):
            if self.pos >= self.end:
                self.error = True
                return 0
            b = self.data[self.pos]
            self.pos += 1
            u |= (b & 0x7F) << shift
            if not b & 0x80:
                return u & 0xFFFFFFFFFFFFFFFF
        self.error = True
        return 0


def read_bundle(data):
    """Verifies and decodes a bundle; raises BundleError with the loader's
    message. Returns a Bundle whose body is the root Node."""
    data = bytes(data)
    size = len(data)
    if size < 12 or data[:4] != b'QMB1':
        raise BundleError('not a QMB bundle')
    if crc32(data[:size - 4]) != struct.unpack_from('<I', data, size - 4)[0]:
        raise BundleError('bundle checksum mismatch')
    version = struct.unpack_from('<I', data, 4)[0]
    if version != 1:
        raise BundleError('unsupported bundle version %u' % version)
    cur = _Cursor(data, 8, size - 4)
    if cur.pos >= cur.end:
        raise BundleError('corrupt string table')
    count = cur.varint()
    if cur.error or count > size:
        raise BundleError('corrupt string table')
    strings = []
    for _ in range(count):
        n = cur.varint()
        if cur.error or n > cur.end - cur.pos:
            raise BundleError('corrupt string table')
        # the loader takes the bytes as they are; strict_check flags bad UTF-8
        strings.append(data[cur.pos:cur.pos + n].decode('utf-8', 'surrogateescape'))
        cur.pos += n

    def value(depth):
        if cur.pos >= cur.end:
            raise BundleError('corrupt bundle body')
        depth += 1
        if depth > MAX_DEPTH:
            raise BundleError('bundle nesting too deep')
        tag = data[cur.pos]
        cur.pos += 1
        if tag == 0:
            v = None
        elif tag == 1:
            v = False
        elif tag == 2:
            v = True
        elif tag == 3:
            u = cur.varint()
            v = (u >> 1) ^ -(u & 1)
        elif tag == 4:
            if cur.end - cur.pos < 8:
                raise BundleError('corrupt bundle body')
            v = struct.unpack_from('<d', data, cur.pos)[0]
            cur.pos += 8
        elif tag == 5:
            i = cur.varint()
            if i >= count:
                raise BundleError('corrupt bundle body')
            v = strings[i]
        elif tag == 6:
            n = cur.varint()
            if n > cur.end - cur.pos:
                raise BundleError('corrupt bundle body')
            v = [value(depth) for _ in range(n)]
        elif tag == 7:
            i = cur.varint()
            if cur.error or i >= count:
                raise BundleError('corrupt bundle body')
            kind = strings[i]
            if kind not in KIND_FIELDS:
                raise BundleError("unknown node kind '%s'" % kind)
            line = cur.varint() & 0xFFFFFFFF
            n = cur.varint()
            if n > MAX_FIELDS or n != KIND_FIELDS[kind]:
                raise BundleError('node %s has %d fields (expected %d)' % (kind, n, KIND_FIELDS[kind]))
            v = Node(kind, line, [value(depth) for _ in range(n)])
        else:
            raise BundleError('corrupt bundle body')
        if cur.error:
            raise BundleError('corrupt bundle body')
        return v

    old = sys.getrecursionlimit()
    sys.setrecursionlimit(max(old, 4 * MAX_DEPTH + 200))
    try:
        body = value(0)
    finally:
        sys.setrecursionlimit(old)
    if cur.pos != cur.end:
        raise BundleError('corrupt bundle body')
    if not isinstance(body, Node) or body.kind != 'Bundle':
        raise BundleError('bundle root is not a Bundle')
    return Bundle(strings, body)


def walk(v):
    """Every node below (and including) v, depth first."""
    stack = [v]
    while stack:
        x = stack.pop()
        if isinstance(x, Node):
            yield x
            stack.extend(reversed(x.fields))
        elif isinstance(x, list):
            stack.extend(reversed(x))


OP_FIELDS = {'AugAssign': 1, 'BinOp': 1, 'BoolOp': 0, 'UnaryOp': 0}


def strict_check(bundle):
    """Checks that go beyond the loader: what the compiler promises to write.
    Returns a list of problem texts (empty when all is well)."""
    problems = []
    if len(set(bundle.strings)) != len(bundle.strings):
        problems.append('string table holds a string twice')
    for s in bundle.strings:
        try:
            s.encode('utf-8')
        except UnicodeEncodeError:
            problems.append('string %r is not UTF-8' % s)
    root = bundle.body
    files = root.fields[2]
    if not isinstance(files, list):
        problems.append('Bundle files field is not a list')
        return problems
    names = []
    for f in files:
        if not isinstance(f, Node) or f.kind != 'File' or not isinstance(f.fields[0], str) \
                or not isinstance(f.fields[1], list):
            problems.append('bad File entry')
            continue
        names.append(f.fields[0])
    if len(set(names)) != len(names):
        problems.append('two files share a module name')
    for n in walk(root):
        if n.kind in OP_FIELDS and OPCODE.get(n.fields[OP_FIELDS[n.kind]]) is None:
            problems.append('%s@%d has operator %r' % (n.kind, n.line, n.fields[OP_FIELDS[n.kind]]))
        if n.kind == 'Compare' and any(OPCODE.get(o, 0) < 20 for o in n.fields[1]):
            problems.append('Compare@%d has operators %r' % (n.line, n.fields[1]))
        if n.kind == 'Constant' and not (n.fields[0] is None or isinstance(n.fields[0], (bool, int, float, str))):
            problems.append('Constant@%d holds %r' % (n.line, n.fields[0]))
        if n.kind == 'With' and len(n.fields[0]) > 8:
            problems.append('With@%d has %d items' % (n.line, len(n.fields[0])))
        if n.kind == 'Name' and (not isinstance(n.fields[0], str) or type(n.fields[1]) is not int
                                 or n.fields[1] not in (0, 1, 2, 3) or type(n.fields[2]) is not int):
            problems.append('Name@%d is %r' % (n.line, n.fields))
        if n.kind == 'Scope':
            nl, names_, cells, cargs, free, src = n.fields
            if type(nl) is not int or nl != len(names_) or len(cells) != len(cargs) \
                    or len(free) != len(src):
                problems.append('Scope is inconsistent: %r' % (n.fields,))
    return problems


def main(argv):
    strict = '--strict' in argv
    paths = [a for a in argv if a != '--strict']
    if not paths:
        sys.stderr.write('usage: qmb_reader.py [--strict] BUNDLE...\n')
        return 2
    status = 0
    for p in paths:
        try:
            with open(p, 'rb') as f:
                b = read_bundle(f.read())
        except OSError as e:
            sys.stderr.write('%s: cannot read: %s\n' % (p, e.strerror or e))
            status = 1
            continue
        except BundleError as e:
            sys.stderr.write('%s: %s\n' % (p, e))
            status = 1
            continue
        problems = strict_check(b) if strict else []
        for pr in problems:
            sys.stderr.write('%s: %s\n' % (p, pr))
        if problems:
            status = 1
        else:
            print('%s: ok, %d strings, %d files' % (p, len(b.strings), len(b.body.fields[2] or [])))
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
