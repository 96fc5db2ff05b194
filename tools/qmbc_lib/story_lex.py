"""Story files: logical lines, tokens and the indentation tree."""

import re

OPS3 = ('**=', '//=', '>>=', '<<=', '...')
OPS2 = ('**', '//', '==', '!=', '<=', '>=', '<<', '>>', '->', '+=', '-=', '*=', '/=',
        '%=', '&=', '|=', '^=', '@=', ':=')
OPS1 = '+-*/%@&|^~<>()[]{},:.;=!$'
OPEN = {'(': ')', '[': ']', '{': '}'}
CLOSE = {')': '(', ']': '[', '}': '{'}

_NUMBER = re.compile(r'(0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+|'
                     r'(\d[\d_]*)?\.?\d[\d_]*([eE][+-]?\d+)?[jJ]?|\d[\d_]*\.)')
_PREFIXES = ('r', 'u', 'b', 'f', 'rb', 'br', 'fr', 'rf')


MAX_LEVELS = 100     # blocks inside blocks; deeper is refused


class StoryError(Exception):
    def __init__(self, line, col, msg):
        Exception.__init__(self, msg)
        self.line, self.col, self.msg = line, col, msg


class Tok:
    __slots__ = ('type', 'value', 'start', 'end', 'match')

    def __init__(self, type_, value, start, end):
        self.type, self.value, self.start, self.end = type_, value, start, end
        self.match = None           # index of the matching bracket

    def is_(self, type_, value=None):
        return self.type == type_ and (value is None or self.value == value)

    def __repr__(self):
        return '%s(%r)' % (self.type, self.value)


class Logical:
    """One logical line: the joined physical lines (from column 0 of the
    first), its tokens, and a mapping from text offsets to (line, col)."""

    def __init__(self, line, indent, text, starts):
        self.line = line            # first physical line, 1-based
        self.indent = indent
        self.text = text
        self.starts = starts        # offsets where each physical line starts
        self.toks = []
        self.children = None        # list of Logical when the line opens a block
        self.raw = None             # (first line, list of raw lines) for Python blocks
        self.colon = False
        self.orphan = False         # a block followed without a ':' (reported)
        self.bad = False            # could not be read (reported); no tokens

    def pos(self, off):
        """(line, 1-based column) of a text offset."""
        i = 0
        while i + 1 < len(self.starts) and self.starts[i + 1] <= off:
            i += 1
        return self.line + i, off - self.starts[i] + 1

    def first(self):
        return self.toks[0] if self.toks else None

    def __repr__(self):
        return 'Logical(%d: %r)' % (self.line, self.text)


def tokenize(lg, errors):
    """Fills lg.toks; returns the bracket depth at the end (0 when complete)
    together with the open brackets."""
    text = lg.text
    toks = []
    stack = []
    i = lg.indent
    n = len(text)
    while i < n:
        c = text[i]
        if c in ' \t\r\f':
            i += 1
            continue
        if c == '\n':
            i += 1
            continue
        if c == '\\' and i + 1 < n and text[i + 1] == '\n':
            i += 2
            continue
        if c == '#':
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        j = i
        if c.isidentifier():
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == '_' or ('a' + text[j]).isidentifier()):
                j += 1
            if not (j < n and text[j] in '\'"' and text[i:j].lower() in _PREFIXES):
                toks.append(Tok('NAME', text[i:j], i, j))
                i = j
                continue
        if j < n and text[j] in '\'"':
            q = text[j]
            if text.startswith(q * 3, j):
                raise StoryError(*lg.pos(i), msg='triple-quoted strings are only allowed in Python blocks')
            j += 1
            while True:
                if j >= n or text[j] == '\n':
                    raise StoryError(*lg.pos(i), msg='unterminated string')
                if text[j] == '\\':
                    j += 2
                    continue
                if text[j] == q:
                    j += 1
                    break
                j += 1
            toks.append(Tok('STRING', text[i:j], i, j))
            i = j
            continue
        if c.isdigit() or (c == '.' and i + 1 < n and text[i + 1].isdigit()):
            m = _NUMBER.match(text, i)
            j = m.end() if m and m.end() > i else i + 1
            toks.append(Tok('NUMBER', text[i:j], i, j))
            i = j
            continue
        for op in OPS3 + OPS2:
            if text.startswith(op, i):
                toks.append(Tok('OP', op, i, i + len(op)))
                i += len(op)
                break
        else:
            if c in OPS1:
                t = Tok('OP', c, i, i + 1)
                if c in OPEN:
                    stack.append(len(toks))
                elif c in CLOSE:
                    if not stack or toks[stack[-1]].value != CLOSE[c]:
                        raise StoryError(*lg.pos(i), msg="unmatched '%s'" % c)
                    o = stack.pop()
                    toks[o].match = len(toks)
                    t.match = o
                toks.append(t)
                i += 1
            else:
                raise StoryError(*lg.pos(i), msg='invalid character %r' % c)
    lg.toks = toks
    return [toks[k] for k in stack]


def _indent_of(s, lineno, errors):
    i = 0
    while i < len(s) and s[i] in ' \t':
        if s[i] == '\t':
            errors.append(StoryError(lineno, i + 1, 'tab in indentation (use spaces)'))
            return None
        i += 1
    return i


def _blank(s):
    t = s.strip()
    return not t or t.startswith('#')


def _raw_header(toks):
    """True for `python ...:` and `init [N] python ...:` lines."""
    if len(toks) < 2 or not toks[-1].is_('OP', ':'):
        return False
    if toks[0].is_('NAME', 'python'):
        return True
    if toks[0].is_('NAME', 'init'):
        return any(t.is_('NAME', 'python') for t in toks[1:4])
    return False


class Reader:
    """Builds the indentation tree of a story file. Errors are collected;
    a bad line is dropped with what hangs below it."""

    def __init__(self, source, errors):
        self.lines = source.split('\n')
        self.i = 0
        self.errors = errors
        self.peeked = None

    def _read(self):
        while self.i < len(self.lines):
            s = self.lines[self.i]
            lineno = self.i + 1
            self.i += 1
            if _blank(s):
                continue
            ind = _indent_of(s, lineno, self.errors)
            if ind is None:
                lg = Logical(lineno, len(s) - len(s.lstrip(' \t')), s, [0])
                lg.bad = True
                return lg
            text, starts = s, [0]
            while True:
                lg = Logical(lineno, ind, text, starts)
                try:
                    open_ = tokenize(lg, self.errors)
                except StoryError as e:
                    self.errors.append(e)
                    lg.toks = []
                    lg.bad = True
                    break
                cont = text.endswith('\\')
                if not open_ and not cont:
                    break
                if self.i >= len(self.lines):
                    t = open_[-1] if open_ else None
                    if t is not None:
                        self.errors.append(StoryError(*lg.pos(t.start), msg="'%s' was never closed" % t.value))
                    else:
                        self.errors.append(StoryError(lineno, len(s), 'line continuation at end of file'))
                    lg.toks = []
                    lg.bad = True
                    break
                starts = starts + [len(text) + 1]
                text = text + '\n' + self.lines[self.i]
                self.i += 1
            if lg.bad:
                return lg
            if lg.toks and lg.toks[-1].is_('OP', ':'):
                lg.colon = True
            if _raw_header(lg.toks):
                lg.raw = self._raw_block(ind)
            return lg
        return None

    def _raw_block(self, ind):
        first = self.i + 1
        out = []
        while self.i < len(self.lines):
            s = self.lines[self.i]
            if s.strip():
                k = len(s) - len(s.lstrip(' \t'))
                if k <= ind:
                    break
            out.append(s)
            self.i += 1
        while out and not out[-1].strip():
            out.pop()
        return first, out

    def peek(self):
        if self.peeked is None:
            self.peeked = self._read() or False
        return self.peeked or None

    def take(self):
        lg = self.peek()
        self.peeked = None
        return lg

    def tree(self):
        """The top-level lines; each block-opening line gets .children."""
        top = []
        first = self.peek()
        if first is not None and first.indent != 0:
            self.errors.append(StoryError(first.line, 1, 'unexpected indent'))
        self._block(top, first.indent if first else 0, [-1])
        while self.peek() is not None:
            lg = self.take()
            self.errors.append(StoryError(lg.line, 1, 'unindent does not match any outer indentation level'))
        return top

    def _block(self, out, ind, outer):
        while True:
            lg = self.peek()
            if lg is None or lg.indent < ind:
                if lg is not None and lg.indent not in outer:
                    # stray dedent: report it and read the line at this level
                    self.errors.append(StoryError(lg.line, 1, 'unindent does not match any outer '
                                                  'indentation level'))
                    lg.indent = ind
                    continue
                return
            self.take()
            if lg.indent > ind and lg.bad:
                continue
            if lg.indent > ind:
                self.errors.append(StoryError(lg.line, 1, 'unexpected indent'))
                self._skip_deeper(ind)
                continue
            out.append(lg)
            if lg.raw is not None:
                continue
            if lg.bad:
                # whatever hangs below an unreadable line goes with it
                self._skip_deeper(ind)
                continue
            nxt = self.peek()
            if lg.colon and nxt is not None and nxt.indent > ind and len(outer) >= MAX_LEVELS:
                self.errors.append(StoryError(nxt.line, 1, 'too many levels of indentation (at most %d)'
                                              % MAX_LEVELS))
                lg.children = []
                lg.orphan = True
                self._skip_deeper(ind)
                continue
            if lg.colon:
                if nxt is None or nxt.indent <= ind:
                    self.errors.append(StoryError(lg.line, lg.pos(lg.toks[-1].start)[1],
                                                  "expected an indented block after ':'"))
                    lg.children = []
                    continue
                lg.children = []
                self._block(lg.children, nxt.indent, outer + [ind])
            elif nxt is not None and nxt.indent > ind and not nxt.bad:
                self.errors.append(StoryError(nxt.line, 1, "unexpected indent (the line above does "
                                              "not end with ':')"))
                lg.orphan = True
                self._skip_deeper(ind)

    def _skip_deeper(self, ind):
        while True:
            lg = self.peek()
            if lg is None or lg.indent <= ind:
                return
            self.take()
