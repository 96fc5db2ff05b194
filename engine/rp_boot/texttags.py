"""Text with tags turned into the host's styled runs, plus what the
typewriter needs: where to wait for a click, speed changes, links."""
from rp_boot import host

DEFAULT_FONT = 'DejaVuSans.ttf'
ALL = 0x10FFFF

B_BOLD, B_ITALIC, B_UNDER, B_STRIKE = 1, 2, 4, 8


class Style:
    def __init__(self, font=None, size=28, color=(255, 255, 255, 255), bold=False,
                 italic=False, underline=False, strike=False, kern=0):
        self.font = font
        self.size = size
        self.color = color
        self.bold = bold
        self.italic = italic
        self.underline = underline
        self.strike = strike
        self.kern = kern

    def copy(self, **kw):
        s = Style(self.font, self.size, self.color, self.bold, self.italic,
                  self.underline, self.strike, self.kern)
        for k, v in kw.items():
            setattr(s, k, v)
        return s


class Parsed:
    def __init__(self):
        self.runs = []
        self.length = 0          # characters, counted as the host counts them
        self.waits = []          # (position, seconds or None for a click)
        self.cps = []            # (position, characters per second; 0 = instant)
        self.fast = 0            # show everything before this position at once
        self.no_wait = False     # {nw}: do not wait at the end
        self.links = {}          # link id -> target
        self.plain = ''


def _color(v, base):
    from rp_boot import disp
    c = disp.parse_color(v)
    return c


def _bits(st):
    b = 0
    if st.bold:
        b |= B_BOLD
    if st.italic:
        b |= B_ITALIC
    if st.underline:
        b |= B_UNDER
    if st.strike:
        b |= B_STRIKE
    return b


def tokenize(s):
    """[(kind, value)]: ('text', str), ('tag', name, arg), ('close', name)."""
    out = []
    buf = []
    i = 0
    n = len(s)
    while i < n:
        ch = s[i]
        if ch == '{':
            if i + 1 < n and s[i + 1] == '{':
                buf.append('{')
                i += 2
                continue
            j = s.find('}', i)
            if j < 0:
                raise ValueError('unclosed text tag in %r' % (s,))
            if buf:
                out.append(('text', ''.join(buf), None))
                buf = []
            body = s[i + 1:j]
            if body.startswith('/'):
                out.append(('close', body[1:], None))
            else:
                k = body.find('=')
                if k >= 0:
                    out.append(('tag', body[:k], body[k + 1:]))
                else:
                    out.append(('tag', body, None))
            i = j + 1
            continue
        if ch == '[' and i + 1 < n and s[i + 1] == '[':
            buf.append('[')
            i += 2
            continue
        buf.append(ch)
        i += 1
    if buf:
        out.append(('text', ''.join(buf), None))
    return out


def _emit_text(p, text, st, link):
    font = st.font
    ft = ((font, 0, ALL),) if font else None
    bits = _bits(st)
    parts = text.split('\n')
    first = True
    for part in parts:
        if not first:
            p.runs.append(('nl',))
            p.length += 1
            p.plain += '\n'
        first = False
        if part:
            p.runs.append(('t', part, ft, st.size, bits, st.color, link, st.kern))
            p.length += len(part)
            p.plain += part


def parse(s, style=None):
    if style is None:
        style = Style()
    p = Parsed()
    stack = [(None, style, -1)]
    link_id = 0
    for kind, name, arg in tokenize(s):
        top = stack[-1]
        st = top[1]
        link = top[2]
        if kind == 'text':
            _emit_text(p, name, st, link)
            continue
        if kind == 'close':
            # close the innermost open tag of that name
            for k in range(len(stack) - 1, 0, -1):
                if stack[k][0] == name:
                    del stack[k:]
                    break
            continue
        if name == 'w':
            p.waits.append((p.length, float(arg) if arg else None))
        elif name == 'p':
            p.waits.append((p.length, float(arg) if arg else None))
            p.runs.append(('nl',))
            p.length += 1
            p.plain += '\n'
        elif name == 'nw':
            p.no_wait = True
        elif name == 'fast':
            p.fast = p.length
            p.waits = []
        elif name == 'space':
            p.runs.append(('sp', float(arg or 0)))
        elif name == 'vspace':
            p.runs.append(('vsp', float(arg or 0)))
        elif name == 'cps':
            v = arg or '0'
            if v.startswith('*'):
                v = float(v[1:]) * (p.cps[-1][1] if p.cps else 0)
            p.cps.append((p.length, float(v)))
            stack.append(('cps', st, link))
        elif name in ('b', 'i', 'u', 's', 'plain'):
            if name == 'b':
                ns = st.copy(bold=True)
            elif name == 'i':
                ns = st.copy(italic=True)
            elif name == 'u':
                ns = st.copy(underline=True)
            elif name == 's':
                ns = st.copy(strike=True)
            else:
                ns = st.copy(bold=False, italic=False, underline=False, strike=False)
            stack.append((name, ns, link))
        elif name == 'color':
            stack.append((name, st.copy(color=_color(arg, st.color)), link))
        elif name == 'alpha':
            c = st.color
            a = float(arg)
            stack.append((name, st.copy(color=(c[0], c[1], c[2], int(c[3] * a))), link))
        elif name == 'size':
            if arg.startswith('+'):
                sz = st.size + int(arg[1:])
            elif arg.startswith('-'):
                sz = st.size - int(arg[1:])
            elif arg.startswith('*'):
                sz = int(st.size * float(arg[1:]))
            else:
                sz = int(arg)
            stack.append((name, st.copy(size=max(1, sz)), link))
        elif name == 'font':
            stack.append((name, st.copy(font=arg), link))
        elif name == 'k':
            stack.append((name, st.copy(kern=float(arg)), link))
        elif name == 'a':
            link_id += 1
            p.links[link_id] = arg
            stack.append((name, st.copy(underline=True), link_id))
        else:
            raise ValueError('unknown text tag {%s}' % (name,))
    p.runs = tuple(p.runs)
    return p


def opts(width=0, align=0.0, line_spacing=0, min_width=0, reveal=-1, outlines=(), gradient=None):
    return (width, align, line_spacing, 0, 0, min_width, 0 if width > 0 else 1,
            tuple(outlines), gradient, 0, 0, reveal)


class TextCache:
    """Text entities by (runs, opts), so the same text is laid out once.
    An entity neither asked for nor drawn in the last `keep` frames is
    freed (drawn counts too: a screen that did not change keeps its
    commands without asking again)."""

    def __init__(self, keep=2):
        self.items = {}      # key -> [result, generation]
        self.by_handle = {}  # handle -> the same [result, generation]
        self.gen = 0
        self.keep = keep

    def get(self, runs, o):
        key = (runs, o)
        it = self.items.get(key)
        if it is None:
            it = [host.text(runs, o), self.gen]
            self.items[key] = it
            self.by_handle[it[0][0]] = it
        else:
            it[1] = self.gen
        return it[0]

    def drawn(self, cmds):
        g = self.gen
        bh = self.by_handle
        for c in cmds:
            if c[0] == 'text':
                it = bh.get(c[1])
                if it is not None:
                    it[1] = g

    def sweep(self):
        self.gen += 1
        old = self.gen - self.keep
        dead = [k for k, it in self.items.items() if it[1] < old]
        for k in dead:
            h = self.items.pop(k)[0][0]
            self.by_handle.pop(h, None)
            host.free_text(h)

    def clear(self):
        for it in self.items.values():
            host.free_text(it[0][0])
        self.items = {}
        self.by_handle = {}


cache = TextCache()


def text_render(runs, o):
    """(w, h, cmds, links) of laid-out text, from the cache."""
    hd, w, h, links = cache.get(runs, o)
    cmd = ('text', hd, 0, 0, w, h, w / 2.0, h / 2.0, w, h, 0, 1.0, None, None)
    return (w, h, (cmd,), links)
