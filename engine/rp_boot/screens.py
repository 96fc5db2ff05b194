"""Screens: widget trees built from a screen's definition each time it is
shown or its data changes, laid out into draw commands and button rects;
and the actions that buttons, keys and timers run."""
from rp_boot import host
from rp_boot import disp
from rp_boot import atl
from rp_boot import texttags
from rp_boot import keys
from rp_boot import ui

NOTHING = ui.NOTHING

# style name -> properties; a widget's own properties win
STYLES = {
    'default': {'size': 28, 'color': '#ffffff', 'font': None},
    'text': {},
    'button': {'padding': (16, 8), 'background': None, 'hover_background': '#ffffff30',
               'selected_background': None},
    'button_text': {'color': '#d8d8e8', 'hover_color': '#ffffff', 'insensitive_color': '#777788',
                    'selected_color': '#ffe080'},
    'frame': {'background': '#101020d8', 'padding': (24, 16)},
    'label_text': {'size': 34, 'bold': True},
    'choice_button': {'padding': (24, 10), 'background': '#202040e0',
                      'hover_background': '#5050a0f0', 'xsize': 720},
    'choice_button_text': {'color': '#e0e0f0', 'hover_color': '#ffffff', 'text_align': 0.5,
                           'xalign': 0.5},
    'menu_title': {'size': 64, 'bold': True, 'color': '#ffffff'},
}


def style_get(name, key, own=None, default=None):
    if own is not None and key in own:
        return own[key]
    n = name
    guard = 0
    while n and guard < 20:
        guard += 1
        st = STYLES.get(n)
        if st is not None and key in st:
            return st[key]
        if st is not None and '_parent' in st:
            n = st['_parent']
            continue
        # a_b inherits from b, b from default
        k = n.find('_')
        n = n[k + 1:] if k >= 0 else ('default' if n != 'default' else None)
    return default


def _pad(v):
    if v is None:
        return (0, 0, 0, 0)
    if isinstance(v, (int, float)):
        return (v, v, v, v)
    if len(v) == 2:
        return (v[0], v[1], v[0], v[1])
    return tuple(v)


def place_props(props):
    """The placement keys of a widget, as transform properties."""
    out = {}
    for k, v in props.items():
        if k in PLACE_KEYS:
            for kk, vv in atl.expand(k, v):
                out[kk] = vv
    return out


PLACE_KEYS = set(['xpos', 'ypos', 'xanchor', 'yanchor', 'xalign', 'yalign', 'align',
                  'pos', 'anchor', 'xoffset', 'yoffset', 'offset', 'xcenter', 'ycenter',
                  'zoom', 'alpha', 'rotate', 'xzoom', 'yzoom'])


class Widget:
    focusable = False
    style = 'default'

    def __init__(self, props=None, children=None, style=None):
        self.props = props or {}
        self.children = children or []
        if style:
            self.style = style
        if 'style' in self.props:
            self.style = self.props['style']
        self.place = place_props(self.styled_place())

    def styled_place(self):
        # placement written in the widget's style, under its own
        out = {}
        n = self.style
        chain = []
        guard = 0
        while n and guard < 20:
            guard += 1
            st = STYLES.get(n)
            if st is not None:
                chain.append(st)
                if '_parent' in st:
                    n = st['_parent']
                    continue
            k = n.find('_')
            n = n[k + 1:] if k >= 0 else ('default' if n != 'default' else None)
        for st in reversed(chain):
            for k, v in st.items():
                if k in PLACE_KEYS:
                    out[k] = v
        for k, v in self.props.items():
            if k in PLACE_KEYS:
                out[k] = v
        return out

    def get(self, key, default=None):
        return style_get(self.style, key, self.props, default)

    def layout(self, aw, ah, si):
        return (0, 0, [], [])

    def sized(self, w, h):
        # sizes are the widget's own; styles give looks, not sizes
        xs = self.props.get('xsize')
        ys = self.props.get('ysize')
        if self.props.get('xfill'):
            xs = -1
        if self.props.get('yfill'):
            ys = -1
        return xs, ys


def place_child(c, aw, ah, r):
    """Commands and focus rects of a laid-out child placed inside aw x ah."""
    w, h, cmds, focus = r
    p = c.place
    if not p:
        return cmds, focus, 0, 0
    g = p.get
    x = disp.number_px(g('xpos', 0), aw) - disp.number_px(g('xanchor', 0), w) + g('xoffset', 0)
    y = disp.number_px(g('ypos', 0), ah) - disp.number_px(g('yanchor', 0), h) + g('yoffset', 0)
    a = g('alpha', 1.0)
    return disp.offset(cmds, x, y, a), [(f[0] + x, f[1] + y, f[2], f[3], f[4], f[5]) for f in focus], x, y


class Text(Widget):
    style = 'text'

    def __init__(self, text, props=None, style=None):
        Widget.__init__(self, props, None, style)
        self.text = text
        self.parsed = None

    def runs(self, color_key='color'):
        self.parsed = texttags.parse(str(self.text), text_style(self, color_key))
        return self.parsed.runs

    def layout(self, aw, ah, si, color_key='color'):
        xs = self.props.get('xsize')
        width = self.get('xmaximum') or xs or 0
        align = self.get('text_align', 0.0)
        # a sized text with its own alignment aligns within its size
        box = int(xs or 0) if 'text_align' in self.props else 0
        o = texttags.opts(int(width), align, self.get('line_spacing', 0), box,
                          outlines=text_effects(self), gradient=text_gradient(self))
        runs = self.runs(color_key)
        w, h, cmds, links = texttags.text_render(runs, o)
        focus = []
        if links and self.parsed.links:
            # links in screen text are buttons of their own
            for lid, x, y, lw, lh in links:
                target = self.parsed.links.get(lid)
                if target:
                    focus.append((x, y, lw, lh, LinkButton(target, si), si))
        return (w, h, list(cmds), focus)


def text_style(w, color_key='color'):
    return texttags.Style(font=w.get('font'), size=int(w.get('size', 28)),
                          color=disp.parse_color(w.get(color_key) or w.get('color', '#fff')),
                          bold=bool(w.get('bold', False)), italic=bool(w.get('italic', False)),
                          underline=bool(w.get('underline', False)))


def text_effects(w):
    """outlines [(width, colour[, dx, dy]), ...] as the host's effects."""
    o = w.get('outlines')
    if not o:
        return ()
    out = []
    for e in o:
        if len(e) >= 2:
            out.append((e[0], disp.parse_color(e[1]), e[2] if len(e) > 2 else 0, e[3] if len(e) > 3 else 0))
    return tuple(out)


def text_gradient(w):
    g = w.get('gradient')
    if not g:
        return None
    if isinstance(g, str):
        return (g, 1.0)
    return tuple(g)


class LinkButton:
    """A link inside a text: activates like a button."""

    def __init__(self, target, si):
        self.target = target
        self.si = si
        self.hovered = False
        self.rect = None

    def sensitive(self):
        return True

    def dirty_screen(self):
        pass

    def activate(self):
        from rp_boot import say
        return say.follow_link(self.target)


class Image(Widget):
    def __init__(self, d, props=None):
        Widget.__init__(self, props)
        self.d = disp.as_displayable(d)

    def layout(self, aw, ah, si):
        r = self.d.render(si.st(), si.st())
        if self.d.animated:
            si.animated = True
        p = {}
        for k in ('zoom', 'xzoom', 'yzoom', 'rotate'):
            if k in self.props:
                p[k] = self.props[k]
        cmds = disp.transform(r, p, r[0], r[1])
        z = self.props.get('zoom', 1.0)
        return (r[0] * z, r[1] * z, cmds, [])


class Null(Widget):
    def layout(self, aw, ah, si):
        return (self.props.get('width', 0), self.props.get('height', 0), [], [])


def _bg_cmds(bg, w, h, si):
    if bg is None:
        return []
    if isinstance(bg, str) and bg.startswith('#') or isinstance(bg, tuple):
        c = disp.parse_color(bg)
        return [('fill', w / 2.0, h / 2.0, w, h, 0, 1.0, c, None)]
    d = disp.as_displayable(bg)
    st = si.st() if si is not None else 0.0
    r = d.render(st, st)
    if r[0] <= 0 or r[1] <= 0:
        return []
    return disp.transform(r, {'xzoom': w / float(r[0]), 'yzoom': h / float(r[1])}, w, h)


class Box(Widget):
    """fixed, vbox, hbox, frame/window (one box with a background and
    padding around its children, drawn as a fixed)."""

    def __init__(self, kind, props=None, children=None):
        Widget.__init__(self, props, children)
        self.kind = kind
        if 'style' not in self.props:
            self.style = 'frame' if kind in ('frame', 'window') else 'default'

    def layout(self, aw, ah, si):
        kind = self.kind
        xs, ys = self.sized(aw, ah)
        pad = _pad(self.get('padding', None)) if kind in ('frame', 'window') else (0, 0, 0, 0)
        if 'padding' in self.props and kind not in ('frame', 'window'):
            pad = _pad(self.props['padding'])
        iw = (aw if xs in (None, -1) else xs) - pad[0] - pad[2]
        ih = (ah if ys in (None, -1) else ys) - pad[1] - pad[3]
        spacing = self.get('spacing', 0) if kind in ('vbox', 'hbox') else 0
        laid = [(c, c.layout(iw, ih, si)) for c in self.children]
        cmds = []
        focus = []
        if kind == 'vbox' or kind == 'hbox':
            # box width: the widest child (vbox) unless sized
            if kind == 'vbox':
                cw = max([r[0] for c, r in laid] or [0])
                if xs not in (None, -1):
                    cw = iw
                pos = 0
                for c, r in laid:
                    x = 0
                    p = c.place
                    if p:
                        x = disp.number_px(p.get('xpos', 0), cw) - disp.number_px(p.get('xanchor', 0), r[0])
                    cmds.extend(disp.offset(r[2], pad[0] + x, pad[1] + pos))
                    focus.extend([(f[0] + pad[0] + x, f[1] + pad[1] + pos) + f[2:] for f in r[3]])
                    pos += r[1] + spacing
                content_w = cw
                content_h = max(0, pos - spacing) if laid else 0
            else:
                chh = max([r[1] for c, r in laid] or [0])
                if ys not in (None, -1):
                    chh = ih
                pos = 0
                for c, r in laid:
                    y = 0
                    p = c.place
                    if p:
                        y = disp.number_px(p.get('ypos', 0), chh) - disp.number_px(p.get('yanchor', 0), r[1])
                    cmds.extend(disp.offset(r[2], pad[0] + pos, pad[1] + y))
                    focus.extend([(f[0] + pad[0] + pos, f[1] + pad[1] + y) + f[2:] for f in r[3]])
                    pos += r[0] + spacing
                content_w = max(0, pos - spacing) if laid else 0
                content_h = chh
        else:
            # fixed-like: children placed inside; the box wraps them unless
            # sized (fixed fills the area)
            if kind == 'fixed':
                bw = iw
                bh = ih
            else:
                bw = max([r[0] for c, r in laid] or [0])
                bh = max([r[1] for c, r in laid] or [0])
                if xs not in (None, -1):
                    bw = iw
                if ys not in (None, -1):
                    bh = ih
                if xs == -1:
                    bw = iw
                if ys == -1:
                    bh = ih
            for c, r in laid:
                cc, ff, x, y = place_child(c, bw, bh, r)
                cmds.extend(disp.offset(cc, pad[0], pad[1]))
                focus.extend([(f[0] + pad[0], f[1] + pad[1]) + f[2:] for f in ff])
            content_w = bw
            content_h = bh
        w = content_w + pad[0] + pad[2] if xs in (None, ) else (aw if xs == -1 else xs)
        h = content_h + pad[1] + pad[3] if ys in (None, ) else (ah if ys == -1 else ys)
        bg = self.get('background', None) if kind in ('frame', 'window') or 'background' in self.props else None
        if bg is not None:
            cmds = _bg_cmds(bg, w, h, si) + cmds
        return (w, h, cmds, focus)


class Button(Widget):
    """A focusable box around a child (textbutton: around a text)."""
    focusable = True
    style = 'button'

    def __init__(self, child, action=None, props=None, text_style=None):
        Widget.__init__(self, props)
        self.child = child
        self.action = action
        self.hovered = False
        self.rect = None
        self.si = None
        self.text_style = text_style

    def sensitive(self):
        a = self.action
        if a is None:
            return False
        f = getattr(a, 'sensitive', None)
        return True if f is None else bool(f())

    def selected(self):
        f = getattr(self.action, 'selected', None)
        return bool(f()) if f is not None else False

    def dirty_screen(self):
        if self.si is not None:
            self.si.dirty = True

    def activate(self):
        if not self.sensitive():
            return NOTHING
        return run_action(self.action)

    def layout(self, aw, ah, si):
        self.si = si
        sens = self.sensitive()
        if not sens:
            state = 'insensitive_'
        elif self.hovered:
            state = 'hover_'
        elif self.selected():
            state = 'selected_'
        else:
            state = ''
        pad = _pad(self.get('padding'))
        child = self.child
        if isinstance(child, Text):
            key = (state + 'color') if state else 'color'
            if child.get(key) is None:
                key = 'color'
            r = child.layout(aw, ah, si, key)
        else:
            r = child.layout(aw, ah, si)
        xs, ys = self.sized(aw, ah)
        w = r[0] + pad[0] + pad[2] if xs is None else (aw if xs == -1 else xs)
        h = r[1] + pad[1] + pad[3] if ys is None else (ah if ys == -1 else ys)
        # the child sits inside the padding, placed by its own alignment
        cw = w - pad[0] - pad[2]
        chh = h - pad[1] - pad[3]
        cc, ff, x, y = place_child(child, cw, chh, r)
        cmds = disp.offset(cc, pad[0], pad[1])
        bg = self.get(state + 'background') if state else None
        if bg is None:
            bg = self.get('background')
        cmds = _bg_cmds(bg, w, h, si) + cmds
        return (w, h, cmds, [(0, 0, w, h, self, si)])


def textbutton(label, action=None, props=None):
    props = props or {}
    bs = props.get('style', 'button')
    tprops = {}
    for k in ('size', 'color', 'hover_color', 'bold', 'italic', 'font', 'text_align',
              'insensitive_color', 'selected_color'):
        if k in props:
            tprops[k] = props[k]
    if 'text_xalign' in props:
        tprops['xalign'] = props['text_xalign']
    t = Text(label, tprops, bs + '_text')
    bprops = dict(props)
    for k in tprops:
        bprops.pop(k, None)
    return Button(t, action, bprops)


class Key(Widget):
    def __init__(self, key, action):
        Widget.__init__(self, {})
        self.key = key
        self.action = action


class Timer(Widget):
    def __init__(self, delay, action, repeat=False):
        Widget.__init__(self, {})
        self.delay = float(delay)
        self.action = action
        self.repeat = repeat


# ---------------------------------------------------------------- screens

class ScreenDef:
    """build(scope) -> list of widgets; scope is the screen's namespace."""

    def __init__(self, name, build, modal=False, zorder=0, layer='screens'):
        self.name = name
        self.build = build
        self.modal = modal
        self.zorder = zorder
        self.layer = layer


screen_defs = {}


def define_screen(sd):
    screen_defs[sd.name] = sd


class ScreenInstance:
    def __init__(self, sd, scope, tag=None):
        self.sd = sd
        self.tag = tag or sd.name
        self.scope = scope
        self.widgets = None
        self.dirty = True
        self.cmds = []
        self.focus = []
        self.animated = False
        self.shown = host.ticks()
        self.keys = []
        self.timers = []     # [Timer, due ms]
        self.result = NOTHING

    def st(self):
        return (host.ticks() - self.shown) / 1000.0

    def rebuild(self):
        self.widgets = self.sd.build(self.scope)
        self.keys = []
        # timers keep their schedule across rebuilds of the same screen
        old = self.timers
        self.timers = []
        stack = list(self.widgets)
        while stack:
            w = stack.pop()
            if isinstance(w, Key):
                self.keys.append(w)
            elif isinstance(w, Timer):
                i = len(self.timers)
                if i < len(old) and old[i][0].delay == w.delay:
                    self.timers.append([w, old[i][1]])
                else:
                    self.timers.append([w, host.ticks() + int(w.delay * 1000)])
            stack.extend(w.children)
            c = getattr(w, 'child', None)
            if c is not None:
                stack.append(c)
        self.dirty = True

    def render(self, now):
        if self.widgets is None:
            self.rebuild()
        if self.dirty or self.animated:
            self.animated = False
            cmds = []
            focus = []
            for w in self.widgets:
                r = w.layout(host.W, host.H, self)
                c, f, x, y = place_child(w, host.W, host.H, r)
                cmds.extend(c)
                focus.extend(f)
            for f in focus:
                f[4].rect = f[:4]
            self.cmds = cmds
            self.focus = focus
            self.dirty = False
        return self.cmds, self.focus, self.animated


shown = []      # ScreenInstances in drawing order


def shown_in_order():
    return shown


def get_shown(tag):
    for si in shown:
        if si.tag == tag:
            return si
    return None


def show_screen(name, args=(), kwargs=None, tag=None, zorder=None):
    sd = screen_defs.get(name)
    if sd is None:
        raise KeyError('screen %r is not defined' % (name,))
    scope = dict(kwargs or {})
    scope['_args'] = tuple(args)
    t = tag or getattr(sd, 'tag', None) or name
    hide_screen(t)
    si = ScreenInstance(sd, scope, t)
    si.zorder = sd.zorder if zorder is None else zorder
    shown.append(si)
    shown.sort(key=lambda s: s.zorder)
    ui.need_redraw()
    return si


def hide_screen(tag):
    for i in range(len(shown)):
        if shown[i].tag == tag:
            del shown[i]
            ui.need_redraw()
            if ui.S.focused is not None and ui.S.focused.si is not None and ui.S.focused.si.tag == tag:
                ui.S.focused = None
            return True
    return False


def begin_interaction():
    # screen data may have changed since the last interaction
    for si in shown:
        si.widgets = None
        si.dirty = True
    ui.S.focused = None


def refresh():
    for si in shown:
        si.widgets = None
        si.dirty = True
    ui.need_redraw()


def _top_modal():
    for i in range(len(shown) - 1, -1, -1):
        if shown[i].sd.modal:
            return i
    return -1


def screen_event(ev):
    """Keys bound by shown screens, topmost first. NOTHING if unbound."""
    if ev[0] != 'keydown' and not (ev[0] == 'mousedown'):
        return NOTHING
    lo = _top_modal()
    for i in range(len(shown) - 1, max(lo, 0) - 1, -1):
        si = shown[i]
        for k in si.keys:
            if _key_matches(k.key, ev):
                return run_action(k.action)
    return NOTHING


def modal_shown():
    return _top_modal() >= 0


def _key_matches(name, ev):
    if ev[0] == 'mousedown':
        return name == 'mouseup_%d' % ev[3] or name == 'mousedown_%d' % ev[3]
    try:
        return keys.code(name) == ev[1]
    except ValueError:
        return False


def tick(now):
    for si in list(shown):
        for t in si.timers:
            if now >= t[1]:
                if t[0].repeat:
                    t[1] = now + int(t[0].delay * 1000)
                else:
                    t[1] = 1 << 62
                r = run_action(t[0].action)
                if r is not NOTHING:
                    return r
    return NOTHING


def deadline(now):
    d = None
    for si in shown:
        for t in si.timers:
            if d is None or t[1] < d:
                d = t[1]
    return d


def run_action(a):
    """Runs an action (or a list of them); a value other than None ends
    the interaction with that value."""
    if a is None:
        return NOTHING
    if isinstance(a, (list, tuple)):
        r = NOTHING
        for x in a:
            r2 = run_action(x)
            if r2 is not NOTHING:
                r = r2
        return r
    r = a()
    refresh()
    if r is None:
        return NOTHING
    return r


def call_screen(name, args=(), kwargs=None):
    """Shows a screen and runs an interaction until one of its actions
    returns a value; hides it again and returns the value."""
    si = show_screen(name, args, kwargs)
    h = ScreenHandler(name)
    try:
        r = ui.interact(h)
    finally:
        hide_screen(si.tag)
    return r


class ScreenHandler(ui.Handler):
    """A called screen: its buttons and keys decide. At a choice, Escape
    and a right click open the game menu as they do at a line."""
    buttons_only = True

    def __init__(self, name=None):
        self.name = name

    def on_event(self, ev):
        if self.name == 'choice' and (ev[0] == 'mousedown' and ev[3] == 3 or
                                      ev[0] == 'keydown' and ev[1] == keys.ESCAPE):
            from rp_boot import say
            return say.game_menu()
        return NOTHING


# ---------------------------------------------------------------- actions

class Action:
    def __call__(self):
        return None


class Return(Action):
    def __init__(self, value=True):
        self.value = value

    def __call__(self):
        return self.value


class Jump(Action):
    def __init__(self, label):
        self.label = label

    def __call__(self):
        raise ui.Jump(self.label)


class Start(Action):
    def __init__(self, label='start'):
        self.label = label

    def __call__(self):
        raise ui.StartGame(self.label)


class MainMenu(Action):
    def __init__(self, confirm=True):
        self.confirm = confirm

    def __call__(self):
        if self.confirm and not ask('Return to the main menu? Unsaved progress will be lost.'):
            return None
        raise ui.MainMenu()


class Quit(Action):
    def __init__(self, confirm=True):
        self.confirm = confirm

    def __call__(self):
        if self.confirm and ui.S.in_game and not ask('Quit the game? Unsaved progress will be lost.'):
            return None
        raise ui.QuitException('quit')


class Show(Action):
    def __init__(self, screen, *args, **kwargs):
        self.screen = screen
        self.args = args
        self.kwargs = kwargs

    def __call__(self):
        show_screen(self.screen, self.args, self.kwargs)


class Hide(Action):
    def __init__(self, screen):
        self.screen = screen

    def __call__(self):
        hide_screen(self.screen)


class ShowMenu(Action):
    """Calls a menu screen on top of everything, in its own interaction."""

    def __init__(self, screen, *args, **kwargs):
        self.screen = screen
        self.args = args
        self.kwargs = kwargs

    def __call__(self):
        call_screen(self.screen, self.args, self.kwargs)
        return None


class SetVariable(Action):
    def __init__(self, name, value):
        self.name = name
        self.value = value

    def __call__(self):
        from rp_boot import story
        story.store()[self.name] = self.value

    def selected(self):
        from rp_boot import story
        return story.store().get(self.name, NOTHING) == self.value


class ToggleVariable(Action):
    def __init__(self, name):
        self.name = name

    def __call__(self):
        from rp_boot import story
        s = story.store()
        s[self.name] = not s.get(self.name, False)

    def selected(self):
        from rp_boot import story
        return bool(story.store().get(self.name, False))


# the namespace of the screen being built, for screen-variable actions,
# and its style prefix
BUILD_SCOPE = [None]
BUILD_PREFIX = [None]


class SetScreenVariable(Action):
    def __init__(self, name, value):
        self.name = name
        self.value = value
        self.scope = BUILD_SCOPE[0]

    def __call__(self):
        if self.scope is not None:
            self.scope[self.name] = self.value

    def selected(self):
        return self.scope is not None and self.scope.get(self.name, NOTHING) == self.value


class Function(Action):
    def __init__(self, fn, *args, **kwargs):
        self.fn = fn
        self.args = args
        self.kwargs = kwargs

    def __call__(self):
        return self.fn(*self.args, **self.kwargs)


class NullAction(Action):
    def __call__(self):
        return None


class OpenURL(Action):
    def __init__(self, url):
        self.url = url

    def __call__(self):
        import _gfx
        _gfx.open_url(self.url)


def ask(message):
    """The confirm screen: True for yes."""
    return bool(call_screen('confirm', (), {'message': message}))


# For unattended runs (autoplay and the explorer).
def sensitive_buttons():
    return [f[4] for f in ui.S.focus if f[4].sensitive()]


def press_one_at_random(rng):
    """Presses one sensitive button of the screens shown; None when there is none."""
    buttons = sensitive_buttons()
    if buttons:
        return buttons[rng.randrange(len(buttons))].activate()
    return None


def call_screen_at_random(name, a, kw, rng, shown=None):
    """Shows a screen, then presses its sensitive buttons in random order
    until one answers; None when none does. shown() runs once it is drawn."""
    si = show_screen(name, a, kw)
    try:
        ui.draw(host.ticks())
        if shown is not None:
            shown()
        buttons = sensitive_buttons()
        while buttons:
            b = buttons[rng.randrange(len(buttons))]
            r = b.activate()
            if r is not NOTHING:
                return r
            buttons.remove(b)
        return None
    finally:
        hide_screen(si.tag)
