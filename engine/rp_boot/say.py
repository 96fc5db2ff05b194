"""Characters and the dialogue window: the speaker's name, the line with
its typewriter reveal, waits inside the line, auto-forward, and NVL pages."""
from rp_boot import host
from rp_boot import disp
from rp_boot import texttags
from rp_boot import keys
from rp_boot import ui

NOTHING = ui.NOTHING


class Prefs:
    def __init__(self):
        self.text_cps = 40.0        # 0 shows a line at once
        self.auto_delay = 1.5       # seconds after a line is complete
        self.auto_forward = False
        self.text_size = 28
        self.skip_unseen = False
        self.music_volume = 1.0
        self.sound_volume = 1.0
        self.voice_volume = 1.0
        self.fullscreen = False


prefs = Prefs()

ADV_WINDOW = {'y': 530, 'h': 190, 'color': (8, 8, 24, 200), 'name_x': 200, 'name_y': 540,
              'text_x': 220, 'text_y': 585, 'text_w': 840}


class Character:
    def __init__(self, name=None, kind=None, **props):
        base = {}
        if kind is not None:
            base = dict(kind.props)
            if name is None:
                name = kind.name
        base.update(props)
        if 'color' in base and 'who_color' not in base:
            base['who_color'] = base['color']
        self.name = name
        self.props = base
        self.mode = base.get('mode', 'adv')

    def __call__(self, what, interact=True, **kw):
        say(self, what, interact=interact)

    def __repr__(self):
        return 'Character(%r)' % (self.name,)


def interpolate(text, ns):
    """[name], [name.attr] and [name[key]] replaced by values from ns."""
    if '[' not in text:
        return text
    out = []
    i = 0
    n = len(text)
    while i < n:
        ch = text[i]
        if ch == '[':
            if i + 1 < n and text[i + 1] == '[':
                out.append('[[')
                i += 2
                continue
            j = text.find(']', i)
            if j < 0:
                out.append(text[i:])
                break
            # a subscript's own brackets
            while text.count('[', i, j + 1) > text.count(']', i, j + 1) and j + 1 < n:
                k = text.find(']', j + 1)
                if k < 0:
                    break
                j = k
            out.append(str(_lookup(text[i + 1:j], ns)).replace('{', '{{').replace('[', '[['))
            i = j + 1
            continue
        out.append(ch)
        i += 1
    return ''.join(out)


def _lookup(expr, ns):
    conv = None
    if '!' in expr:
        expr, conv = expr.split('!', 1)
    parts = []
    cur = ''
    i = 0
    while i < len(expr):
        c = expr[i]
        if c == '.':
            parts.append(('a', cur)) if cur else None
            cur = ''
        elif c == '[':
            if cur:
                parts.append(('a', cur))
                cur = ''
            j = expr.find(']', i)
            key = expr[i + 1:j].strip()
            if key[:1] in ('"', "'"):
                key = key[1:-1]
            else:
                try:
                    key = int(key)
                except ValueError:
                    key = _lookup(key, ns)
            parts.append(('i', key))
            i = j
        else:
            cur += c
        i += 1
    if cur:
        parts.append(('a', cur))
    if not parts or parts[0][0] != 'a':
        raise ValueError('bad interpolation [%s]' % (expr,))
    name = parts[0][1].strip()
    if name not in ns:
        raise NameError("name '%s' is not defined" % (name,))
    v = ns[name]
    for kind, key in parts[1:]:
        v = getattr(v, key) if kind == 'a' else v[key]
    v = str(v)
    if conv == 'u':
        v = v.upper()
    elif conv == 'l':
        v = v.lower()
    elif conv == 'c':
        v = v[:1].upper() + v[1:]
    return v


def styled(style, props, prefix, size, color, bold=False):
    """A text style from a style of the screens, under a character's own
    properties (what_size, who_color, ...)."""
    from rp_boot import screens
    g = screens.style_get
    c = props.get(prefix + 'color', props.get('color') if prefix == 'who_' else None)
    if c is None:
        c = g(style, 'color', None, color)
    return texttags.Style(
        font=props.get(prefix + 'font', g(style, 'font', None, None)),
        size=int(props.get(prefix + 'size', g(style, 'size', None, size) if prefix == 'who_' else size)),
        color=disp.parse_color(c),
        bold=bool(props.get(prefix + 'bold', g(style, 'bold', None, bold))),
        italic=bool(props.get(prefix + 'italic', g(style, 'italic', None, False))))


def effects(style):
    from rp_boot import screens
    o = screens.style_get(style, 'outlines', None, None)
    if not o:
        return ()
    return tuple([(e[0], disp.parse_color(e[1]), e[2] if len(e) > 2 else 0, e[3] if len(e) > 3 else 0)
                  for e in o if len(e) >= 2])


class Line:
    """One line being shown: parsed text and its reveal state."""

    def __init__(self, who, what, who_props, mode):
        self.who = who
        self.mode = mode
        st = styled('say_dialogue', who_props, 'what_', prefs.text_size, '#ffffff')
        self.p = texttags.parse(what, st)
        self.who_runs = None
        if who:
            wst = styled('say_label', who_props, 'who_', 30, '#ffe0a0', bold=True)
            self.who_runs = texttags.parse(who, wst).runs
        self.seg = 0
        self.seg_start = host.ticks()
        self.base = self.p.fast
        self.shown_upto = self.base
        self.done_at = None        # ms when the current segment was complete
        self.cps = prefs.text_cps
        self.links = ()

    def target(self):
        if self.seg < len(self.p.waits):
            return self.p.waits[self.seg][0]
        return self.p.length

    def cps_at(self, pos):
        c = self.cps
        for at, v in self.p.cps:
            if at <= pos:
                c = v
        return c

    def update(self, now):
        """Advances the reveal; True when it changed."""
        tgt = self.target()
        if self.shown_upto >= tgt:
            if self.done_at is None:
                self.done_at = now
            return False
        c = self.cps_at(self.shown_upto)
        if c <= 0 or ui.S.skipping:
            n = tgt
        else:
            n = self.base + int((now - self.seg_start) / 1000.0 * c)
            if n > tgt:
                n = tgt
        if n != self.shown_upto:
            self.shown_upto = n
            if n >= tgt:
                self.done_at = now
            return True
        return False

    def complete(self):
        return self.shown_upto >= self.target()

    def finish_segment(self):
        self.shown_upto = self.target()
        self.done_at = host.ticks()

    def next_segment(self):
        """After a click at a complete segment: True if the line is over."""
        if self.seg >= len(self.p.waits):
            return True
        self.seg += 1
        self.base = self.shown_upto
        self.seg_start = host.ticks()
        self.done_at = None
        return False

    def reveal(self):
        return -1 if self.shown_upto >= self.p.length else self.shown_upto


class Window:
    """The drawer behind ui.S.say."""

    def __init__(self):
        self.line = None
        self.shown = False          # 'window show': stays up between lines
        self.nvl = []               # finished NVL lines on the page
        self.nvl_mode = False
        self.last_line = None

    def render(self, now):
        ln = self.line
        cmds = []
        focus = []
        anim = False
        if ln is not None:
            ln.update(now)
            anim = not ln.complete()
        if self.nvl_mode or (ln is not None and ln.mode == 'nvl'):
            return self.render_nvl(ln), focus, anim
        if ln is None and not self.shown:
            return cmds, focus, False
        W = ADV_WINDOW
        from rp_boot import screens
        wh = screens.style_get('say_window', 'ysize', None, W['h'])
        wy = host.H - wh
        bg = screens.style_get('say_window', 'background', None, None)
        if bg is None:
            cmds.append(('fill', host.W / 2.0, wy + wh / 2.0, host.W, wh, 0, 1.0, W['color'], None))
        else:
            cmds.extend(disp.offset(screens._bg_cmds(bg, host.W, wh, None), 0, wy))
        if ln is not None:
            if ln.who_runs:
                o = texttags.opts(outlines=effects('say_label'))
                w, h, c, l = texttags.text_render(ln.who_runs, o)
                nb = screens.style_get('namebox', 'background', None, None)
                nx = W['name_x']
                ny = wy + W['name_y'] - W['y']
                if nb is not None:
                    pad = (18, 6)
                    cmds.extend(disp.offset(screens._bg_cmds(nb, w + 2 * pad[0], h + 2 * pad[1], None),
                                            nx - pad[0], ny - pad[1]))
                cmds.extend(disp.offset(c, nx, ny))
            ty = wy + W['text_y'] - W['y']
            o = texttags.opts(W['text_w'], reveal=ln.reveal(), outlines=effects('say_dialogue'))
            w, h, c, links = texttags.text_render(ln.p.runs, o)
            cmds.extend(disp.offset(c, W['text_x'], ty))
            ln.links = [(l[0], l[1] + W['text_x'], l[2] + ty, l[3], l[4]) for l in links]
            if ln.complete() and not ln.p.no_wait:
                # a small marker says: click to continue (it stays still,
                # so a waiting game draws nothing)
                cmds.append(('fill', W['text_x'] + W['text_w'] + 20, host.H - 30, 12, 12,
                             45, 1.0, (255, 255, 255, 255), None))
        return cmds, focus, anim

    def render_nvl(self, ln):
        cmds = [('fill', host.W / 2.0, host.H / 2.0, host.W, host.H, 0, 1.0, (0, 0, 16, 190), None)]
        y = 40
        entries = list(self.nvl)
        if ln is not None and ln.mode == 'nvl':
            entries.append(ln)
        for e in entries:
            x = 120
            if e.who_runs:
                w, h, c, l = texttags.text_render(e.who_runs, texttags.opts())
                cmds.extend(disp.offset(c, x, y))
                x = 340
            rv = e.reveal() if e is ln else -1
            w, h, c, l = texttags.text_render(e.p.runs, texttags.opts(820, reveal=rv))
            cmds.extend(disp.offset(c, x, y))
            y += max(h, 34) + 14
        return cmds

    def clear_nvl(self):
        self.nvl = []
        ui.need_redraw()


window = Window()


class SayHandler(ui.Handler):
    hideable = True

    def __init__(self, line):
        self.line = line

    def advance(self):
        ln = self.line
        if not ln.complete():
            ln.finish_segment()
            ui.need_redraw()
            return NOTHING
        if ln.next_segment():
            return True
        ui.need_redraw()
        return NOTHING

    def on_event(self, ev):
        k = ev[0]
        if k == 'mousedown' and ev[3] == 1:
            for lid, x, y, w, h in self.line.links:
                if x <= ev[1] < x + w and y <= ev[2] < y + h:
                    return follow_link(self.line.p.links.get(lid))
            return self.advance()
        if k == 'mousedown' and ev[3] == 3:
            return game_menu()
        if k == 'keydown':
            if keys.is_confirm(ev[1]):
                return self.advance()
            if ev[1] == keys.ESCAPE:
                return game_menu()
        return NOTHING

    def tick(self, now):
        ln = self.line
        if ln.update(now):
            ui.need_redraw()
        if ln.complete():
            if ln.p.no_wait and ln.seg >= len(ln.p.waits):
                return True
            if ui.S.skipping:
                from rp_boot import story
                if story.G.line_seen or prefs.skip_unseen:
                    return self.advance()
                ui.S.skipping = False
                ui.S.skip_toggle = False
            w = ln.p.waits[ln.seg][1] if ln.seg < len(ln.p.waits) else None
            if w is not None and ln.done_at is not None and now - ln.done_at >= w * 1000:
                return self.advance()
            if prefs.auto_forward and ln.done_at is not None and now - ln.done_at >= self.auto_ms():
                # a voiced line waits for its voice
                if host.audio('playing', 'voice') is None:
                    return self.advance()
        return NOTHING

    def auto_ms(self):
        return int((prefs.auto_delay + 0.02 * len(self.line.p.plain)) * 1000)

    def deadline(self, now):
        ln = self.line
        if not ln.complete():
            return now + 16
        if ln.done_at is None:
            return now
        d = None
        w = ln.p.waits[ln.seg][1] if ln.seg < len(ln.p.waits) else None
        if w is not None:
            d = ln.done_at + int(w * 1000)
        if prefs.auto_forward:
            a = ln.done_at + self.auto_ms()
            if a <= now:
                # due, but the voice still speaks: look again a little later
                a = now + 100
            if d is None or a < d:
                d = a
        return d

    def animating(self):
        return not self.line.complete()


def follow_link(target):
    if not target:
        return NOTHING
    if target.startswith('http://') or target.startswith('https://'):
        import _gfx
        _gfx.open_url(target)
        return NOTHING
    if target.startswith('jump:'):
        raise ui.Jump(target[5:])
    return NOTHING


def game_menu():
    from rp_boot import screens
    if not ui.S.in_game or ui.S.menu_depth > 0:
        return NOTHING
    if ui.S.game_menu not in screens.screen_defs:
        return NOTHING
    from rp_boot import saves
    saves.take_thumbnail()
    ui.S.menu_depth += 1
    try:
        screens.call_screen(ui.S.game_menu)
    finally:
        ui.S.menu_depth -= 1
    ui.need_redraw()
    return NOTHING


history = []        # (who, plain text, voice file) of past lines
HISTORY_MAX = 250


def say(who, what, interact=True, ns=None):
    """Shows one line and waits until the player moves on."""
    if who is None or isinstance(who, str):
        props = {}
        name = who
        mode = 'nvl' if window.nvl_mode else 'adv'
    else:
        props = who.props
        name = who.name
        mode = who.mode
    if ns is not None:
        what = interpolate(what, ns)
        if name:
            name = interpolate(name, ns)
    what = props.get('what_prefix', '') + what + props.get('what_suffix', '')
    ln = Line(name, what, props, mode)
    from rp_boot import story
    history.append((name, ln.p.plain, getattr(story.G, 'voice_last', None)))
    if len(history) > HISTORY_MAX:
        del history[0]
    window.line = ln
    ui.S.say = window
    ui.need_redraw()
    try:
        if interact:
            ui.interact(SayHandler(ln))
    finally:
        if mode == 'nvl':
            window.nvl.append(ln)
            ln.finish_segment()
            ln.shown_upto = ln.p.length
        window.last_line = ln
        window.line = None
        ui.need_redraw()
