#!/usr/bin/env python3
"""Writes the story data of the .qms files in DIR as DIR/story_dump.json,
for qmfake (the stand-in for _qm under CPython).

    story_dump.py DIR

The story is compiled by the bundle compiler itself (tools/qmbc_lib), so the
statements, their order and their fields are the ones qmpy lifts from the
bundle. Python fragments are bundle nodes that CPython cannot run; the
compiler's fragment functions are wrapped here to remember the CPython syntax
tree each fragment came from, and the dump holds that as source text.
"""
import ast
import glob
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tools'))

from qmbc_lib import cli, story_py as P  # noqa: E402
from qmbc_lib.bundle import Node, KINDS  # noqa: E402

ARGS = '__qm_args__'   # the call that collects an argument list (qmfake)

# id(node or list) -> (node or list, mode, source); the object is kept so
# that its id stays unique.
SOURCES = {}


def note(obj, mode, src):
    SOURCES[id(obj)] = (obj, mode, src)
    return obj


def _convert(stmts, line, col, pick):
    node = ORIG['_convert'](stmts, line, col, pick)
    s = stmts[0]
    if isinstance(s, ast.Expr):
        note(node, 'eval', ast.unparse(s.value))
    elif isinstance(s, ast.Assign):
        note(node, 'target', ast.unparse(s.targets[0]))
    elif isinstance(s, ast.FunctionDef):
        note(node, 'params', ast.unparse(s.args))
    return node


def args(text, line, col):
    node = ORIG['args'](text, line, col)
    call = ast.parse('_(' + text + ')', '<story>', 'eval').body
    call.func = ast.Name(ARGS, ast.Load())
    return note(node, 'args', ast.unparse(call))


def block(lines, first, line_of_header, col_header):
    body = ORIG['block'](lines, first, line_of_header, col_header)
    # the same dedent as the compiler's
    ind = None
    for s in lines:
        if s.strip() and not s.strip().startswith('#'):
            ind = len(s) - len(s.lstrip(' '))
            break
    if ind is None:
        return note(body, 'exec', 'pass')
    out = []
    for s in lines:
        out.append(s[ind:] if s[:ind].strip() == '' else s.lstrip(' '))
    return note(body, 'exec', '\n'.join(out) + '\n')


def stmt_line(text, line, col):
    return note(ORIG['stmt_line'](text, line, col), 'exec', text.lstrip(' ') + '\n')


def props(items, line):
    node = ORIG['props'](items, line)
    parts = ['%s=(%s)' % (name, source_of(value)) for name, value, _ in items]
    return note(node, 'args', '%s(%s)' % (ARGS, ', '.join(parts)))


def positional(nodes, line):
    node = ORIG['positional'](nodes, line)
    return note(node, 'args', '%s(%s)' % (ARGS, ', '.join('(%s)' % source_of(v) for v in nodes)))


ORIG = {}
for _name, _fn in (('_convert', _convert), ('args', args), ('block', block),
                   ('stmt_line', stmt_line), ('props', props), ('positional', positional)):
    ORIG[_name] = getattr(P, _name)
    setattr(P, _name, _fn)


def source_of(node):
    """Source of an expression node: remembered, or made for the few node
    kinds the compiler builds without a fragment (constants, names)."""
    got = SOURCES.get(id(node))
    if got is not None and got[0] is node:
        return got[2]
    if node.kind == 'Constant':
        return repr(node.fields[0])
    if node.kind == 'Name':
        return node.fields[0]
    if node.kind in ('Tuple', 'List'):
        inner = ', '.join(source_of(x) for x in node.fields[0])
        return '(%s,)' % inner if node.kind == 'Tuple' else '[%s]' % inner
    raise SystemExit('story_dump: no source for a %s node at line %d' % (node.kind, node.line))


KIND_NAMES = [k for k, _ in KINDS]
FIRST_STORY = KIND_NAMES.index('Bundle')
LAST_STORY = KIND_NAMES.index('AChild')
STORY_KINDS = set(KIND_NAMES[FIRST_STORY:LAST_STORY + 1])
STMT_KINDS = {'Expr', 'Assign', 'AugAssign', 'Delete', 'Return', 'Raise', 'If', 'For', 'While',
              'Break', 'Continue', 'Try', 'With', 'Pass', 'Import', 'ImportFrom', 'FunctionDef',
              'ClassDef', 'Assert'}


def dump(v):
    """The value as plain JSON data: story nodes as {"k", "l", "f"}, code as
    {"c": mode, "s": source, "l": line}; the same split as the runtime's lift."""
    if isinstance(v, list):
        if v and isinstance(v[0], Node) and v[0].kind in STMT_KINDS:
            got = SOURCES.get(id(v))
            if got is None or got[0] is not v:
                raise SystemExit('story_dump: a statement block without source at line %d' % v[0].line)
            return {'c': 'exec', 's': got[2], 'l': v[0].line}
        return [dump(x) for x in v]
    if isinstance(v, Node):
        if v.kind in STORY_KINDS:
            return {'k': v.kind, 'l': v.line, 'f': [dump(f) for f in v.fields]}
        got = SOURCES.get(id(v))
        mode = got[1] if got is not None and got[0] is v else 'eval'
        return {'c': mode, 's': source_of(v), 'l': v.line}
    if isinstance(v, (str, int, float, bool)) or v is None:
        return v
    raise SystemExit('story_dump: unexpected value %r' % (v,))


def main():
    if len(sys.argv) != 2:
        raise SystemExit('usage: story_dump.py DIR')
    root = sys.argv[1]
    paths = sorted(glob.glob(os.path.join(root, '**', '*.qms'), recursive=True))
    data, data2 = cli.build_story(paths, root)
    out = {'data': dump(data), 'data2': dump(data2)}
    with open(os.path.join(root, 'story_dump.json'), 'w', encoding='utf-8') as f:
        json.dump(out, f)


if __name__ == '__main__':
    main()
