"""Tests of the story language compiler (.qms files in tools/qmbc)."""

import ast
import contextlib
import io
import os
import re
import subprocess
import sys
import unittest

from test_qmbc import Workdir, compile_ok, run_qmbc, parse_dump, REPO, TOOLS

sys.path.insert(0, TOOLS)
import qmb_reader  # noqa: E402
from qmbc_lib import bundle as qbundle  # noqa: E402
from qmbc_lib import cli as qcli  # noqa: E402

CORPUS = os.path.join(REPO, 'tests', 'scripts', 'story_lift.d', 'corpus.qms')
LIFT_SCRIPT = os.path.join(REPO, 'tests', 'scripts', 'story_lift.py')
DOC = os.path.join(REPO, 'docs', 'story-language.md')
STORY_KINDS = [k for k, _ in qbundle.KINDS[52:111]]


def story_errors(test, files, in_process=False):
    """Compiles {name: text}; returns the stderr lines (the run must fail
    and leave no bundle). in_process runs the compiler's main() here, which
    is much faster for long tables."""
    w = Workdir()
    test.addCleanup(w.cleanup)
    paths = [w.write(name, text) for name, text in files.items()]
    out = os.path.join(w.path, 'out.qmb')
    if in_process:
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            rc = qcli.main(['-o', out, '--root', w.path] + paths)
        stderr = err.getvalue()
    else:
        r = run_qmbc('-o', out, '--root', w.path, *paths)
        rc, stderr = r.returncode, r.stderr
    test.assertEqual(rc, 1, stderr)
    test.assertFalse(os.path.exists(out))
    test.assertNotIn('Traceback', stderr)
    return [ln.replace(w.path + os.sep, '') for ln in stderr.splitlines()]


def story_bundle(test, files, extra=()):
    w = Workdir()
    test.addCleanup(w.cleanup)
    paths = [w.write(name, text) for name, text in files.items()]
    data, b = compile_ok(test, '--root', w.path, *paths, *extra)
    return data, b, w


def story_nodes(b):
    """(line, kind) -> node, for every story node of both story fields."""
    out = {}
    for n in qmb_reader.walk([b.body.fields[0], b.body.fields[1]]):
        if n.kind in STORY_KINDS:
            out.setdefault((n.line, n.kind), n)
    return out


# (source, expected first error "LINE:COL: message"); each source is one
# file s.qms whose other lines are correct
MISTAKES = [
    # indentation
    ('label a:\n    pass\n      pass\n', "3:1: unexpected indent (the line above does not end with ':')"),
    ('label a:\n    pass\n  pass\n', '3:1: unindent does not match any outer indentation level'),
    ('label a:\nlabel b:\n    pass\n', "1:8: expected an indented block after ':'"),
    ('label a:\n\tpass\n', '2:1: tab in indentation (use spaces)'),
    ('  label a:\n      pass\n', '1:1: unexpected indent'),
    # statements
    ('label a:\n    shwo mira\n', "2:5: unknown statement 'shwo' (did you mean 'show'?)"),
    ('label a:\n    points += 1\n', "2:5: a Python statement needs '$' in front ($ points += ...)"),
    ('label a:\n    x = "hi"\n', "2:5: a Python statement needs '$' in front ($ x = ...)"),
    ('label a:\n    ui.pause(1)\n', "2:5: a Python statement needs '$' in front ($ ui. ...)"),
    ('label a:\n    menu:\n        "Caption only."\n', '2:5: menu has no items'),
    ('label a:\n    elif x:\n        pass\n', "2:5: 'elif' without 'if'"),
    ('label a:\n    else:\n        pass\n', "2:5: 'else' without 'if'"),
    ('label a:\n    pass\nlabel a:\n    pass\n', "3:7: label 'a' is already defined at s.qms:1"),
    ('label a:\n    jump b\n', "2:10: jump to undefined label 'b'"),
    ('label a:\n    call missing(1)\n', "2:10: call to undefined label 'missing'"),
    ('label alpha:\n    jump alpah\n', "2:10: jump to undefined label 'alpah' (did you mean 'alpha'?)"),
    ('label a:\n    jump .x\n', "2:10: jump to undefined label 'a.x'"),
    ('return\n', "1:1: 'return' outside a label"),
    ('init:\n    return\n', "2:5: 'return' outside a label"),
    ('label a:\n    define x = 1\n', "2:5: 'define' is only allowed at the top level or in an init block"),
    ('init:\n    label a:\n        pass\n', "2:5: 'label' is not allowed in an init block"),
    ('label a:\n    while x\n        pass\n', "3:1: unexpected indent (the line above does not end with ':')"),
    ('label a:\n    pause:\n        pass\n', "2:10: 'pause' does not take a block"),
    ('label .x:\n    pass\n', "1:7: local label '.x' outside any global label"),
    ('label a:\n    "Hi" id one\n    "Ho" id one\n', "3:13: line id 'one' is already used at s.qms:2"),
    ('label a:\n    play music\n', '2:15: expected a value'),
    ('label a:\n    play music "a.ogg" loop loop\n', "2:29: 'loop' given twice"),
    ('label a:\n    show\n', "2:9: expected an image name after 'show'"),
    ('label a:\n    show a at\n', '2:14: expected a value'),
    ('label a:\n    "unterminated\n', '2:5: unterminated string'),
    ('label a:\n    $ f(1,\n', "2:8: '(' was never closed"),
    ('label a:\n    "Hi" with\n', '2:14: expected a value'),
    ('label a:\n    m "Hi" extra\n', "2:12: unexpected 'extra' after the text (expected 'id', 'with' or '(')"),
    # Python fragments: Python's message at the fragment's own position
    ('label a:\n    $ x = = 1\n', '2:11: invalid syntax'),
    ('label a:\n    if x ==:\n        pass\n', '2:12: invalid syntax'),
    ('label a:\n    python:\n        x = 1\n        y = (\n', "4:13: '(' was never closed"),
    ('label a:\n    python:\n        def f():\n        return 1\n', "4:9: expected an indented block after "
     "function definition on line 3"),
    ('label a:\n    $ yield 1\n', "2:7: 'yield' outside function"),
    ('label a:\n    python:\n        def g():\n            yield 1\n', '4:13: yield is not supported '
     '(there are no generators)'),
    ('label a(x, x):\n    pass\n', "1:12: duplicate argument 'x' in function definition"),
    ('define = 1\n', "1:8: expected a name to define"),
    ('define f() = 1\n', "1:8: cannot assign to function call here. Maybe you meant '==' instead of '='?"),
    # text tags
    ('label a:\n    "Hello {b}world."\n', '2:12: unclosed text tag {b}'),
    ('label a:\n    "Hi {bold}x{/bold}"\n', "2:9: unknown text tag 'bold' (write '{{' for a literal '{')"),
    ('label a:\n    "{colour=#fff}x"\n', "2:6: unknown text tag 'colour' (did you mean 'color'?) "
     "(write '{{' for a literal '{')"),
    ('label a:\n    "x {/i}"\n', '2:8: closing tag {/i} without an opening tag'),
    ('label a:\n    "{b}x{/i}{/b}"\n', '2:10: closing tag {/i} does not match {b}'),
    ('label a:\n    "{size}x{/size}"\n', "2:6: text tag 'size' needs a value ({size=...})"),
    ('label a:\n    "{b=1}x{/b}"\n', "2:6: text tag 'b' takes no value"),
    ('label a:\n    "{color=red}x{/color}"\n', "2:6: bad value for text tag 'color': 'red'"),
    ('label a:\n    "{w=soon}"\n', "2:6: bad value for text tag 'w': 'soon'"),
    ('label a:\n    "x {b"\n', '2:8: unterminated text tag'),
    ('label a:\n    "x [name"\n', "2:8: unclosed '[' in text (write '[[' for a literal '[')"),
    ('label a:\n    "x [] y"\n', "2:9: empty '[]' in text (write '[[' for a literal '[')"),
    ('label a:\n    "x [1 +] y"\n', '2:12: invalid syntax'),
    ('label a:\n    menu:\n        "Go {i}now":\n            pass\n', '3:13: unclosed text tag {i}'),
    ('screen s:\n    text "{q}"\n', "2:11: unknown text tag 'q' (write '{{' for a literal '{')"),
    # transforms
    ('transform t:\n    xalgn 0.5\n', "2:5: unknown transform property 'xalgn' (did you mean 'xalign'?)"),
    ('transform t:\n    linear 1.0 xalign 1.0 yalgn 0\n', "2:27: unknown transform property 'yalgn' "
     "(did you mean 'yalign'?)"),
    ('transform t:\n    ease 1.0:\n        zom 2\n', "3:9: unknown transform property 'zom' (did you mean 'zoom'?)"),
    ('transform t:\n    linear\n', "2:11: expected a duration after 'linear'"),
    ('transform t:\n    xalign 1 xalign 2\n', "2:14: property 'xalign' given twice"),
    ('label a:\n    show x:\n        alpah 1\n', "3:9: unknown transform property 'alpah' (did you mean 'alpha'?)"),
    # screens, styles, layered images
    ('screen s:\n    vbxo:\n        null\n', "2:5: unknown displayable 'vbxo' (did you mean 'vbox'?)"),
    ('screen s:\n    textbuton "Go" action Return(1)\n', "2:5: unknown screen property 'textbuton' "
     "(did you mean 'textbutton'?)"),
    ('screen s:\n    text\n', "2:9: 'text' needs 1 positional argument"),
    ('screen s:\n    if x:\n        spacing 3\n', "3:9: property lines are only allowed directly inside a "
     "screen or a displayable"),
    ('screen s:\n    vbox spacing 1 spacing 2\n', "2:20: property 'spacing' given twice"),
    ('style s is:\n    size 1\n', "1:11: expected a parent style"),
    ('style s:\n    size\n', "2:5: property 'size' needs a value"),
    ('layeredimage a:\n    group g:\n        always "x.png"\n', "3:9: a group holds only 'attribute' lines"),
]

# hostile nesting: refused with a message, never a crash of the compiler
MISTAKES.append(('label a:\n' + ''.join(' ' * (2 * i + 2) + 'if x:\n' for i in range(3000)),
                 '99:1: story nests too deeply (397 levels, at most 300)'))
MISTAKES.append(('label a:\n    $ x = %s%s\n' % ('(' * 3000, ')' * 3000), '2:211: too many nested parentheses'))


class Mistakes(unittest.TestCase):
    def test_author_mistakes(self):
        # one compile per case keeps the positions independent
        for src, want in MISTAKES:
            with self.subTest(src=src):
                lines = story_errors(self, {'s.qms': src}, in_process=True)
                self.assertTrue(lines, src)
                self.assertEqual(lines[0], 's.qms:' + want, '\n'.join(lines))

    def test_every_error_of_a_file_is_reported(self):
        src = ('label a:\n'
               '    "one {b}"\n'            # 2
               '    shwo x\n'               # 3
               '    $ x = = 2\n'            # 4
               '    jump nowhere\n'         # 5
               '    menu:\n'                # 6
               '        "caption"\n'
               '    show y:\n'              # 8
               '        xalgn 1\n'          # 9
               'return\n')                  # 10
        lines = story_errors(self, {'s.qms': src})
        got = [re.match(r's\.qms:(\d+):\d+: ', ln).group(1) for ln in lines]
        self.assertEqual(got, ['2', '3', '4', '5', '6', '9', '10'], '\n'.join(lines))

    def test_errors_of_several_files_and_cross_file_labels(self):
        lines = story_errors(self, {
            'a.qms': 'label start:\n    jump finale\n    call b_label\n',
            'b.qms': 'label b_label:\n    return\nlabel start:\n    pass\n',
            'c.qms': 'label c:\n    jump b_label\n    "{x}"\n',
        })
        self.assertEqual(lines, [
            "a.qms:2:10: jump to undefined label 'finale'",
            "b.qms:3:7: label 'start' is already defined at %s:1" % lines[1].split(' at ')[1][:-2],
            "c.qms:3:6: unknown text tag 'x' (write '{{' for a literal '{')",
        ])
        self.assertTrue(lines[1].endswith('a.qms:1'), lines[1])

    def test_python_errors_and_story_errors_do_not_mix_up(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        py = w.write('m.py', 'x = 1\n')
        st = w.write('s.qms', 'label a:\n    pass\n')
        bad = w.write('bad.txt', 'x')
        r, out = w.compile('--root', w.path, py, st, bad)
        self.assertEqual(r.returncode, 1)
        self.assertIn('must end in .py or .qms', r.stderr)

    def test_not_utf8(self):
        w = Workdir()
        self.addCleanup(w.cleanup)
        p = os.path.join(w.path, 's.qms')
        with open(p, 'wb') as f:
            f.write(b'label a:\n    "caf\xe9"\n')
        r, out = w.compile('--root', w.path, p)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.strip(), p + ':2:1: not UTF-8 text')


class Layout(unittest.TestCase):
    def test_story_fields_and_python_modules_together(self):
        data, b, w = story_bundle(self, {
            'game/rp_boot.py': 'def run():\n    pass\n',
            'story/b.qms': 'label b:\n    return\n',
            'story/a.qms': 'define x = 1\nlabel a:\n    jump b\n',
        })
        root = b.body
        self.assertEqual([f.fields[0] for f in root.fields[2]], ['game', 'game.rp_boot'])
        self.assertEqual([f.fields[0] for f in root.fields[0]], ['story/a.qms', 'story/b.qms'])
        a = root.fields[0][0]
        self.assertEqual([n.kind for n in a.fields[1]], ['RLabel'])
        inits = root.fields[1]
        self.assertEqual([(n.kind, n.fields[0], n.fields[1], n.line) for n in inits],
                         [('Init', 0, 'story/a.qms', 1)])
        self.assertEqual(inits[0].fields[2][0].kind, 'RDefine')

    def test_no_story_files_keeps_the_fields_empty(self):
        data, b, w = story_bundle(self, {'m.py': 'x = 1\n'})
        self.assertIsNone(b.body.fields[0])
        self.assertIsNone(b.body.fields[1])

    def test_output_is_deterministic(self):
        files = {'x/one.qms': 'label one:\n    "A [n]."\n    jump two\n"Outside."\n',
                 'y/one.qms': '"Outside."\n',
                 'two.qms': 'init 1 python:\n    n = 2\nlabel two:\n    return\n',
                 'm.py': 'y = 2\n'}
        w = Workdir()
        self.addCleanup(w.cleanup)
        paths = [w.write(k, v) for k, v in files.items()]
        outs = []
        for order in (paths, list(reversed(paths))):
            r, out = w.compile('--root', w.path, *order)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, 'rb') as f:
                outs.append(f.read())
        self.assertEqual(outs[0], outs[1])

    def test_init_order_is_priority_then_file_then_line(self):
        data, b, w = story_bundle(self, {
            'b.qms': 'define b1 = 1\ninit -1:\n    define b2 = 2\ndefine 5 b3 = 3\n',
            'a.qms': 'default a1 = 1\ninit 5 python:\n    a2 = 2\nimage a3 = "x.png"\n',
        })
        got = [(n.fields[0], n.fields[1], n.line) for n in b.body.fields[1]]
        self.assertEqual(got, [(-1, 'b.qms', 2), (0, 'a.qms', 1), (0, 'a.qms', 4), (0, 'b.qms', 1),
                               (5, 'a.qms', 2), (5, 'b.qms', 4)])

    def test_say_ids_are_stable_across_edits(self):
        src = 'label a:\n    "One."\n    m "Two."\n    "One."\n'
        edited = 'label a:\n    "New line first."\n\n    "One."\n    m "Two."\n    "One."\n'
        ids = []
        for s in (src, edited):
            data, b, w = story_bundle(self, {'s.qms': s})
            ids.append({n.fields[8] + '/' + str(n.fields[0] is not None) + '/' + n.fields[7]
                        for n in qmb_reader.walk(b.body.fields[0]) if n.kind == 'RSay'})
        self.assertTrue(ids[0] <= ids[1], ids)
        one = sorted(i.split('/')[2] for i in ids[0] if i.startswith('One.'))
        self.assertEqual(one, ['a_' + __import__('hashlib').sha1(b'\0One.').hexdigest()[:8],
                               'a_' + __import__('hashlib').sha1(b'\0One.').hexdigest()[:8] + '_1'])

    def test_fragment_lines_and_scope(self):
        src = ('label a:\n'
               '    $ total = (x +\n'
               '        y)\n'
               '    python:\n'
               '        def f(v):\n'
               '            return v + total\n'
               '        global g\n'
               '        g = [i for i in range(3)]\n')
        data, b, w = story_bundle(self, {'s.qms': src})
        names = {}
        for n in qmb_reader.walk(b.body.fields[0]):
            if n.kind == 'Name':
                names.setdefault(n.fields[0], set()).add((n.line, n.fields[1]))
        self.assertEqual(names['total'], {(2, 3), (6, 2)})
        self.assertEqual(names['y'], {(3, 3)})
        self.assertEqual(names['v'], {(6, 0)})
        self.assertEqual(names['f'], {(5, 3)})
        self.assertEqual(names['g'], {(8, 2)})

    def test_dump_names_story_fields(self):
        data, b, w = story_bundle(self, {'s.qms': 'label a:\n    m happy "Hi." with dissolve\n'})
        path = os.path.join(w.path, 'copy.qmb')
        with open(path, 'wb') as f:
            f.write(data)
        r = run_qmbc('--dump', path)
        self.assertEqual(r.returncode, 0, r.stderr)
        root = parse_dump(r.stdout)
        say = [n for n in root.walk() if n.kind == 'RSay'][0]
        self.assertEqual(say.field('attrs'), ['happy'])
        self.assertEqual(say.field('what'), 'Hi.')
        self.assertEqual(say.field('who_name'), None)
        self.assertEqual({c.label: c.kind for c in say.children}, {'who': 'Name', 'with_': 'Name'})

    def test_corpus_loads_with_the_reader(self):
        data, b = compile_ok(self, '--root', os.path.dirname(CORPUS), CORPUS)
        kinds = {n.kind for n in qmb_reader.walk(b.body)}
        self.assertEqual(sorted(set(STORY_KINDS) - kinds), [])


class Contract(unittest.TestCase):
    def test_field_names_match_the_reference_and_the_lift_script(self):
        with open(DOC, encoding='utf-8') as f:
            doc = f.read()
        with open(LIFT_SCRIPT, encoding='utf-8') as f:
            tree = ast.parse(f.read())
        fields = None
        for node in tree.body:
            if isinstance(node, ast.Assign) and getattr(node.targets[0], 'id', None) == 'FIELDS':
                fields = ast.literal_eval(node.value)
        self.assertIsNotNone(fields)
        for kind in STORY_KINDS:
            names = qbundle.FIELD_NAMES.get(kind, ())
            self.assertEqual(len(names), qbundle.FIELD_COUNT[kind], kind)
            self.assertEqual(fields[kind], names, kind)
            self.assertIn('`%s`' % kind, doc)
            for n in names:
                self.assertIn('`%s`' % n, doc, '%s.%s' % (kind, n))
            # lift sets these two after the fields
            if kind != 'Init':
                self.assertNotIn('line', names)
                self.assertNotIn('file', names)


# fragments written in a story and run through _qm, against python3
EXPRS = [
    '1 + 2 * 3', '7 // 2, -7 // 2, 7 % -3', '"ab" * 3', '[i * i for i in range(5) if i % 2]',
    '{k: v for k, v in zip("abc", range(3))}', '(lambda a, b=2: a * b)(4)', 'sorted({3, 1, 2})',
    '"x=%d %s" % (5, [1])', '"{:>6.2f}|{!r}".format(3.14159, "q")', 'f"{n:05d}-{s!r}"',
    'n if n > 3 else -n', 'not (n and s)', '[1, 2, 3][::-1]', 'max([], default=None)',
    '2 ** 40', '(n := 9) + n', 'any(c.isupper() for c in s)', '"-".join(str(i) for i in range(4))',
]


class FragmentsAgainstPython(unittest.TestCase):
    """Needs the interpreter: QMPY names the qmpy binary (set by CTest)."""

    def setUp(self):
        self.qmpy = os.environ.get('QMPY')
        if not self.qmpy or not os.path.exists(self.qmpy):
            self.skipTest('QMPY is not set')

    def test_fragments_give_python_results(self):
        story = ['define n = 4', 'define s = "Hi"']
        for i, e in enumerate(EXPRS):
            story.append('define v%d = %s' % (i, e))
        story += ['label start(a, b=2, *rest, k=None, **kw):',
                  '    $ acc = [n * 2 for _ in range(2)]',
                  '    python:',
                  '        def fib(x):',
                  '            return x if x < 2 else fib(x - 1) + fib(x - 2)',
                  '        acc.append(fib(10))',
                  '        class P:',
                  '            def __init__(self, v):',
                  '                self.v = v',
                  '        acc.append(P(3).v)',
                  '    "Score [n:>4] and [s!r] and [[x] and [acc[0] + 1]"',
                  '    return']
        driver = '''import _qm
classes = {}
def mk(kind, fields):
    class C:
        pass
    C._fields = fields
    return C
for kind, fields in FIELDS.items():
    classes[kind] = mk(kind, fields)
files, inits = _qm.lift(classes)
ns = {}
for init in inits:
    d = init.body[0]
    _qm.assign(d.target, _qm.eval(d.value, ns), ns)
    if d.name.startswith('v'):
        print(d.name, repr(ns[d.name]))
label = files[0].body[0]
print(sorted(_qm.bind(label.params, ns, (1, 5, 6), {'z': 0}).items()))
_qm.exec(label.body[0].code, ns)
_qm.exec(label.body[1].code, ns)
print(ns['acc'])
print(_qm.eval(label.body[2].what, ns))
'''
        fields = {k: qbundle.FIELD_NAMES.get(k, ()) for k in ['File'] + STORY_KINDS}
        w = Workdir()
        self.addCleanup(w.cleanup)
        st = w.write('s.qms', '\n'.join(story) + '\n')
        drv = w.write('drive.py', 'FIELDS = %r\n' % (fields,) + driver)
        r, out = w.compile('--root', w.path, st, drv)
        self.assertEqual(r.returncode, 0, r.stderr)
        p = subprocess.run([self.qmpy, out, 'drive'], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)

        # the same with python3
        ns = {'n': 4, 's': 'Hi'}
        lines = []
        for i, e in enumerate(EXPRS):
            ns['v%d' % i] = eval(e, ns)
            lines.append('v%d %r' % (i, ns['v%d' % i]))

        def start(a, b=2, *rest, k=None, **kw):
            return dict(a=a, b=b, rest=rest, k=k, kw=kw)
        lines.append(repr(sorted(start(1, 5, 6, z=0).items())))
        ns['acc'] = [ns['n'] * 2 for _ in range(2)]
        exec('def fib(x):\n    return x if x < 2 else fib(x - 1) + fib(x - 2)\nacc.append(fib(10))\n'
             'class P:\n    def __init__(self, v):\n        self.v = v\nacc.append(P(3).v)\n', ns)
        lines.append(repr(ns['acc']))
        n, s, acc = ns['n'], ns['s'], ns['acc']
        lines.append(f'Score {n:>4} and {s!r} and [[x] and {acc[0] + 1}')
        self.assertEqual(p.stdout.splitlines(), lines)

    def test_nesting_limit_is_the_lift_limit(self):
        def nested(n, top):
            lines = [top]
            for i in range(n):
                lines.append('    ' * (i + 1) + 'if x:')
            lines.append('    ' * (n + 1) + 'pass')
            return '\n'.join(lines) + '\n'
        fields = {k: qbundle.FIELD_NAMES.get(k, ()) for k in ['File'] + STORY_KINDS}
        driver = ('import _qm\nFIELDS = %r\nclasses = {}\ndef mk(f):\n    class C:\n        pass\n'
                  '    C._fields = f\n    return C\nfor k in FIELDS:\n    classes[k] = mk(FIELDS[k])\n'
                  'files, inits = _qm.lift(classes)\nprint(len(files), len(inits))\n' % (fields,))
        for top, deepest in (('label a:', 73), ('init:', 74)):
            with self.subTest(top=top):
                w = Workdir()
                self.addCleanup(w.cleanup)
                drv = w.write('drive.py', driver)
                st = w.write('s.qms', nested(deepest, top))
                r, out = w.compile('--root', w.path, st, drv)
                self.assertEqual(r.returncode, 0, r.stderr)
                p = subprocess.run([self.qmpy, out, 'drive'], capture_output=True, text=True, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, ''))
                st = w.write('s.qms', nested(deepest + 1, top))
                r, out = w.compile('--root', w.path, st, drv)
                self.assertEqual(r.returncode, 1)
                self.assertIn('story nests too deeply', r.stderr)


if __name__ == '__main__':
    unittest.main()
