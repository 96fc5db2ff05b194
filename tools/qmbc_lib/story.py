"""The story language: .qms files to the visual-novel node kinds.

docs/story-language.md is the reference; keep the two in step.
"""

import ast
import difflib
import hashlib
import re

from .bundle import Node, tree_depth, MAX_DEPTH
from . import story_py as P
from .story_lex import Reader, StoryError

LIFT_DEPTH = 300

FLOW_KW = ('label', 'jump', 'call', 'return', 'if', 'elif', 'else', 'while', 'pass', 'menu',
           'python', 'init', 'nvl', 'window', 'pause', 'with', 'scene', 'show', 'hide', 'image',
           'transform', 'layeredimage', 'play', 'queue', 'stop', 'voice', 'define', 'default',
           'style', 'screen')
INIT_ONLY = ('define', 'default', 'image', 'transform', 'style', 'screen', 'layeredimage')
INIT_KINDS = ('RDefine', 'RDefault', 'RImage', 'RTransform', 'RStyle', 'RScreen', 'RLayeredImage')

WARPERS = ('linear', 'ease', 'easein', 'easeout', 'ease_quad', 'easein_quad', 'easeout_quad',
           'ease_cubic', 'easein_cubic', 'easeout_cubic', 'ease_back', 'easein_back',
           'easeout_back', 'ease_elastic', 'easein_elastic', 'easeout_elastic', 'ease_bounce',
           'easein_bounce', 'easeout_bounce')
ATL_PROPS = frozenset((
    'pos xpos ypos anchor xanchor yanchor align xalign yalign offset xoffset yoffset center '
    'xcenter ycenter around alignaround angle radius rotate rotate_pad transform_anchor zoom '
    'xzoom yzoom size xsize ysize xysize fit crop corner1 corner2 alpha additive subpixel delay '
    'events nearest xtile ytile xpan ypan zpos matrixcolor blur clip').split())
ATL_KW = ('pause', 'time', 'repeat', 'block', 'parallel', 'choice', 'on', 'event', 'function',
          'contains')
REVOLUTIONS = ('clockwise', 'counterclockwise')

DISPLAYABLES = {
    'add': 1, 'bar': 0, 'button': 0, 'fixed': 0, 'frame': 0, 'grid': 2, 'hbox': 0, 'image': 1,
    'imagebutton': 0, 'input': 0, 'key': 1, 'label': 1, 'null': 0, 'side': 1, 'text': 1,
    'textbutton': 1, 'timer': 1, 'vbar': 0, 'vbox': 0, 'viewport': 0, 'window': 0,
}
TEXT_DISPLAYABLES = ('text', 'textbutton', 'label')
SCREEN_KW = ('default', 'python', 'if', 'elif', 'else', 'showif', 'for', 'use', 'transclude')
LAYER_FLAGS = ('auto', 'multiple')
SCREEN_PROPS = ('modal', 'zorder', 'tag', 'layer', 'variant', 'style_prefix', 'style_group',
                'sensitive', 'predict', 'roll_forward')

BINOPS = frozenset('+ - * / // % ** == != < > <= >= << >> & | ^ @'.split())
BINWORDS = ('and', 'or', 'in', 'is', 'not')
ASSIGN_OPS = ('=', '+=', '-=', '*=', '/=', '//=', '%=', '**=', '|=', '&=', '^=', '>>=', '<<=', '@=')
UNARY = ('-', '+', '~')

# text tags: name -> (value: 'no' | 'yes' | 'opt', has a closing tag, value check)
_HEX = re.compile(r'#([0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$')
_NUM = re.compile(r'\d+(\.\d+)?$|\.\d+$')
_SIZE = re.compile(r'[+-]?\d+$|\*(\d+(\.\d+)?|\.\d+)$')
_INT = re.compile(r'-?\d+$')
TAGS = {
    'b': ('no', True, None), 'i': ('no', True, None), 'u': ('no', True, None),
    's': ('no', True, None), 'plain': ('no', True, None),
    'color': ('yes', True, _HEX.match), 'size': ('yes', True, _SIZE.match),
    'font': ('yes', True, None), 'alpha': ('yes', True, _NUM.match), 'a': ('yes', True, None),
    'w': ('opt', False, _NUM.match), 'p': ('opt', False, _NUM.match),
    'nw': ('no', False, None), 'fast': ('no', False, None),
    'space': ('yes', False, _INT.match), 'vspace': ('yes', False, _INT.match),
}


def suggest(word, words):
    m = difflib.get_close_matches(word, words, n=1, cutoff=0.75)
    return " (did you mean '%s'?)" % m[0] if m else ''


class Cur:
    """A cursor over the tokens of one logical line (without a final ':')."""

    def __init__(self, lg):
        self.lg = lg
        self.toks = lg.toks
        self.i = 0
        self.end = len(self.toks) - (1 if lg.colon else 0)

    def at_end(self):
        return self.i >= self.end

    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < self.end else None

    def next(self):
        t = self.peek()
        if t is None:
            self.fail('unexpected end of line')
        self.i += 1
        return t

    def is_word(self, w, k=0):
        t = self.peek(k)
        return t is not None and t.type == 'NAME' and t.value == w

    def is_op(self, op, k=0):
        t = self.peek(k)
        return t is not None and t.type == 'OP' and t.value == op

    def word(self, w):
        if self.is_word(w):
            self.i += 1
            return True
        return False

    def pos(self, tok=None):
        if tok is None:
            tok = self.peek()
        if tok is None:
            if self.end < len(self.toks):
                tok = self.toks[self.end]
            elif self.toks:
                t = self.toks[-1]
                return self.lg.pos(t.end)
            else:
                return self.lg.line, self.lg.indent + 1
        return self.lg.pos(tok.start)

    def fail(self, msg, tok=None):
        line, col = self.pos(tok)
        raise StoryError(line, col, msg)

    def name(self, what='a name'):
        t = self.peek()
        if t is None or t.type != 'NAME':
            self.fail('expected %s%s' % (what, '' if t is None else ", found '%s'" % t.value))
        self.i += 1
        return t.value

    def dotted(self, what='a name'):
        parts = [self.name(what)]
        while self.is_op('.') and self.peek(1) is not None and self.peek(1).type == 'NAME':
            self.i += 1
            parts.append(self.name())
        return '.'.join(parts)

    def done(self, what):
        if not self.at_end():
            t = self.peek()
            self.fail("unexpected '%s' in %s" % (t.value, what))

    # -- spans and fragments ----------------------------------------------

    def _atom(self):
        t = self.peek()
        if t is None:
            self.fail('expected a value')
        if t.type in ('NAME', 'NUMBER'):
            self.i += 1
        elif t.type == 'STRING':
            while self.peek() is not None and self.peek().type == 'STRING':
                self.i += 1
        elif t.type == 'OP' and t.value in '([{' and t.match is not None:
            if t.match >= self.end:
                self.fail("'%s' was never closed" % t.value)
            self.i = t.match + 1
        else:
            self.fail("expected a value, found '%s'" % t.value)
        while True:
            t = self.peek()
            if t is None or t.type != 'OP':
                return
            if t.value == '.' and self.peek(1) is not None and self.peek(1).type == 'NAME':
                self.i += 2
            elif t.value in '([' and t.match is not None and t.match < self.end:
                self.i = t.match + 1
            else:
                return

    def _unary_atom(self):
        while True:
            t = self.peek()
            if t is not None and ((t.type == 'OP' and t.value in UNARY) or
                                  (t.type == 'NAME' and t.value == 'not')):
                self.i += 1
                continue
            break
        self._atom()

    def simple_span(self):
        t0 = self.peek()
        if t0 is None:
            self.fail('expected a value')
        self._unary_atom()
        while True:
            t = self.peek()
            if t is None:
                break
            if t.type == 'OP' and t.value in BINOPS:
                self.i += 1
            elif t.type == 'NAME' and t.value in BINWORDS:
                self.i += 1
                if t.value in ('is', 'not') and self.is_word('not' if t.value == 'is' else 'in'):
                    self.i += 1
            else:
                break
            self._unary_atom()
        return t0.start, self.toks[self.i - 1].end

    def atom_span(self):
        t0 = self.peek()
        self._atom()
        return t0.start, self.toks[self.i - 1].end

    def rest_span(self):
        if self.at_end():
            self.fail('expected an expression')
        a = self.toks[self.i].start
        b = self.toks[self.end - 1].end
        self.i = self.end
        return a, b

    def group_span(self):
        """A bracketed group at the cursor: returns the inner span."""
        t = self.peek()
        if t is None or t.type != 'OP' or t.value not in '([' or t.match is None or t.match >= self.end:
            self.fail("expected '('")
        a, b = t.end, self.toks[t.match].start
        self.i = t.match + 1
        return a, b

    def until(self, pred):
        """Skips tokens (brackets as wholes) until pred(token) at depth 0.
        Returns the index found, or None."""
        j = self.i
        while j < self.end:
            t = self.toks[j]
            if pred(t):
                return j
            if t.type == 'OP' and t.value in '([{' and t.match is not None:
                j = t.match + 1
            else:
                j += 1
        return None

    def text(self, a, b):
        return self.lg.text[a:b]

    def expr(self, span):
        a, b = span
        line, col = self.lg.pos(a)
        return P.expr(self.text(a, b), line, col)

    def simple(self):
        return self.expr(self.simple_span())

    def rest(self):
        return self.expr(self.rest_span())

    def args(self):
        a, b = self.group_span()
        line, col = self.lg.pos(a)
        return P.args(self.text(a, b), line, col)

    def params(self):
        a, b = self.group_span()
        line, col = self.lg.pos(a)
        return P.params(self.text(a, b), line, col)

    def string(self):
        t = self.peek()
        if t is None or t.type != 'STRING':
            self.fail('expected a string')
        self.i += 1
        return t, string_value(t, self)


def string_value(tok, cur):
    pfx = tok.value[:len(tok.value) - len(tok.value.lstrip('rRuUbBfF'))]
    if 'f' in pfx.lower() or 'b' in pfx.lower():
        cur.fail('f-strings and bytes are not allowed here; use [expr] in the text', tok)
    try:
        v = ast.literal_eval(tok.value)
    except (SyntaxError, ValueError) as e:
        cur.fail('bad string: %s' % getattr(e, 'msg', e), tok)
    try:
        v.encode('utf-8')
    except UnicodeEncodeError:
        cur.fail('string holds a lone surrogate and cannot be stored as UTF-8', tok)
    return v


class Story:
    """State of one compile across all story files."""

    def __init__(self):
        self.labels = {}        # full name -> (path, line)
        self.from_names = {}
        self.refs = []          # (path, line, col, what, name)
        self.says = []          # (rel, node, base or None, explicit id, line, sequence)
        self.explicit = {}
        self.inits = []         # (priority, rel, line, seq, node)
        self.files = []         # (rel, File node)
        self.errors = {}        # path -> [StoryError]

    def add_file(self, path, rel, source):
        fc = FileCompiler(self, path, rel)
        fc.run(source)

    def error(self, path, e):
        self.errors.setdefault(path, []).append(e)

    def finish(self):
        for path, line, col, what, name in self.refs:
            if name not in self.labels:
                self.error(path, StoryError(line, col, "%s undefined label '%s'%s"
                                            % (what, name, suggest(name, list(self.labels)))))
        used = set(self.explicit)
        # suffixes in path order, whatever the order of the arguments
        for rel, node, base, explicit, line, seq in sorted(self.says, key=lambda t: (t[0], t[5])):
            if explicit is not None:
                continue
            ident, k = base, 0
            while ident in used:
                k += 1
                ident = '%s_%d' % (base, k)
            used.add(ident)
            node.fields[7] = ident
        self.inits.sort(key=lambda t: (t[0], t[1], t[2], t[3]))
        data = [f for _, f in sorted(self.files, key=lambda t: t[0])]
        data2 = [t[4] for t in self.inits]
        return data, data2

    def sorted_errors(self):
        out = []
        for path in sorted(self.errors):
            seen = set()
            for e in sorted(self.errors[path], key=lambda e: (e.line, e.col)):
                key = (e.line, e.col, e.msg)
                if key not in seen:
                    seen.add(key)
                    out.append((path, e))
        return out


def _stem(rel):
    base = rel.rsplit('/', 1)[-1]
    if base.endswith('.qms'):
        base = base[:-4]
    s = re.sub(r'\W', '_', base, flags=re.ASCII)
    return s or '_'


class FileCompiler:
    def __init__(self, story, path, rel):
        self.story = story
        self.path = path
        self.rel = rel
        self.stem = _stem(rel)
        self.global_label = None    # innermost enclosing global label
        self.last_global = None     # last global label seen at the top level
        self.in_label = 0
        self.seq = 0

    def err(self, e):
        self.story.error(self.path, e)

    def run(self, source):
        errors = []
        tree = Reader(source, errors).tree()
        for e in errors:
            self.err(e)
        body = self.flow_block(tree, 'top')
        f = Node('File', 0, self.rel, body)
        depth = _lift_depth(f, 2)
        if depth[0] > LIFT_DEPTH:
            self.err(StoryError(depth[1], 1, 'story nests too deeply (%d levels, at most %d)'
                                % (depth[0], LIFT_DEPTH)))
        d, line = tree_depth(body)
        if d + 3 > MAX_DEPTH:
            self.err(StoryError(line, 1, 'story nests too deeply for the bundle (%d levels, at most %d)'
                                % (d + 3, MAX_DEPTH)))
        self.story.files.append((self.rel, f))

    # -- generic block walking ----------------------------------------------

    def each(self, lines, handler, chain=None):
        """Calls handler(lg, cur) for each line, collecting errors. chain maps
        a head word to the words that may follow it (if -> elif/else); the
        handler of the head gets the whole chain as a list."""
        out = []
        i = 0
        while i < len(lines):
            lg = lines[i]
            i += 1
            if not lg.toks:
                continue
            cur = Cur(lg)
            head = lg.toks[0]
            try:
                if chain and head.type == 'NAME' and head.value in chain[1]:
                    cur.fail("'%s' without 'if'" % head.value)
                if chain and head.type == 'NAME' and head.value in chain[0]:
                    group = [lg]
                    while i < len(lines) and lines[i].toks and lines[i].toks[0].type == 'NAME' \
                            and lines[i].toks[0].value in chain[1]:
                        group.append(lines[i])
                        i += 1
                    r = handler(lg, cur, group)
                else:
                    r = handler(lg, cur, None)
            except StoryError as e:
                self.err(e)
                continue
            except _Quiet:
                continue
            except (AttributeError, TypeError, IndexError, KeyError, ValueError) as e:
                # a compiler fault must not cost the author the other errors
                self.err(StoryError(lg.line, lg.indent + 1, 'cannot compile this line (internal '
                                    'error %s: %s)' % (type(e).__name__, e)))
                continue
            if r is None:
                continue
            if isinstance(r, list):
                out.extend(r)
            else:
                out.append(r)
        return out

    def branches(self, group, body_fn):
        """[[cond, body], ...] for an if/elif/else chain."""
        entries = []
        for k, lg in enumerate(group):
            cur = Cur(lg)
            w = cur.name()
            self.need_block(lg, cur, w)
            if w == 'else':
                cur.done("'else'")
                cond = None
                if k != len(group) - 1:
                    nxt = group[k + 1]
                    self.err(StoryError(nxt.line, nxt.indent + 1,
                                        "'%s' after 'else'" % nxt.toks[0].value))
            else:
                cond = cur.rest()
            entries.append([cond, body_fn(lg.children)])
            if w == 'else':
                break
        return entries

    def need_block(self, lg, cur, what):
        if not lg.colon and lg.orphan:
            raise _Quiet()
        if not lg.colon:
            t = lg.toks[-1]
            line, col = lg.pos(t.end)
            raise StoryError(line, col, "expected ':' and a block after '%s'" % what)
        if not lg.children:
            # the reader reported the missing block
            raise _Quiet()

    def no_block(self, lg, what):
        if lg.colon:
            line, col = lg.pos(lg.toks[-1].start)
            raise StoryError(line, col, "'%s' does not take a block" % what)

    # -- flow ---------------------------------------------------------------

    def flow_block(self, lines, where):
        def handler(lg, cur, group):
            try:
                return self.flow_stmt(lg, cur, where, group)
            except _Quiet:
                return None
        return self.each(lines, handler, (('if',), ('elif', 'else')))

    def flow_stmt(self, lg, cur, where, group):
        t = lg.toks[0]
        line = lg.line
        if t.type == 'OP' and t.value == '$':
            cur.next()
            return self.dollar(lg, cur, 'RPython')
        if t.type == 'STRING' or (t.type == 'OP' and t.value == '('):
            return self.say(lg, cur)
        if t.type != 'NAME':
            cur.fail("unknown statement starting with '%s'" % t.value)
        w = t.value
        if w not in FLOW_KW:
            t1 = lg.toks[1] if len(lg.toks) > 1 else None
            if t1 is not None and t1.type == 'OP' and (t1.value in ASSIGN_OPS or
                                                       (t1.value in '(.[' and lg.toks[-1].type != 'STRING')):
                cur.fail("a Python statement needs '$' in front ($ %s ...)" % lg.text[t.start:t1.end].strip())
            if cur.until(lambda x: x.type == 'STRING') is None:
                cur.fail("unknown statement '%s'%s" % (w, suggest(w, FLOW_KW)))
            return self.say(lg, cur)
        if w in INIT_ONLY and where not in ('top', 'init'):
            cur.fail("'%s' is only allowed at the top level or in an init block" % w)
        if w in ('show', 'hide', 'call') and cur.is_word('screen', 1):
            cur.i = 2
            return self.screen_cmd(lg, cur, w)
        node = getattr(self, 'st_' + w)(lg, cur, where, group)
        if where == 'top' and node is not None and node.kind in INIT_KINDS:
            prio = node.fields[4] if node.kind == 'RDefine' else \
                node.fields[2] if node.kind == 'RDefault' else 0
            self.add_init(prio, line, [node])
            return None
        return node

    def add_init(self, prio, line, body):
        node = Node('Init', line, prio, self.rel, body)
        depth = _lift_depth(node, 2)
        if depth[0] > LIFT_DEPTH:
            self.err(StoryError(depth[1], 1, 'story nests too deeply (%d levels, at most %d)'
                                % (depth[0], LIFT_DEPTH)))
        self.story.inits.append((prio, self.rel, line, self.seq, node))
        self.seq += 1

    def dollar(self, lg, cur, kind):
        if cur.at_end():
            cur.fail("expected a Python statement after '$'")
        a = cur.toks[cur.i].start
        b = cur.toks[len(cur.toks) - 1].end
        line, col = lg.pos(a)
        body = P.stmt_line(lg.text[a:b], line, col)
        if kind == 'SPython':
            return Node('SPython', lg.line, body)
        return Node('RPython', lg.line, body, False, None)

    def st_label(self, lg, cur, where, group):
        cur.next()
        if where == 'init':
            cur.fail("'label' is not allowed in an init block", lg.toks[0])
        full, parent, t = self.label_name(cur)
        params = cur.params() if cur.is_op('(') else None
        cur.done('label statement')
        self.need_block(lg, cur, 'label')
        self.define_label(full, lg.line, cur.pos(t))
        outer = self.global_label
        if parent is None:
            self.global_label = full
            if where == 'top':
                self.last_global = full
        self.in_label += 1
        try:
            body = self.flow_block(lg.children, 'label')
        finally:
            self.in_label -= 1
            self.global_label = outer
        return Node('RLabel', lg.line, full, params, body, parent)

    def label_name(self, cur):
        """(full name, parent or None, first token) of a label name."""
        t = cur.peek()
        if cur.is_op('.'):
            cur.next()
            local = cur.name('a label name')
            g = self.global_label or self.last_global
            if g is None:
                cur.fail("local label '.%s' outside any global label" % local, t)
            return g + '.' + local, g, t
        name = cur.dotted('a label name')
        if '.' in name:
            return name, name.split('.', 1)[0], t
        return name, None, t

    def define_label(self, full, line, pos):
        old = self.story.labels.get(full)
        if old is not None:
            raise StoryError(pos[0], pos[1], "label '%s' is already defined at %s:%d" % (full, old[0], old[1]))
        self.story.labels[full] = (self.path, line)

    def ref(self, what, name, tok, cur):
        line, col = cur.pos(tok)
        self.story.refs.append((self.path, line, col, what, name))

    def st_jump(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'jump')
        if cur.word('expression'):
            return Node('RJump', lg.line, None, cur.rest())
        t = cur.peek()
        full, _, _ = self.label_name(cur)
        cur.done('jump statement')
        self.ref('jump to', full, t, cur)
        return Node('RJump', lg.line, full, None)

    def st_call(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'call')
        target = expr = args = from_ = None
        if cur.word('expression'):
            expr = cur.simple()
            if cur.word('pass'):
                args = cur.args()
        else:
            t = cur.peek()
            target, _, _ = self.label_name(cur)
            self.ref('call to', target, t, cur)
            if cur.is_op('('):
                args = cur.args()
        if cur.word('from'):
            t = cur.peek()
            from_ = cur.dotted('a return-point name')
            old = self.story.from_names.get(from_)
            if old is not None:
                cur.fail("return point '%s' is already used at %s:%d" % (from_, old[0], old[1]), t)
            self.story.from_names[from_] = (self.path, lg.line)
        cur.done('call statement')
        return Node('RCall', lg.line, target, expr, args, from_)

    def st_return(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'return')
        if not self.in_label:
            cur.fail("'return' outside a label", lg.toks[0])
        value = None if cur.at_end() else cur.rest()
        return Node('RReturn', lg.line, value)

    def st_if(self, lg, cur, where, group):
        return Node('RIf', lg.line, self.branches(group, lambda ch: self.flow_block(ch, where)))

    def st_while(self, lg, cur, where, group):
        cur.next()
        self.need_block(lg, cur, 'while')
        cond = cur.rest()
        return Node('RWhile', lg.line, cond, self.flow_block(lg.children, where))

    def st_pass(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'pass')
        cur.done('pass statement')
        return Node('RPass', lg.line)

    def python_header(self, lg, cur):
        hide = False
        store = None
        while not cur.at_end():
            if cur.word('hide'):
                hide = True
            elif cur.word('in'):
                store = cur.dotted('a store name')
            else:
                t = cur.peek()
                cur.fail("unexpected '%s' after 'python' (expected 'hide', 'in STORE' or ':')" % t.value)
        if lg.raw is None:
            t = lg.toks[-1]
            line, col = lg.pos(t.end)
            raise StoryError(line, col, "expected ':' and an indented Python block")
        first, raw = lg.raw
        code = P.block(raw, first, lg.line, 1) if raw else None
        if code is None:
            raise StoryError(lg.line, len(lg.text.rstrip()), "expected an indented block after ':'")
        return code, hide, store

    def st_python(self, lg, cur, where, group):
        cur.next()
        if lg.raw is None:
            self.need_block(lg, cur, 'python')
        code, hide, store = self.python_header(lg, cur)
        return Node('RPython', lg.line, code, hide, store)

    def priority(self, cur):
        neg = False
        t = cur.peek()
        if cur.is_op('-') and cur.peek(1) is not None and cur.peek(1).type == 'NUMBER':
            cur.next()
            neg = True
        t2 = cur.peek()
        if t2 is not None and t2.type == 'NUMBER':
            cur.next()
            if not re.match(r'\d+$', t2.value):
                cur.fail('priority must be an integer', t2)
            v = int(t2.value)
            if v > 1 << 62:
                cur.fail('priority is too large', t2)
            return -v if neg else v
        if neg:
            cur.fail('priority must be an integer', t)
        return 0

    def st_init(self, lg, cur, where, group):
        cur.next()
        if where != 'top':
            cur.fail("'init' is only allowed at the top level", lg.toks[0])
        prio = self.priority(cur)
        if cur.word('python'):
            code, hide, store = self.python_header(lg, cur)
            self.add_init(prio, lg.line, [Node('RPython', lg.line, code, hide, store)])
            return None
        cur.done('init statement')
        self.need_block(lg, cur, 'init')
        body = self.flow_block(lg.children, 'init')
        if body:
            self.add_init(prio, lg.line, body)
        return None

    def choice_word(self, cur, what, words):
        t = cur.peek()
        if t is None or t.type != 'NAME' or t.value not in words:
            cur.fail("expected %s after '%s'" % (' or '.join("'%s'" % w for w in words), what))
        cur.next()
        return t.value

    def st_nvl(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'nvl')
        a = self.choice_word(cur, 'nvl', ('on', 'off', 'clear'))
        cur.done('nvl statement')
        return Node('RNvl', lg.line, a)

    def with_clause(self, cur):
        if cur.word('with'):
            return cur.simple()
        return None

    def st_window(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'window')
        a = self.choice_word(cur, 'window', ('show', 'hide', 'auto'))
        w = self.with_clause(cur)
        cur.done('window statement')
        return Node('RWindow', lg.line, a, w)

    def st_pause(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'pause')
        return Node('RPause', lg.line, None if cur.at_end() else cur.rest())

    def st_with(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'with')
        return Node('RWith', lg.line, cur.rest())

    # -- say ------------------------------------------------------------------

    def say(self, lg, cur):
        self.no_block(lg, 'say')
        who = who_name = None
        who_src = ''
        attrs, temp = [], []
        t0 = cur.peek()
        if t0 is None:
            cur.fail('expected the text of the line (a string)')
        if t0.type == 'STRING' and cur.peek(1) is not None and cur.peek(1).type == 'STRING':
            _, who_name = cur.string()
            who_src = t0.value
        elif t0.type != 'STRING':
            a, b = cur.atom_span()
            who_src = cur.text(a, b)
            who = cur.expr((a, b))
            attrs = self.attr_words(cur)
            if cur.is_op('@'):
                cur.next()
                temp = self.attr_words(cur)
                if not temp:
                    cur.fail("expected attributes after '@'")
        if cur.peek() is None or cur.peek().type != 'STRING':
            t = cur.peek()
            cur.fail('expected the text of the line (a string)' +
                     ('' if t is None else ", found '%s'" % t.value))
        tok, raw = cur.string()
        what = self.text_value(raw, tok, cur)
        ident = with_ = args = None
        while not cur.at_end():
            if cur.word('id'):
                t = cur.peek()
                ident = cur.name('a line id')
                old = self.story.explicit.get(ident)
                if old is not None:
                    cur.fail("line id '%s' is already used at %s:%d" % (ident, old[0], old[1]), t)
                self.story.explicit[ident] = (self.path, lg.line)
            elif cur.is_word('with'):
                if with_ is not None:
                    cur.fail("'with' given twice")
                with_ = self.with_clause(cur)
            elif cur.is_op('('):
                if args is not None:
                    cur.fail('arguments given twice')
                args = cur.args()
            else:
                t = cur.peek()
                cur.fail("unexpected '%s' after the text (expected 'id', 'with' or '(')" % t.value)
        node = Node('RSay', lg.line, who, who_name, what, attrs, temp, with_, args, ident, raw)
        base = None
        if ident is None:
            label = (self.global_label or '').split('.', 1)[0] or self.stem
            h = hashlib.sha1((who_src + '\0' + raw).encode('utf-8')).hexdigest()[:8]
            base = '%s_%s' % (label, h)
            node.fields[7] = base
        self.story.says.append((self.rel, node, base, ident, lg.line, len(self.story.says)))
        return node

    def attr_words(self, cur):
        out = []
        while True:
            t = cur.peek()
            if t is None:
                return out
            if t.type == 'NAME' and t.value not in ('id', 'with'):
                cur.next()
                out.append(t.value)
            elif t.type == 'OP' and t.value == '-' and cur.peek(1) is not None \
                    and cur.peek(1).type in ('NAME', 'NUMBER'):
                cur.next()
                out.append('-' + cur.next().value)
            elif t.type == 'NUMBER' and re.match(r'\d+$', t.value):
                cur.next()
                out.append(t.value)
            else:
                return out

    def text_value(self, s, tok, cur):
        """Checks the tags of a text; returns a str, or a JoinedStr node when
        it interpolates."""
        line, col0 = cur.pos(tok)
        exact = '\\' not in tok.value and '\n' not in tok.value
        q = len(tok.value) - len(tok.value.lstrip('rRuU')) + 1

        def at(k):
            return (line, col0 + q + k) if exact else (line, col0)

        pieces = []         # str or (expr text, index)
        buf = []
        stack = []
        i = 0
        n = len(s)
        while i < n:
            c = s[i]
            if c == '{':
                if s.startswith('{{', i):
                    buf.append('{{')
                    i += 2
                    continue
                j = s.find('}', i)
                if j < 0:
                    raise StoryError(*at(i), msg='unterminated text tag')
                body = s[i + 1:j]
                self.check_tag(body, stack, at(i))
                buf.append(s[i:j + 1])
                i = j + 1
                continue
            if c == '[':
                if s.startswith('[[', i):
                    buf.append('[[')  # resolved by the engine with the tags
                    i += 2
                    continue
                depth = 0
                j = i
                while j < n:
                    if s[j] == '[':
                        depth += 1
                    elif s[j] == ']':
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                if j >= n:
                    raise StoryError(*at(i), msg="unclosed '[' in text (write '[[' for a literal '[')")
                if buf:
                    pieces.append(''.join(buf))
                    buf = []
                pieces.append((s[i + 1:j], at(i + 1)))
                i = j + 1
                continue
            buf.append(c)
            i += 1
        if stack:
            name, p = stack[-1]
            raise StoryError(p[0], p[1], 'unclosed text tag {%s}' % name)
        if buf:
            pieces.append(''.join(buf))
        if not any(isinstance(p, tuple) for p in pieces):
            return ''.join(pieces)
        return self.joined(pieces, tok.start, cur)

    def check_tag(self, body, stack, pos):
        if body.startswith('/'):
            name = body[1:]
            if not stack:
                raise StoryError(pos[0], pos[1], 'closing tag {/%s} without an opening tag' % name)
            if stack[-1][0] != name:
                raise StoryError(pos[0], pos[1], 'closing tag {/%s} does not match {%s}'
                                 % (name, stack[-1][0]))
            stack.pop()
            return
        name, eq, value = body.partition('=')
        spec = TAGS.get(name)
        if spec is None:
            raise StoryError(pos[0], pos[1], "unknown text tag '%s'%s (write '{{' for a literal '{')"
                             % (name, suggest(name, list(TAGS))))
        need, closing, check = spec
        if need == 'yes' and not eq:
            raise StoryError(pos[0], pos[1], "text tag '%s' needs a value ({%s=...})" % (name, name))
        if need == 'no' and eq:
            raise StoryError(pos[0], pos[1], "text tag '%s' takes no value" % name)
        if eq and (not value or (check is not None and not check(value))):
            raise StoryError(pos[0], pos[1], "bad value for text tag '%s': '%s'" % (name, value))
        if closing:
            stack.append((name, pos))

    def joined(self, pieces, off, cur):
        line = cur.lg.pos(off)[0]
        values = []
        for p in pieces:
            if isinstance(p, str):
                values.append(ast.Constant(p, lineno=line, col_offset=0))
                continue
            text, (pl, pc) = p
            conv, spec, text = _split_interp(text)
            node = _interp_ast(text, pl, pc)
            fs = None
            if spec is not None:
                fs = ast.JoinedStr([ast.Constant(spec, lineno=line, col_offset=0)], lineno=line, col_offset=0)
            values.append(ast.FormattedValue(node, conv, fs, lineno=line, col_offset=0))
        js = ast.JoinedStr(values, lineno=line, col_offset=0)
        return P._convert([ast.Expr(js, lineno=line, col_offset=0)], line, 1, lambda c: c.expr(js))

    # -- pictures ---------------------------------------------------------------

    def image_words(self, cur, stop):
        out = []
        while True:
            t = cur.peek()
            if t is None or (t.type == 'NAME' and t.value in stop):
                return out
            if t.type == 'NAME':
                out.append(cur.next().value)
            elif t.type == 'NUMBER' and re.match(r'\d+$', t.value):
                out.append(cur.next().value)
            elif t.type == 'OP' and t.value == '-' and cur.peek(1) is not None \
                    and cur.peek(1).type in ('NAME', 'NUMBER'):
                cur.next()
                out.append('-' + cur.next().value)
            else:
                return out

    IMSPEC_CLAUSES = ('at', 'as', 'behind', 'onlayer', 'zorder', 'with')

    def imspec(self, cur, what):
        line = cur.lg.line
        expr = None
        name = []
        if cur.word('expression'):
            expr = cur.simple()
        else:
            name = self.image_words(cur, self.IMSPEC_CLAUSES)
            if not name:
                cur.fail("expected an image name after '%s'" % what)
        tag = layer = zorder = None
        at_list, behind = [], []
        seen = set()
        while not cur.at_end():
            t = cur.peek()
            if t.type != 'NAME' or t.value not in self.IMSPEC_CLAUSES:
                cur.fail("unexpected '%s' (expected one of at, as, behind, onlayer, zorder, with)" % t.value)
            if t.value == 'with':
                break
            if t.value in seen:
                cur.fail("'%s' given twice" % t.value)
            seen.add(t.value)
            cur.next()
            if t.value == 'at':
                at_list.append(cur.simple())
                while cur.is_op(','):
                    cur.next()
                    at_list.append(cur.simple())
            elif t.value == 'as':
                tag = cur.name('a tag')
            elif t.value == 'behind':
                behind.append(cur.name('a tag'))
                while cur.is_op(','):
                    cur.next()
                    behind.append(cur.name('a tag'))
            elif t.value == 'onlayer':
                layer = cur.name('a layer name')
            else:
                zorder = cur.simple()
        return Node('Imspec', line, name, expr, tag, at_list, layer, zorder, behind)

    def opt_atl(self, lg, cur):
        if lg.colon:
            self.need_block(lg, cur, lg.toks[0].value)
            return self.atl_block(lg.children, lg.line)
        return None

    def st_scene(self, lg, cur, where, group):
        cur.next()
        im = None
        layer = None
        if cur.word('onlayer'):
            layer = cur.name('a layer name')
        elif not cur.at_end() and not cur.is_word('with'):
            im = self.imspec(cur, 'scene')
            layer = im.fields[4]
        w = self.with_clause(cur)
        cur.done('scene statement')
        atl = self.opt_atl(lg, cur)
        if atl is not None and im is None:
            cur.fail("a transform block needs an image to show")
        return Node('RScene', lg.line, im, layer, w, atl)

    def st_show(self, lg, cur, where, group):
        cur.next()
        im = self.imspec(cur, 'show')
        w = self.with_clause(cur)
        cur.done('show statement')
        return Node('RShow', lg.line, im, w, self.opt_atl(lg, cur))

    def st_hide(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'hide')
        im = self.imspec(cur, 'hide')
        w = self.with_clause(cur)
        cur.done('hide statement')
        return Node('RHide', lg.line, im, w)

    def st_image(self, lg, cur, where, group):
        cur.next()
        name = self.image_words(cur, ())
        if not name:
            cur.fail('expected an image name')
        if cur.is_op('='):
            cur.next()
            self.no_block(lg, 'image ... =')
            return Node('RImage', lg.line, name, cur.rest(), None)
        cur.done("image statement (expected '=' or ':')")
        if not lg.colon:
            cur.fail("expected '=' and a value, or ':' and a transform block")
        self.need_block(lg, cur, 'image')
        return Node('RImage', lg.line, name, None, self.atl_block(lg.children, lg.line))

    def st_transform(self, lg, cur, where, group):
        cur.next()
        name = cur.dotted('a transform name')
        params = cur.params() if cur.is_op('(') else None
        cur.done('transform statement')
        self.need_block(lg, cur, 'transform')
        return Node('RTransform', lg.line, name, params, self.atl_block(lg.children, lg.line))

    # -- sound ------------------------------------------------------------------

    def st_play(self, lg, cur, where, group, kind='RPlay'):
        what = cur.next().value
        self.no_block(lg, what)
        channel = cur.name('a channel name')
        files = cur.simple()
        fadein = fadeout = volume = loop = None
        if_changed = False
        seen = set()
        while not cur.at_end():
            t = cur.peek()
            w = t.value if t.type == 'NAME' else None
            if w not in ('fadein', 'fadeout', 'loop', 'noloop', 'volume', 'if_changed'):
                cur.fail("unexpected '%s' (expected fadein, fadeout, loop, noloop, volume or if_changed)"
                         % t.value)
            key = 'loop' if w == 'noloop' else w
            if key in seen:
                cur.fail("'%s' given twice" % w)
            seen.add(key)
            cur.next()
            if w == 'fadein':
                fadein = cur.simple()
            elif w == 'fadeout':
                fadeout = cur.simple()
            elif w == 'volume':
                volume = cur.simple()
            elif w == 'loop':
                loop = True
            elif w == 'noloop':
                loop = False
            else:
                if_changed = True
        return Node(kind, lg.line, channel, files, fadein, fadeout, loop, volume, if_changed)

    def st_queue(self, lg, cur, where, group):
        return self.st_play(lg, cur, where, group, 'RQueue')

    def st_stop(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'stop')
        channel = cur.name('a channel name')
        fadeout = None
        if cur.word('fadeout'):
            fadeout = cur.simple()
        cur.done('stop statement')
        return Node('RStop', lg.line, channel, fadeout)

    def st_voice(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'voice')
        if cur.is_word('sustain') and cur.peek(1) is None:
            cur.next()
            return Node('RVoice', lg.line, None, True)
        return Node('RVoice', lg.line, cur.rest(), False)

    # -- data and style ---------------------------------------------------------

    def st_define(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'define')
        prio = self.priority(cur)
        j = cur.until(lambda t: t.type == 'OP' and t.value in ('=', '+=', '|='))
        if j is None:
            cur.fail("expected '=', '+=' or '|=' in define")
        if j == cur.i:
            cur.fail('expected a name to define')
        a, b = cur.toks[cur.i].start, cur.toks[j - 1].end
        line, col = cur.lg.pos(a)
        name = re.sub(r'\s+', '', cur.text(a, b))
        target = P.target(cur.text(a, b), line, col)
        if target.kind not in ('Name', 'Attribute', 'Subscript'):
            cur.fail('define needs a name, an attribute or a subscript')
        op = cur.toks[j].value
        cur.i = j + 1
        value = cur.rest()
        return Node('RDefine', lg.line, name, target, op, value, prio)

    def st_default(self, lg, cur, where, group):
        cur.next()
        self.no_block(lg, 'default')
        prio = self.priority(cur)
        name = cur.dotted('a variable name')
        if not cur.is_op('='):
            cur.fail("expected '=' after the name in default")
        cur.next()
        return Node('RDefault', lg.line, name, cur.rest(), prio)

    def prop_items(self, cur, check=None, flags=(), stop=()):
        """NAME VALUE pairs to the end of the line: [(name, node, line)]."""
        items = []
        while not cur.at_end():
            t = cur.peek()
            if t.type != 'NAME' or t.value in stop:
                return items
            cur.next()
            if check is not None:
                check(t, cur)
            if t.value in flags and (cur.at_end() or cur.peek().type == 'NAME'):
                items.append((t.value, Node('Constant', cur.lg.line, True)) + cur.lg.pos(t.start))
                continue
            if cur.at_end():
                cur.fail("property '%s' needs a value" % t.value, t)
            items.append((t.value, cur.simple()) + cur.lg.pos(t.start))
        return items

    def props(self, items, line):
        if not items:
            return None
        seen = set()
        for name, _, ln, col in items:
            if name in seen:
                raise StoryError(ln, col, "property '%s' given twice" % name)
            seen.add(name)
        return P.props([(n, v, ln) for n, v, ln, _ in items], line)

    def st_style(self, lg, cur, where, group):
        cur.next()
        name = cur.name('a style name')
        parent = take = variant = None
        clear = False
        while not cur.at_end():
            if cur.word('is'):
                parent = cur.name('a parent style')
            elif cur.word('clear'):
                clear = True
            elif cur.word('take'):
                take = cur.name('a style name')
            elif cur.word('variant'):
                variant = cur.simple()
            else:
                break
        items = self.line_props(cur)
        if lg.colon:
            self.need_block(lg, cur, 'style')
            items += self.prop_lines(lg.children, 'style')
        return Node('RStyle', lg.line, name, parent, self.props(items, lg.line), clear, take, variant)

    def line_props(self, cur, **kw):
        items = self.prop_items(cur, **kw)
        t = cur.peek()
        if t is not None:
            cur.fail("expected a property name, found '%s'" % t.value)
        return items

    def prop_lines(self, lines, what, **kw):
        out = []

        def handler(lg, cur, group):
            self.no_block(lg, 'property')
            out.extend(self.line_props(cur, **kw))
        self.each(lines, handler)
        return out

    # -- ATL --------------------------------------------------------------------

    def atl_block(self, lines, line):
        stmts = []

        def handler(lg, cur, group):
            return self.atl_stmt(lg, cur, stmts)
        for n in self.each(lines, handler):
            stmts.append(n)
        # merge consecutive parallel / choice blocks
        out = []
        for n in stmts:
            if n.kind == 'AParallel' and out and out[-1].kind == 'AParallel' and out[-1] is not n:
                out[-1].fields[0].extend(n.fields[0])
            elif n.kind == 'AChoice' and out and out[-1].kind == 'AChoice':
                out[-1].fields[0].extend(n.fields[0])
                out[-1].fields[1].extend(n.fields[1])
            else:
                out.append(n)
        return Node('ABlock', line, out)

    def atl_prop_check(self, t, cur):
        if t.value not in ATL_PROPS:
            cur.fail("unknown transform property '%s'%s" % (t.value, suggest(t.value, sorted(ATL_PROPS))), t)

    def atl_props(self, cur):
        """Properties (and a revolution word) to the end of the line."""
        items = []
        rev = None
        while not cur.at_end():
            t = cur.peek()
            if t.type == 'NAME' and t.value in REVOLUTIONS:
                cur.next()
                rev = t.value
                continue
            if t.type != 'NAME':
                cur.fail("expected a transform property, found '%s'" % t.value)
            cur.next()
            self.atl_prop_check(t, cur)
            if cur.at_end():
                cur.fail("property '%s' needs a value" % t.value, t)
            items.append((t.value, cur.simple()) + cur.lg.pos(t.start))
        return items, rev

    def atl_stmt(self, lg, cur, stmts):
        t = lg.toks[0]
        line = lg.line
        w = t.value if t.type == 'NAME' else None
        if w in ATL_KW:
            cur.next()
            if w in ('block', 'parallel', 'choice') or (w == 'contains' and lg.colon) or w == 'on':
                events = weight = None
                if w == 'choice' and not cur.at_end():
                    weight = cur.simple()
                if w == 'on':
                    events = [cur.name('an event name')]
                    while cur.is_op(','):
                        cur.next()
                        events.append(cur.name('an event name'))
                cur.done("'%s'" % w)
                self.need_block(lg, cur, w)
                block = self.atl_block(lg.children, line)
                if w == 'block':
                    return block
                if w == 'parallel':
                    return Node('AParallel', line, [block])
                if w == 'choice':
                    return Node('AChoice', line, [weight], [block])
                if w == 'on':
                    return Node('AOn', line, events, block)
                return Node('AContains', line, None, block)
            self.no_block(lg, w)
            if w == 'pause':
                return Node('APause', line, cur.rest())
            if w == 'time':
                return Node('ATime', line, cur.rest())
            if w == 'repeat':
                return Node('ARepeat', line, None if cur.at_end() else cur.rest())
            if w == 'event':
                name = cur.name('an event name')
                cur.done('event statement')
                return Node('AEvent', line, name)
            if w == 'function':
                return Node('AFunction', line, cur.rest())
            return Node('AContains', line, cur.rest(), None)
        if w in WARPERS:
            cur.next()
            if cur.at_end():
                cur.fail("expected a duration after '%s'" % w)
            dur = cur.simple()
            items, rev = self.atl_props(cur)
            if lg.colon:
                self.need_block(lg, cur, w)
                for sub in lg.children:
                    c2 = Cur(sub)
                    try:
                        self.no_block(sub, 'property')
                        more, r2 = self.atl_props(c2)
                        items += more
                        rev = r2 or rev
                    except StoryError as e:
                        self.err(e)
            return Node('AInterp', line, w, dur, self.props(items, line), rev)
        if w in ATL_PROPS or w in REVOLUTIONS:
            self.no_block(lg, w)
            items, rev = self.atl_props(cur)
            return Node('AInterp', line, None, None, self.props(items, line), rev)
        self.no_block(lg, 'expression')
        if t.type == 'NUMBER' and len(lg.toks) == 1:
            return Node('APause', line, cur.simple())
        a, b = cur.simple_span()
        if not cur.at_end():
            if t.type == 'NAME' and cur.i == 1:
                self.atl_prop_check(t, cur)
            cur.fail("unexpected '%s' in a transform block" % cur.peek().value)
        return Node('AChild', line, cur.expr((a, b)))

    # -- layered images -----------------------------------------------------------

    def st_layeredimage(self, lg, cur, where, group):
        cur.next()
        name = self.image_words(cur, ())
        if not name:
            cur.fail('expected an image name')
        cur.done('layeredimage statement')
        self.need_block(lg, cur, 'layeredimage')

        def handler(lg2, c2, grp):
            return self.layer_stmt(lg2, c2, grp)
        body = self.each(lg.children, handler, (('if',), ('elif', 'else')))
        return Node('RLayeredImage', lg.line, name, body)

    def layer_props(self, cur, flags=()):
        items = self.line_props(cur, flags=flags)
        return self.props(items, cur.lg.line)

    def layer_stmt(self, lg, cur, group):
        t = lg.toks[0]
        w = t.value if t.type == 'NAME' else None
        if w == 'always':
            cur.next()
            self.no_block(lg, 'always')
            return self.layer_always(lg, cur)
        if w == 'group':
            cur.next()
            name = cur.name('a group name')
            props = self.layer_props(cur, LAYER_FLAGS)
            attrs = []
            if lg.colon:
                self.need_block(lg, cur, 'group')

                def handler(lg2, c2, grp):
                    if not c2.is_word('attribute'):
                        c2.fail("a group holds only 'attribute' lines")
                    return self.layer_attr(lg2, c2)
                attrs = self.each(lg.children, handler)
            return Node('LGroup', lg.line, name, props, attrs)
        if w == 'attribute':
            return self.layer_attr(lg, cur)
        if w == 'if':
            def body(children):
                stmts = [c for c in children if c.toks]
                if len(stmts) != 1:
                    ln = children[1] if len(children) > 1 else None
                    raise StoryError(ln.line if ln else lg.line, 1,
                                     'each branch of a layered-image if holds exactly one image line')
                c2 = Cur(stmts[0])
                c2.word('always')
                self.no_block(stmts[0], 'image')
                return self.layer_always(stmts[0], c2)
            return Node('LIf', lg.line, self.branches(group, body))
        if w is None:
            cur.fail("expected 'always', 'group', 'attribute', 'if' or a property")
        self.no_block(lg, w)
        return Node('LProps', lg.line, self.layer_props(cur))

    def layer_always(self, lg, cur):
        image = cur.simple()
        return Node('LAlways', lg.line, image, self.layer_props(cur))

    def layer_attr(self, lg, cur):
        cur.next()
        self.no_block(lg, 'attribute')
        name = cur.name('an attribute name')
        default = cur.word('default')
        image = None
        t = cur.peek()
        if t is not None and t.type != 'NAME':
            image = cur.simple()
        return Node('LAttr', lg.line, name, image, default, self.layer_props(cur))

    # -- screens ------------------------------------------------------------------

    def st_screen(self, lg, cur, where, group):
        cur.next()
        name = cur.name('a screen name')
        params = cur.params() if cur.is_op('(') else None
        cur.done('screen statement')
        self.need_block(lg, cur, 'screen')
        items = []
        body = self.screen_block(lg.children, items)
        for pname, _, ln, col in items:
            if pname not in SCREEN_PROPS:
                self.err(StoryError(ln, col, "unknown screen property '%s'%s" % (
                    pname, suggest(pname, list(SCREEN_PROPS) + list(DISPLAYABLES) + list(SCREEN_KW)))))
        return Node('RScreen', lg.line, name, params, self.props(items, lg.line), body)

    def screen_block(self, lines, items):
        """items: where property lines go, or None when they are not allowed."""
        def handler(lg, cur, group):
            try:
                return self.screen_stmt(lg, cur, group, items)
            except _Quiet:
                return None
        return self.each(lines, handler, (('if', 'showif'), ('elif', 'else')))

    def screen_stmt(self, lg, cur, group, items):
        t = lg.toks[0]
        line = lg.line
        if t.type == 'OP' and t.value == '$':
            cur.next()
            return self.dollar(lg, cur, 'SPython')
        if t.type != 'NAME':
            cur.fail("unknown screen statement starting with '%s'" % t.value)
        w = t.value
        if w == 'python':
            cur.next()
            if lg.raw is None:
                self.need_block(lg, cur, 'python')
            code, hide, store = self.python_header(lg, cur)
            if hide or store:
                cur.fail("a screen's python block takes no 'hide' or 'in'", t)
            return Node('SPython', line, code)
        if w == 'default':
            cur.next()
            self.no_block(lg, 'default')
            name = cur.name('a variable name')
            if not cur.is_op('='):
                cur.fail("expected '=' after the name in default")
            cur.next()
            return Node('SDefault', line, name, cur.rest())
        if w in ('if', 'showif'):
            kind = 'SIf' if w == 'if' else 'SShowIf'
            return Node(kind, line, self.branches(group, lambda ch: self.screen_block(ch, None)))
        if w == 'for':
            cur.next()
            self.need_block(lg, cur, 'for')
            j = cur.until(lambda x: x.type == 'NAME' and x.value in ('in', 'index'))
            if j is None or j == cur.i:
                cur.fail("expected 'for TARGET in EXPR:'")
            a, b = cur.toks[cur.i].start, cur.toks[j - 1].end
            ln, col = lg.pos(a)
            target = P.target(cur.text(a, b), ln, col)
            cur.i = j
            index = None
            if cur.word('index'):
                k = cur.until(lambda x: x.type == 'NAME' and x.value == 'in')
                if k is None or k == cur.i:
                    cur.fail("expected 'index EXPR in EXPR'")
                index = cur.expr((cur.toks[cur.i].start, cur.toks[k - 1].end))
                cur.i = k
            cur.next()
            it = cur.rest()
            return Node('SFor', line, target, it, self.screen_block(lg.children, None), index)
        if w == 'use':
            cur.next()
            name = expr = args = ident = None
            if cur.word('expression'):
                expr = cur.simple()
                if cur.word('pass'):
                    args = cur.args()
            else:
                name = cur.name('a screen name')
                if cur.is_op('('):
                    args = cur.args()
            if cur.word('id'):
                ident = cur.simple()
            cur.done('use statement')
            block = None
            if lg.colon:
                self.need_block(lg, cur, 'use')
                block = self.screen_block(lg.children, None)
            return Node('SUse', line, name, expr, args, ident, block)
        if w == 'transclude':
            cur.next()
            self.no_block(lg, 'transclude')
            cur.done('transclude')
            return Node('STransclude', line)
        if w in DISPLAYABLES:
            return self.displayable(lg, cur, w)
        if lg.colon:
            cur.fail("unknown displayable '%s'%s" % (w, suggest(w, list(DISPLAYABLES))))
        if items is None:
            if len(lg.toks) == 1 or (len(lg.toks) > 1 and lg.toks[1].type == 'NAME'
                                     and lg.toks[1].value not in BINWORDS):
                cur.fail("unknown screen statement '%s'%s" % (w, suggest(w, list(DISPLAYABLES) +
                                                                       list(SCREEN_KW))))
            cur.fail("property lines are only allowed directly inside a screen or a displayable")
        items.extend(self.line_props(cur))
        return None

    def displayable(self, lg, cur, kind):
        line = lg.line
        cur.next()
        pos = []
        for _ in range(DISPLAYABLES[kind]):
            t = cur.peek()
            if t is None:
                cur.fail("'%s' needs %d positional argument%s" % (kind, DISPLAYABLES[kind],
                                                                   '' if DISPLAYABLES[kind] == 1 else 's'))
            if kind in TEXT_DISPLAYABLES and t.type == 'STRING' and \
                    (cur.peek(1) is None or cur.peek(1).type == 'NAME'):
                tok, raw = cur.string()
                v = self.text_value(raw, tok, cur)
                pos.append(v if isinstance(v, Node) else Node('Constant', line, v))
            else:
                pos.append(cur.simple())
        items = self.line_props(cur)
        children = []
        if lg.colon:
            self.need_block(lg, cur, kind)
            children = self.screen_block(lg.children, items)
        args = P.positional(pos, line) if pos else None
        return Node('SDisp', line, kind, args, self.props(items, line), children)

    def screen_cmd(self, lg, cur, w):
        self.no_block(lg, w + ' screen')
        kind = {'show': 'RShowScreen', 'call': 'RCallScreen', 'hide': 'RHideScreen'}[w]
        name = expr = args = tag = layer = zorder = None
        if cur.word('expression'):
            expr = cur.simple()
            if w != 'hide' and cur.word('pass'):
                args = cur.args()
        else:
            name = cur.name('a screen name')
            if w != 'hide' and cur.is_op('('):
                args = cur.args()
        allowed = ('onlayer', 'with') if w == 'hide' else ('as', 'onlayer', 'zorder', 'with')
        seen = set()
        with_ = None
        while not cur.at_end():
            t = cur.peek()
            if t.type != 'NAME' or t.value not in allowed:
                cur.fail("unexpected '%s' (expected %s)" % (t.value, ', '.join(allowed)))
            if t.value in seen:
                cur.fail("'%s' given twice" % t.value)
            seen.add(t.value)
            cur.next()
            if t.value == 'as':
                tag = cur.name('a tag')
            elif t.value == 'onlayer':
                layer = cur.name('a layer name')
            elif t.value == 'zorder':
                zorder = cur.simple()
            else:
                with_ = cur.simple()
        return Node(kind, lg.line, name, expr, args, tag, layer, zorder, with_)

    # -- menus --------------------------------------------------------------------

    def st_menu(self, lg, cur, where, group):
        cur.next()
        label = args = None
        if not cur.at_end() and not cur.is_op('('):
            t = cur.peek()
            label, _, _ = self.label_name(cur)
            self.define_label(label, lg.line, cur.pos(t))
        if cur.is_op('('):
            args = cur.args()
        cur.done('menu statement')
        self.need_block(lg, cur, 'menu')
        caption = set_ = None
        items = []
        failed = False
        for sub in lg.children:
            c2 = Cur(sub)
            try:
                if c2.is_word('set') and not sub.colon and len(sub.toks) > 1 and \
                        sub.toks[1].type != 'STRING':
                    c2.next()
                    if set_ is not None:
                        c2.fail("'set' given twice")
                    set_ = c2.rest()
                elif sub.colon:
                    items.append(self.menu_item(sub, c2, where))
                else:
                    if items:
                        c2.fail('the caption of a menu comes before its items')
                    if caption is not None:
                        c2.fail('a menu has only one caption')
                    caption = self.say(sub, c2)
            except _Quiet:
                failed = True
            except StoryError as e:
                self.err(e)
                failed = True
        if not items and failed:
            raise _Quiet()
        if not items:
            raise StoryError(lg.line, lg.indent + 1, 'menu has no items')
        return Node('RMenu', lg.line, label, caption, items, set_, args)

    def menu_item(self, lg, cur, where):
        t = cur.peek()
        if t is None or t.type != 'STRING':
            cur.fail('a menu item starts with its caption (a string)')
        tok, raw = cur.string()
        text = self.text_value(raw, tok, cur)
        args = cond = None
        if cur.is_op('('):
            args = cur.args()
        if cur.word('if'):
            cond = cur.rest()
        cur.done('menu item')
        self.need_block(lg, cur, 'menu item')
        return Node('RMenuItem', lg.line, text, cond, args, self.flow_block(lg.children, where))


class _Quiet(Exception):
    """A statement dropped because of an error already reported."""


def _split_interp(text):
    """(conversion, format spec or None, expression text) of an [...] body."""
    depth = 0
    q = None
    i = 0
    while i < len(text):
        c = text[i]
        if q:
            if c == '\\':
                i += 2
                continue
            if c == q:
                q = None
        elif c in '\'"':
            q = c
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif depth == 0 and c == '!' and i + 1 < len(text) and text[i + 1] in 'rsa' and \
                (i + 2 == len(text) or text[i + 2] == ':'):
            conv = ord(text[i + 1])
            spec = text[i + 3:] if i + 2 < len(text) else None
            return conv, spec, text[:i]
        elif depth == 0 and c == ':':
            return -1, text[i + 1:], text[:i]
        i += 1
    return -1, None, text


def _interp_ast(text, line, col):
    if not text.strip():
        raise StoryError(line, col, "empty '[]' in text (write '[[' for a literal '[')")
    tree = P._parse('(' + text + ')', 'eval', line, col, 1)
    return tree.body


def _lift_depth(root, base):
    """Deepest nesting lift will walk, counted as lift counts it: a Python
    node or statement block is one level (a Code). Returns (depth, line)."""
    best = (0, 0)
    stack = [(root, base, 0)]
    while stack:
        v, d, line = stack.pop()
        if d > best[0]:
            best = (d, line)
        if isinstance(v, Node):
            if v.kind not in _STORY_KINDS:
                continue
            line = v.line or line
            for f in v.fields:
                stack.append((f, d + 1, line))
        elif isinstance(v, list):
            if v and isinstance(v[0], Node) and v[0].kind in _STMT_KINDS:
                continue
            for e in v:
                stack.append((e, d + 1, line))
    return best


def _kind_sets():
    from .bundle import KINDS
    names = [k for k, _ in KINDS]
    stmts = [names[i] for i in list(range(1, 14)) + [15, 16, 17, 21, 23, 49]]
    return frozenset(names[50:111]), frozenset(stmts)


_STORY_KINDS, _STMT_KINDS = _kind_sets()
