"""Tests of the bundle compiler tools/qmbc, checked with tools/qmb_reader.py."""

import ast
import os
import re
import subprocess
import sys
import symtable
import sysconfig
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(REPO, 'tools')
QMBC = os.path.join(TOOLS, 'qmbc')
CASES = os.path.join(HERE, 'cases')

sys.path.insert(0, TOOLS)
import qmb_reader  # noqa: E402
from qmbc_lib import scopes as qscopes  # noqa: E402

ERROR_LINE = re.compile(r'^(?P<file>.+):(?P<line>\d+): (?P<msg>.+)$')


def run_qmbc(*args, cwd=None):
    return subprocess.run([sys.executable, QMBC] + list(args), cwd=cwd,
                          capture_output=True, text=True)


class Workdir:
    """A temporary folder with helpers to write sources and compile them."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = self.tmp.name

    def write(self, rel, text):
        p = os.path.join(self.path, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'w', encoding='utf-8') as f:
            f.write(text)
        return p

    def compile(self, *args):
        out = os.path.join(self.path, 'out.qmb')
        r = run_qmbc('-o', out, *args)
        return r, out

    def cleanup(self):
        self.tmp.cleanup()


def compile_ok(test, *args):
    w = Workdir()
    test.addCleanup(w.cleanup)
    r, out = w.compile(*args)
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertEqual(r.stderr, '')
    with open(out, 'rb') as f:
        data = f.read()
    bundle = qmb_reader.read_bundle(data)
    test.assertEqual(qmb_reader.strict_check(bundle), [])
    return data, bundle


# --- reading the dump back --------------------------------------------------

DUMP_LINE = re.compile(r'^(?P<ind> *)(?:(?P<label>[\w\[\]]+): )?(?P<kind>\w+) @(?P<line>\d+)(?: (?P<rest>.*))?$')
# a scalar entry of a list that also holds nodes
DUMP_SCALAR = re.compile(r'^(?P<ind> *)(?P<label>[\w\[\]]+): (?P<rest>.*)$')
SCOPED = {'FunctionDef', 'Lambda', 'ClassDef', 'ListComp', 'SetComp', 'DictComp', 'GenExp'}
# the parts of a scoped node that are evaluated in the enclosing scope
OUTER_PARTS = {
    'FunctionDef': {'args', 'decorator_list', 'target'},
    'Lambda': {'args'},
    'ClassDef': {'bases', 'keywords', 'decorator_list', 'target'},
    'ListComp': {'iter'}, 'SetComp': {'iter'}, 'DictComp': {'iter'}, 'GenExp': {'iter'},
}
INNER_PARTS = {
    'FunctionDef': {'body'}, 'Lambda': {'body'}, 'ClassDef': {'body'},
    'ListComp': {'elts', 'generators'}, 'SetComp': {'elts', 'generators'},
    'DictComp': {'elts', 'generators'}, 'GenExp': {'elts', 'generators'},
}


class DNode:
    def __init__(self, label, kind, line, rest):
        self.label = re.sub(r'\[\d+\]', '', label or '')
        self.kind, self.line, self.rest = kind, int(line), rest or ''
        self.children = []

    def field(self, name):
        """A scalar field printed on the node's line, as a Python value."""
        m = re.search(r'(?:^| )%s=(.*?)(?= \w+=|$)' % re.escape(name), self.rest)
        if m is None:
            raise KeyError(name)
        return ast.literal_eval(m.group(1))

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()


def parse_dump(text):
    root = None
    stack = []
    for ln in text.splitlines():
        m = DUMP_LINE.match(ln)
        if m:
            n = DNode(m['label'], m['kind'], m['line'], m['rest'])
        else:
            m = DUMP_SCALAR.match(ln)
            assert m, 'unparsable dump line: %r' % ln
            n = DNode(m['label'], '<value>', 0, m['rest'])
        depth = len(m['ind']) // 2
        del stack[depth:]
        if stack:
            stack[-1].children.append(n)
        else:
            root = n
        stack.append(n)
    return root


def own_names(node):
    """{id: {(class, slot)}} of the Name nodes that belong to the scope of
    `node` (a File or a scoped node)."""
    found = {}

    def visit(n):
        if n.kind == 'Name':
            found.setdefault(n.field('id'), set()).add((n.field('class'), n.field('slot')))
        parts = OUTER_PARTS.get(n.kind)
        for c in n.children:
            if parts is None or c.label in parts:
                visit(c)

    inner = INNER_PARTS.get(node.kind)
    for c in node.children:
        if inner is None or c.label in inner:
            visit(c)
    return found


def scope_of(node):
    s = [c for c in node.children if c.label == 'scope']
    assert len(s) == 1
    s = s[0]
    return {k: s.field(k) for k in ('nlocals', 'names', 'cellvars', 'cell_args', 'freevars', 'free_src')}


class DumpedCases(unittest.TestCase):
    """Compiles tests/compiler/cases/scopes.py once and reads its dump."""

    @classmethod
    def setUpClass(cls):
        cls.w = Workdir()
        r, out = cls.w.compile(os.path.join(CASES, 'scopes.py'))
        assert r.returncode == 0, r.stderr
        d = run_qmbc('--dump', out)
        assert d.returncode == 0, d.stderr
        cls.tree = parse_dump(d.stdout)
        cls.file = [n for n in cls.tree.walk() if n.kind == 'File'][0]

    @classmethod
    def tearDownClass(cls):
        cls.w.cleanup()

    def find(self, kind, name=None, within=None, index=0):
        hits = [n for n in (within or self.file).walk()
                if n.kind == kind and (name is None or n.field('name') == name)]
        self.assertGreater(len(hits), index, 'no %s %s' % (kind, name))
        return hits[index]

    def check(self, node, names, scope=None):
        got = own_names(node)
        self.assertEqual(got, {k: {v} for k, v in names.items()})
        if scope is not None:
            sc = scope_of(node)
            self.assertEqual(sc, dict(sc, **scope))

    def test_closure_over_parameter(self):
        f = self.find('FunctionDef', 'closure_param')
        self.check(f, {'b': (0, 1), 'inner': (0, 2)},
                   {'nlocals': 3, 'names': ['a', 'b', 'inner'], 'cellvars': ['a'], 'cell_args': [0],
                    'freevars': [], 'free_src': []})
        self.check(self.find('FunctionDef', 'inner', f), {'a': (1, 0)},
                   {'nlocals': 0, 'freevars': ['a'], 'free_src': [0]})

    def test_free_index_follows_own_cells(self):
        outer = self.find('FunctionDef', 'offset')
        mid = self.find('FunctionDef', 'mid', outer)
        inner = self.find('FunctionDef', 'inner', mid)
        self.check(outer, {'q': (1, 1), 'mid': (0, 1)},
                   {'names': ['p', 'mid'], 'cellvars': ['p', 'q'], 'cell_args': [0, None]})
        # mid's cells: own r first, then the free p and q passed through
        self.check(mid, {'r': (1, 0), 'inner': (0, 0)},
                   {'cellvars': ['r'], 'cell_args': [None], 'freevars': ['p', 'q'], 'free_src': [0, 1]})
        self.check(inner, {'p': (1, 0), 'q': (1, 1), 'r': (1, 2)},
                   {'freevars': ['p', 'q', 'r'], 'free_src': [1, 2, 0]})

    def test_nested_nonlocal(self):
        outer = self.find('FunctionDef', 'outer')
        mid = self.find('FunctionDef', 'mid', outer)
        inner = self.find('FunctionDef', 'inner', mid)
        self.check(outer, {'x': (1, 0), 'mid': (0, 0)}, {'cellvars': ['x'], 'cell_args': [None]})
        self.check(mid, {'x': (1, 0), 'inner': (0, 0)}, {'freevars': ['x'], 'free_src': [0]})
        self.check(inner, {'x': (1, 0)}, {'nlocals': 0, 'freevars': ['x'], 'free_src': [0]})
        # the `nonlocal` statement itself stays as a Pass on its line
        self.assertEqual([c.kind for c in inner.children if c.label == 'body'], ['Pass', 'AugAssign'])

    def test_global_in_nested_function(self):
        bump = self.find('FunctionDef', 'bump')
        self.check(bump, {'inner': (0, 0), 'counter': (2, 0)})
        self.check(self.find('FunctionDef', 'inner', bump), {'counter': (2, 0)},
                   {'nlocals': 0, 'freevars': []})
        shadow = self.find('FunctionDef', 'shadow')
        self.check(shadow, {'counter': (1, 0), 'g': (0, 0), 'h': (0, 1)})
        self.check(self.find('FunctionDef', 'g', shadow), {'counter': (2, 0)}, {'freevars': []})
        self.check(self.find('FunctionDef', 'h', shadow), {'counter': (1, 0)},
                   {'freevars': ['counter'], 'free_src': [0]})
        # a global declared in the enclosing function stays global below it
        gdecl = self.find('FunctionDef', 'gdecl')
        self.check(gdecl, {'gv': (2, 0), 'reader': (0, 0)}, {'cellvars': []})
        self.check(self.find('FunctionDef', 'reader', gdecl), {'gv': (2, 0)}, {'freevars': []})

    def test_class_body_inside_function(self):
        make = self.find('FunctionDef', 'make')
        self.check(make, {'base': (0, 0), 'K': (0, 2)},
                   {'names': ['base', 'tag', 'K'], 'cellvars': ['tag'], 'cell_args': [1]})
        k = self.find('ClassDef', 'K', make)
        # class names by name; the free `tag` is the function's cell
        self.check(k, {'label': (3, 0), 'tag': (1, 0), 'tag2': (3, 0), 'get': (3, 0),
                       'items': (3, 0), 'range': (3, 0)})
        self.check(self.find('FunctionDef', 'get', k), {'tag': (1, 0)},
                   {'names': ['self'], 'freevars': ['tag'], 'free_src': [0]})
        comp = self.find('ListComp', within=k)
        self.check(comp, {'_': (0, 0), 'tag': (1, 0), 'len': (2, 0)},
                   {'freevars': ['tag'], 'free_src': [0]})

    def test_comprehension_in_module_level_class(self):
        table = self.find('ClassDef', 'Table')
        comp = self.find('ListComp', within=table)
        # no function encloses it: implicit globals are read by name
        self.check(comp, {'size': (3, 0), 'i': (0, 0)},
                   {'nlocals': 1, 'names': ['i'], 'freevars': []})
        self.check(table, {'size': (3, 0), 'rows': (3, 0), 'range': (3, 0)})
        first = [g for g in comp.children if g.label == 'generators'][0]
        self.assertIsNone(first.field('iter'))

    def test_lambda_in_default_argument(self):
        d = self.find('FunctionDef', 'defaults')
        lam = self.find('Lambda', within=d)
        self.check(d, {'f': (0, 1)}, {'cellvars': ['a'], 'cell_args': [0]})
        self.check(lam, {'v': (0, 0), 'a': (1, 0)}, {'freevars': ['a'], 'free_src': [0]})
        self.check(self.find('FunctionDef', 'f', d), {'key': (0, 1), 'x': (0, 0)}, {'freevars': []})
        top_lam = self.find('Lambda', within=self.find('FunctionDef', 'top'))
        self.check(top_lam, {'base_value': (2, 0)}, {'nlocals': 0, 'freevars': []})

    def test_del_of_captured_name(self):
        d = self.find('FunctionDef', 'deleter')
        self.check(d, {'v': (1, 0), 'peek': (0, 0)}, {'cellvars': ['v'], 'cell_args': [None]})
        dels = [n for n in d.walk() if n.kind == 'Delete']
        self.assertEqual(len(dels), 1)
        self.assertEqual(own_names(dels[0]), {'v': {(1, 0)}})

    def test_walrus_in_comprehension(self):
        w = self.find('FunctionDef', 'walrus')
        self.check(w, {'data': (0, 0), 'hit': (1, 0), 'any': (2, 0)},
                   {'cellvars': ['hit'], 'cell_args': [None]})
        self.check(self.find('GenExp', within=w), {'x': (0, 0), 'hit': (1, 0)},
                   {'names': ['x'], 'freevars': ['hit'], 'free_src': [0]})
        nw = self.find('FunctionDef', 'nested_walrus')
        outer = self.find('ListComp', within=nw)
        inner = self.find('ListComp', within=outer, index=1)
        self.check(nw, {'rows': (0, 0), 'grid': (0, 1), 'y': (1, 0)})
        self.check(outer, {'r': (0, 0)}, {'freevars': ['y'], 'free_src': [0]})
        self.check(inner, {'i': (0, 0), 'y': (1, 0)}, {'freevars': ['y'], 'free_src': [0]})
        # at module level the target is global and the loop variable does not leak
        found = [n for n in self.file.children if n.kind == 'Assign'
                 and own_names(n).get('found')][0]
        comp = self.find('ListComp', within=found)
        self.check(comp, {'last': (2, 0), 'n': (0, 0)})
        self.assertEqual(own_names(self.file).get('n'), None)

    def test_parameter_layout(self):
        f = self.find('FunctionDef', 'layout')
        self.check(f, {'a': (0, 0), 'e': (0, 6)},
                   {'nlocals': 7, 'names': ['a', 'b', 'args', 'c', 'd', 'kw', 'e']})
        args = [c for c in f.children if c.label == 'args'][0]
        self.assertEqual(args.line, f.line)
        self.assertEqual((args.field('posonlyargs'), args.field('args'), args.field('vararg'),
                          args.field('kwonlyargs'), args.field('kwarg')),
                         (['a'], ['b'], 'args', ['c', 'd'], 'kw'))

    def test_module_names_and_targets(self):
        names = own_names(self.file)
        for n in ('counter', 'closure_param', 'Table', 'found', 'squares'):
            self.assertEqual(names[n], {(3, 0)}, n)
        m = self.find('FunctionDef', 'method')
        self.check(m, {'other': (0, 1), 'super': (2, 0)}, {'names': ['self', 'other']})


# --- values, operators and statements ----------------------------------------


def nodes(bundle, kind):
    return [n for n in qmb_reader.walk(bundle.body) if n.kind == kind]


class Values(unittest.TestCase):
    def test_literals_keep_their_types(self):
        _, b = compile_ok(self, os.path.join(CASES, 'values.py'))
        consts = [n.fields[0] for n in nodes(b, 'Constant')]
        for want in (True, False, None, 0, 1, -1, 9223372036854775807, -9223372036854775808, 1.5, -0.25, -1e19,
                     'caf\u00e9 \U0001f600'):
            self.assertTrue(any(type(c) is type(want) and c == want for c in consts), want)
        # True is a bool in the bundle, never the int 1
        self.assertEqual([type(c) for c in consts[:3]], [bool, bool, type(None)])
        self.assertEqual([n.fields[0] for n in nodes(b, 'Bytes')], ['\x00A\xff'])
        self.assertEqual(len(nodes(b, 'Ellipsis')), 1)
        neg = [n for n in nodes(b, 'UnaryOp') if n.fields[0] == 'USub']
        self.assertEqual(len(neg), 1, 'only -True stays an operation')
        self.assertIs(neg[0].fields[1].fields[0], True)

    def test_operator_names(self):
        _, b = compile_ok(self, os.path.join(CASES, 'values.py'))
        ops = set()
        for n in qmb_reader.walk(b.body):
            if n.kind in ('BinOp', 'AugAssign'):
                ops.add(n.fields[1])
            elif n.kind in ('UnaryOp', 'BoolOp'):
                ops.add(n.fields[0])
            elif n.kind == 'Compare':
                ops.update(n.fields[1])
        self.assertEqual(ops, set(qmb_reader.OPERATORS) - {'MatMult'})

    def test_every_statement_kind(self):
        data, b = compile_ok(self, '--root', CASES, os.path.join(CASES, 'program.py'))
        kinds = {n.kind for n in qmb_reader.walk(b.body)}
        for k in ('Expr', 'Assign', 'AugAssign', 'Delete', 'Return', 'Raise', 'If', 'For', 'While',
                  'Break', 'Continue', 'Try', 'With', 'withitem', 'Pass', 'Import', 'ImportFrom',
                  'alias', 'ExceptHandler', 'arguments', 'FunctionDef', 'Lambda', 'ClassDef',
                  'ListComp', 'SetComp', 'DictComp', 'GenExp', 'comprehension', 'Scope', 'BinOp',
                  'BoolOp', 'Compare', 'Call', 'keyword', 'IfExp', 'Attribute', 'Subscript', 'Slice',
                  'Starred', 'List', 'Tuple', 'Set', 'Dict', 'Name', 'Constant', 'Assert',
                  'JoinedStr', 'FormattedValue'):
            self.assertIn(k, kinds)
        self.assertEqual({n.fields[1] for n in nodes(b, 'FormattedValue')}, {115, 114, 97, -1})
        fn = [n for n in nodes(b, 'FunctionDef') if n.fields[0] == 'helper'][0]
        self.assertEqual(fn.fields[6], 'Scale and sum.')
        self.assertNotEqual(fn.fields[2][0].kind, 'Expr', 'docstring left in the body')
        self.assertEqual(fn.fields[5].kind, 'Name')
        self.assertEqual(fn.fields[5].fields, ['helper', 3, 0])
        cls = nodes(b, 'ClassDef')[0]
        doc = cls.fields[3][0]
        self.assertEqual((doc.kind, doc.fields[0][0].fields[:2], doc.fields[1].fields[0]),
                         ('Assign', ['__doc__', 3], 'Raised by the helpers below.'))
        # annotations dropped: `limit: int = 3` assigns, `pending: List[int]` is a Pass
        top = b.body.fields[2][0].fields[1]
        self.assertEqual([s.kind for s in top[:10]],
                         ['Expr', 'Pass', 'Import', 'Import', 'Import', 'ImportFrom',
                          'ImportFrom', 'ImportFrom', 'Assign', 'Pass'])
        self.assertEqual(top[1].line, 2)
        imports = [a.fields for n in top[2:8] for a in n.fields[1 if n.kind == 'ImportFrom' else 0]]
        self.assertEqual([(a[0], a[1], a[2] and a[2].fields[0]) for a in imports],
                         [('json', None, 'json'), ('os.path', None, 'os'), ('pkg.sub', 'sub', 'sub'),
                          ('dumps', 'to_json', 'to_json'), ('loads', None, 'loads'), ('*', None, None),
                          ('List', None, 'List')])
        handlers = nodes(b, 'ExceptHandler')
        self.assertEqual(handlers[0].fields[1].kind, 'Name')
        self.assertIsNone(handlers[1].fields[1])

    def test_long_with_is_split(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        n = 19
        src = 'with ' + ', '.join('c%d as v%d' % (i, i) for i in range(n)) + ':\n    body()\n'
        r, out = w.compile(w.write('w.py', src))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, 'rb') as f:
            b = qmb_reader.read_bundle(f.read())
        order, node = [], b.body.fields[2][0].fields[1][0]
        while node.kind == 'With':
            self.assertLessEqual(len(node.fields[0]), 8)
            order += [it.fields[0].fields[0] for it in node.fields[0]]
            node = node.fields[1][0]
        self.assertEqual(order, ['c%d' % i for i in range(n)])
        self.assertEqual(node.kind, 'Expr')


# --- bundle layout -------------------------------------------------------------


class BundleLayout(unittest.TestCase):
    def test_module_names_packages_and_determinism(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        files = [w.write('game/rp_boot.py', 'import game.ui.screens\n'),
                 w.write('game/ui/screens.py', 'x = "shared text"\ny = "shared text"\n'),
                 w.write('game/__init__.py', 'z = 1\n'),
                 w.write('game/deep/a/b.py', 'pass\n')]
        root = w.path
        r1, out = w.compile('--root', root, *files)
        self.assertEqual(r1.returncode, 0, r1.stderr)
        with open(out, 'rb') as f:
            first = f.read()
        r2, out = w.compile('--root', root, *reversed(files))
        self.assertEqual(r2.returncode, 0, r2.stderr)
        with open(out, 'rb') as f:
            second = f.read()
        self.assertEqual(first, second)
        b = qmb_reader.read_bundle(first)
        self.assertEqual(qmb_reader.strict_check(b), [])
        self.assertEqual(b.strings.count('shared text'), 1)
        self.assertEqual(b.body.fields[0:2] + [b.body.fields[3]], [None, None, None])
        mods = {f.fields[0]: f.fields[1] for f in b.body.fields[2]}
        self.assertEqual(sorted(mods), ['game', 'game.deep', 'game.deep.a', 'game.deep.a.b', 'game.rp_boot',
                                        'game.ui', 'game.ui.screens'])
        self.assertEqual(mods['game.deep'], [])
        self.assertEqual(mods['game'][0].kind, 'Assign')

    def test_unlisted_package_init_is_compiled(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        w.write('pkg/__init__.py', 'flag = True\n')
        r, out = w.compile('--root', w.path, w.write('pkg/mod.py', 'pass\n'))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, 'rb') as f:
            b = qmb_reader.read_bundle(f.read())
        mods = {f.fields[0]: f.fields[1] for f in b.body.fields[2]}
        self.assertEqual(mods['pkg'][0].kind, 'Assign')

    def test_default_root_is_the_files_folder(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        r, out = w.compile(w.write('a/b/leaf.py', 'pass\n'))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, 'rb') as f:
            b = qmb_reader.read_bundle(f.read())
        self.assertEqual([f.fields[0] for f in b.body.fields[2]], ['leaf'])


# --- rejected input ---------------------------------------------------------------

REJECTED = [
    # (source, line, part of the message)
    ('def f():\n    yield 1\n', 2, 'yield'),
    ('def f():\n    yield from g()\n', 2, 'yield from'),
    ('x = 1\nasync def f():\n    await g()\n', 2, 'async def'),
    ('match x:\n    case 1:\n        pass\n', 1, 'match'),
    ('try:\n    pass\nexcept* ValueError:\n    pass\n', 1, 'except*'),
    ('x = (\n  2j)\n', 2, 'complex'),
    ('x = 9223372036854775808\n', 1, '64 bits'),
    ('x = -9223372036854775809\n', 1, '64 bits'),
    ('from . import x\n', 1, 'relative import'),
    ('from .m import x\n', 1, 'relative import'),
    ('class C:\n    def f(self):\n        return __class__\n', 3, '__class__'),
    ('x = 1\nreturn x\n', 2, "'return' outside function"),
    ('break\n', 1, "'break' outside loop"),
    ('def f():\n    continue\n', 2, "'continue' not properly in loop"),
    ('def f():\n    nonlocal q\n', 2, 'nonlocal'),
    ('class C:\n    def f(self):\n        nonlocal __class__\n        __class__ = 1\n', 3, '__class__'),
    ('x = (1,\n', 1, "'(' was never closed"),
    ('s = "\\ud800"\n', 1, 'surrogate'),
    ('x = ' + '+'.join(['1'] * 395) + '\n', 1, 'nests too deeply'),
    ('x = ' + '[' * 198 + ']' * 198 + '\n', 1, 'nests too deeply'),
    ('x = [i async for i in y]\n', 1, 'async'),
]


class Rejections(unittest.TestCase):
    def assert_rejected(self, w, r, out, path, line, fragment):
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        m = ERROR_LINE.match(lines[0])
        self.assertIsNotNone(m, lines[0])
        self.assertEqual(m['file'], path)
        self.assertEqual(int(m['line']), line, lines[0])
        self.assertIn(fragment, m['msg'])
        self.assertFalse(os.path.exists(out))

    def test_rejected_constructs(self):
        for src, line, fragment in REJECTED:
            with self.subTest(src=src[:40]):
                w = Workdir()
                self.addCleanup(w.cleanup)
                path = w.write('bad.py', src)
                r, out = w.compile(path)
                self.assert_rejected(w, r, out, path, line, fragment)

    def test_failed_run_leaves_no_bundle(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        good = w.write('good.py', 'pass\n')
        r, out = w.compile(good)
        self.assertEqual(r.returncode, 0)
        bad = w.write('bad.py', 'def f():\n    yield\n')
        r, out = w.compile(good, bad)
        self.assert_rejected(w, r, out, bad, 2, 'yield')

    def test_bad_module_names(self):
        for rel, fragment in (('bad-name.py', 'not importable'), ('data.txt', '.py'),
                              ('__init__.py', '--root'), ('x' * 101 + '.py', 'not importable')):
            with self.subTest(rel=rel):
                w = Workdir()
                self.addCleanup(w.cleanup)
                path = w.write(rel, 'pass\n')
                r, out = w.compile(path)
                self.assert_rejected(w, r, out, path, 0, fragment)
        w = Workdir()
        self.addCleanup(w.cleanup)
        path = w.write('inside/m.py', 'pass\n')
        r, out = w.compile('--root', os.path.join(w.path, 'inside', 'deeper'), path)
        self.assertEqual(r.returncode, 1)

    def test_duplicate_modules(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        a = w.write('a.py', 'pass\n')
        pkg = w.write('a/__init__.py', 'pass\n')
        r, out = w.compile('--root', w.path, a, pkg)
        self.assert_rejected(w, r, out, pkg, 0, "'a'")
        r, out = w.compile(a, a)
        self.assert_rejected(w, r, out, a, 0, "'a'")

    def test_unreadable_input(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        missing = os.path.join(w.path, 'missing.py')
        r, out = w.compile(missing)
        self.assert_rejected(w, r, out, missing, 0, 'cannot read')
        binary = os.path.join(w.path, 'nul.py')
        with open(binary, 'wb') as f:
            f.write(b'x = 1\x00\xff\n')
        r, out = w.compile(binary)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r'^' + re.escape(binary) + r':\d+: ')
        self.assertNotIn('Traceback', r.stderr)

    def test_nesting_at_the_limit_loads(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        # 394 terms: the value of the innermost constant sits exactly at level 400
        r, out = w.compile(w.write('edge.py', 'x = ' + '+'.join(['1'] * 394) + '\n'))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, 'rb') as f:
            qmb_reader.read_bundle(f.read())

    def test_dump_of_damaged_bundle(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        r, out = w.compile(w.write('m.py', 'x = 1\n'))
        with open(out, 'rb') as f:
            data = bytearray(f.read())
        data[10] ^= 1
        with open(out, 'wb') as f:
            f.write(data)
        d = run_qmbc('--dump', out)
        self.assertEqual((d.returncode, d.stderr), (1, '%s: bundle checksum mismatch\n' % out))


# --- the reader itself ----------------------------------------------------------------


def raw_bundle(strings, body, version=1):
    def varint(u):
        out = bytearray()
        while True:
            b, u = u & 0x7F, u >> 7
            out.append(b | (0x80 if u else 0))
            if not u:
                return bytes(out)
    data = bytearray(b'QMB1') + version.to_bytes(4, 'little') + varint(len(strings))
    for s in strings:
        data += varint(len(s.encode())) + s.encode()
    data += body
    return bytes(data) + qmb_reader.crc32(data).to_bytes(4, 'little')


def bundle_node(files=b'\x00'):
    # Bundle(None, None, files, None), with 'Bundle' as string 0
    return b'\x07\x00\x00\x04\x00\x00' + files + b'\x00'


class Reader(unittest.TestCase):
    def test_loader_messages(self):
        ok = raw_bundle(['Bundle'], bundle_node())
        self.assertEqual(qmb_reader.read_bundle(ok).body.kind, 'Bundle')
        nested = lambda n: b'\x06\x01' * (n - 1) + b'\x00'  # noqa: E731
        cases = [
            (ok[:11], 'not a QMB bundle'),
            (b'QMB2' + ok[4:], 'not a QMB bundle'),
            (ok[:8] + bytes([ok[8] ^ 1]) + ok[9:], 'bundle checksum mismatch'),
            (raw_bundle(['Bundle'], bundle_node(), version=2), 'unsupported bundle version 2'),
            (raw_bundle(['Bundle', 'Nope'], bundle_node(b'\x07\x01\x00\x00')), "unknown node kind 'Nope'"),
            (raw_bundle(['Bundle', 'Expr'], bundle_node(b'\x07\x01\x00\x02\x00\x00')),
             'node Expr has 2 fields (expected 1)'),
            (raw_bundle(['Bundle'], bundle_node() + b'\x00'), 'corrupt bundle body'),
            (raw_bundle(['Bundle'], b'\x06\x00'), 'bundle root is not a Bundle'),
            (raw_bundle(['Bundle'], b'\x00'), 'bundle root is not a Bundle'),
            # the root node, 399 list levels and the innermost None: 401
            (raw_bundle(['Bundle'], bundle_node(nested(400))), 'bundle nesting too deep'),
        ]
        for data, msg in cases:
            with self.subTest(msg=msg):
                with self.assertRaises(qmb_reader.BundleError) as cm:
                    qmb_reader.read_bundle(data)
                self.assertEqual(str(cm.exception), msg)
        qmb_reader.read_bundle(raw_bundle(['Bundle'], bundle_node(nested(399))))

    def test_zigzag(self):
        for payload, want in ((b'\x01', -1), (b'\x02', 1), (b'\x03', -2),
                              (b'\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01', -(1 << 63))):
            b = qmb_reader.read_bundle(raw_bundle(['Bundle'], bundle_node(b'\x03' + payload)))
            self.assertEqual(b.body.fields[2], want)


# --- a corpus of real modules ----------------------------------------------------------

STDLIB = sysconfig.get_paths()['stdlib']
# real modules free of generators, async and relative imports
MUST_COMPILE = ['colorsys.py', 'bisect.py', 'keyword.py', 'shlex.py', 'fractions.py', 'string.py',
                'sched.py', 'copy.py', 'fnmatch.py', 'stat.py', 'numbers.py', 'operator.py',
                'base64.py', 'quopri.py', 'html/__init__.py']


def corpus(limit=None):
    out = []
    for dirpath, dirnames, filenames in os.walk(STDLIB):
        dirnames[:] = sorted(d for d in dirnames if d not in ('site-packages', 'test', 'tests',
                                                              'idle_test', 'lib2to3'))
        out += [os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith('.py')]
    return out[:limit] if limit else out


class Corpus(unittest.TestCase):
    def test_stdlib_modules_compile_and_load(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        paths = [os.path.join(STDLIB, p) for p in MUST_COMPILE]
        paths = [p for p in paths if os.path.isfile(p)]
        if not paths:
            self.skipTest('no standard library sources here')
        r, out = w.compile('--root', STDLIB, *paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, 'rb') as f:
            b = qmb_reader.read_bundle(f.read())
        self.assertEqual(qmb_reader.strict_check(b), [])
        names = [f.fields[0] for f in b.body.fields[2]]
        self.assertEqual(len(names), len(paths))
        self.assertIn('html', names)

    def test_every_stdlib_module_compiles_or_is_rejected_cleanly(self):
        # one process per file is slow: compile in-process through the command line entry
        from qmbc_lib import cli
        import contextlib
        import io
        w = Workdir()
        self.addCleanup(w.cleanup)
        out = os.path.join(w.path, 'one.qmb')
        files = corpus(700)
        if not files:
            self.skipTest('no standard library sources here')
        compiled = 0
        for path in files:
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = cli.main(['-o', out, path])
            if status == 0:
                compiled += 1
                with open(out, 'rb') as f:
                    b = qmb_reader.read_bundle(f.read())
                self.assertEqual(qmb_reader.strict_check(b), [], path)
            else:
                self.assertEqual(status, 1, path)
                self.assertRegex(err.getvalue(), r'^' + re.escape(path) + r':\d+: [^\n]+\n$')
                self.assertFalse(os.path.exists(out))
        self.assertGreater(compiled, len(files) // 4)

    def test_resolution_agrees_with_symtable(self):
        """Local, cell and free sets of every function and comprehension match
        Python's own analysis (the implicit __class__ aside)."""
        checked = 0
        for path in corpus(400):
            with open(path, 'rb') as f:
                src = f.read()
            try:
                tree = ast.parse(src, path)
                table = symtable.symtable(src.decode('utf-8'), path, 'exec')
            except (SyntaxError, UnicodeDecodeError, ValueError):
                continue
            ours = {}
            _, scope_map = qscopes.analyze(tree)
            for s in scope_map.values():
                if s.is_funclike:
                    key = (s.line, 'function' if s.kind == 'function' else 'comp')
                    local = set(s.slots) - set(s.cellvars)
                    ours.setdefault(key, []).append((sorted(local), s.cellvars, s.freevars))
            theirs = {}
            stack = list(table.get_children())
            while stack:
                t = stack.pop()
                stack.extend(t.get_children())
                if t.get_type() != 'function':
                    continue
                by = {sym.get_name(): sym._Symbol__scope for sym in t.get_symbols()
                      if sym.get_name() not in ('__class__', '.0')}
                kind = 'comp' if t.get_name() in ('listcomp', 'setcomp', 'dictcomp', 'genexpr') \
                    else 'function'
                theirs.setdefault((t.get_lineno(), kind), []).append(
                    (sorted(n for n, v in by.items() if v == symtable.LOCAL),
                     sorted(n for n, v in by.items() if v == symtable.CELL),
                     sorted(n for n, v in by.items() if v == symtable.FREE)))
            for key in theirs:
                self.assertEqual(sorted(ours.get(key, [])), sorted(theirs[key]), (path, key))
                checked += 1
        self.assertGreater(checked, 100)


if __name__ == '__main__':
    unittest.main()
