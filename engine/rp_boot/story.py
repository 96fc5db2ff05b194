"""The story at run time: lifted statement nodes, each knowing the
statement that follows it, and the runner that executes them in the store
namespace, with labels, calls and returns."""
import _qm
from rp_boot import host
from rp_boot import disp
from rp_boot import scene
from rp_boot import atl
from rp_boot import warpers
from rp_boot import ui
from rp_boot import say as saymod
from rp_boot import screens
from rp_boot import audio

NOTHING = ui.NOTHING


class StoryError(Exception):
    """An error in story code, named by its story file and line."""


class Node:
    _fields = ()
    next = None

    def where(self):
        return '%s:%s' % (getattr(self, 'file', None) or '?', getattr(self, 'line', 0))

    def execute(self, r):
        return self.next

    def children_lists(self):
        return ()


class Game:
    """Everything the runner keeps for the game being played."""

    def __init__(self):
        self.store = {}
        self.labels = {}
        self.stack = []          # [(return node, saved params, from name)]
        self.defaults = []       # RDefault nodes, applied at start
        self.files = []
        self.inits = []
        self.voice = None
        self.voice_sustain = False
        self.seen = set()
        self.current = None
        self.steps = 0
        self.label_hits = {}
        self.trace = None
        self.by_pos = {}         # (file, line) -> statement
        self.say_ids = {}        # say id -> RSay
        self.from_names = {}     # call's from name -> RCall
        self.base = None         # the store after init, start of every game
        self.default_names = set()
        self.last_label = None
        self.persistent_fields = {}
        self.autosave_due = False
        self.line_seen = False
        self.endings = set()     # labels the story has ended in, across games


G = Game()


def store():
    return G.store


def ev(code, locals=None):
    if code is None:
        return None
    return _qm.eval(code, G.store, locals)


def callargs(code, locals=None):
    if code is None:
        return (), {}
    return _qm.callargs(code, G.store, locals)


def text_of(v, locals=None):
    if v is None or isinstance(v, str):
        return v
    return _qm.eval(v, G.store, locals)


# ---------------------------------------------------------------- statements

class File(Node):
    _fields = ('module', 'body')


class Init(Node):
    _fields = ('priority', 'init_file', 'body')


class RSay(Node):
    _fields = ('who', 'who_name', 'what', 'attrs', 'temp_attrs', 'with_', 'args', 'id', 'text')

    def execute(self, r):
        who = ev(self.who) if self.who is not None else self.who_name
        what = text_of(self.what)
        kw = {}
        if self.args is not None:
            a, kw = callargs(self.args)
        if isinstance(who, saymod.Character) and kw:
            who = saymod.Character(None, kind=who, **kw)
        tag = who.props.get('image') if isinstance(who, saymod.Character) else None
        restore = None
        if tag and (self.attrs or self.temp_attrs):
            L = scene.layers['master']
            old = L.find(tag)
            if self.temp_attrs and old is not None:
                restore = old.name
            attrs = [a for a in self.attrs if not a.startswith('-')]
            drop = [a[1:] for a in self.attrs if a.startswith('-')]
            if old is not None:
                name = scene.resolve_name(tag, attrs, old.name)
                name = (name[0],) + tuple([a for a in name[1:] if a not in drop])
                if self.temp_attrs:
                    name = scene.resolve_name(tag, list(self.temp_attrs), name)
                scene.show(name, tag=tag)
        trans = ev(self.with_) if self.with_ is not None else None
        old_snap = None
        if trans is not None:
            old_snap = snapshot_now()
        G.line_seen = self.id in G.seen
        G.seen.add(self.id)
        start_voice()
        if trans is not None:
            begin_with(trans, old_snap)
        saymod.say(who, what, interact=kw.get('interact', True))
        if restore is not None:
            scene.show(restore, tag=tag)
        return self.next


class RMenuItem(Node):
    _fields = ('text', 'cond', 'args', 'body')

    def children_lists(self):
        return (self.body,)


class RMenu(Node):
    _fields = ('label', 'caption', 'items', 'set_', 'args')

    def children_lists(self):
        return [it.body for it in self.items]

    def execute(self, r):
        chosen = ev(self.set_) if self.set_ is not None else None
        shown = []
        for i in range(len(self.items)):
            it = self.items[i]
            cap = text_of(it.text)
            if it.cond is not None and not ev(it.cond):
                continue
            if chosen is not None and cap in chosen:
                continue
            shown.append((cap, i))
        if not shown:
            return self.next
        if self.caption is not None:
            c = self.caption
            who = ev(c.who) if c.who is not None else c.who_name
            saymod.say(who, text_of(c.what) + '{nw}', interact=False)
            saymod.window.line = saymod.window.last_line
        ui.S.skip_toggle = False
        ui.S.skipping = ui.S.skip_held
        items = [(cap, screens.Return(i)) for cap, i in shown]
        try:
            if ui.S.auto is not None:
                a = ui.S.auto
                if hasattr(a, 'pick'):
                    i = a.pick(self, [c for c, k in shown], [k for c, k in shown])
                else:
                    i = a.choose(len(items))
                idx = shown[i][1]
                ui.S.auto.note_choice(self, idx)
                screens.show_screen('choice', (), {'items': items})
                ui.draw(host.ticks())
                screens.hide_screen('choice')
            else:
                idx = screens.call_screen('choice', (), {'items': items})
        finally:
            saymod.window.line = None
        if chosen is not None:
            if isinstance(chosen, set):
                chosen.add(text_of(self.items[idx].text))
            else:
                chosen.append(text_of(self.items[idx].text))
        body = self.items[idx].body
        return body[0] if body else self.next


class RIf(Node):
    _fields = ('entries',)

    def children_lists(self):
        return [e[1] for e in self.entries]

    def execute(self, r):
        for cond, body in self.entries:
            if cond is None or ev(cond):
                return body[0]
        return self.next


class RWhile(Node):
    _fields = ('cond', 'body')

    def children_lists(self):
        return (self.body,)

    def execute(self, r):
        if ev(self.cond):
            return self.body[0]
        return self.next


class RPass(Node):
    _fields = ()


class RJump(Node):
    _fields = ('target', 'expr')

    def execute(self, r):
        name = self.target if self.target is not None else ev(self.expr)
        return r.label_node(name)


class RCall(Node):
    _fields = ('target', 'expr', 'args', 'from_')

    def execute(self, r):
        name = self.target if self.target is not None else ev(self.expr)
        a, kw = callargs(self.args)
        lab = r.label_node(name)
        saved = r.bind_label(lab, a, kw, self.args is not None)
        G.stack.append((self.next, saved, self.from_))
        return lab


class RReturn(Node):
    _fields = ('value',)

    def execute(self, r):
        G.store['_return'] = ev(self.value) if self.value is not None else None
        return r.do_return()


class RPython(Node):
    _fields = ('code', 'hide', 'store_name')

    def execute(self, r):
        g = G.store
        if self.store_name is not None:
            g = named_store(self.store_name)
        if self.hide:
            _qm.exec(self.code, g, {})
        else:
            _qm.exec(self.code, g, g)
        return self.next


class RLabel(Node):
    _fields = ('name', 'params', 'body', 'parent')

    def children_lists(self):
        return (self.body,)

    def execute(self, r):
        G.label_hits[self.name] = G.label_hits.get(self.name, 0) + 1
        G.last_label = self.name
        if self.name.startswith('chapter'):
            G.autosave_due = True
        if G.trace is not None:
            G.trace('label', self.name)
        return self.body[0]


class Imspec(Node):
    _fields = ('name', 'expr', 'tag', 'at_list', 'layer', 'zorder', 'behind')


def show_imspec(im, block_node=None):
    name = tuple([str(w) for w in im.name])
    d = None
    if im.expr is not None:
        d = disp.as_displayable(ev(im.expr))
    tag = im.tag
    if d is not None and tag is None:
        tag = name[0] if name else 'expr_%d' % id(im)
        if not name:
            name = (tag,)
    at_list = None
    if im.at_list:
        at_list = [to_block(ev(a)) for a in im.at_list]
    block = atl_block(block_node, None) if block_node is not None else None
    zorder = ev(im.zorder) if im.zorder is not None else None
    drop = [w[1:] for w in name if w.startswith('-')]
    if drop:
        name = tuple([w for w in name if not w.startswith('-')])
        L = scene.layer(im.layer or 'master')
        old = L.find(tag or name[0])
        if old is not None:
            name = (old.name[0],) + tuple([a for a in old.name[1:] if a not in drop]) + name[1:]
            return scene.show(name, at_list, im.layer or 'master', zorder, im.behind or None,
                              old.tag, block, None)
    return scene.show(name, at_list, im.layer or 'master', zorder, im.behind or None, tag, block, d)


class RScene(Node):
    _fields = ('imspec', 'layer', 'with_', 'atl')

    def execute(self, r):
        trans, old = pre_with(self.with_)
        scene.clear(self.layer or 'master')
        if self.imspec is not None:
            show_imspec(self.imspec, self.atl)
        post_with(trans, old)
        return self.next


class RShow(Node):
    _fields = ('imspec', 'with_', 'atl')

    def execute(self, r):
        trans, old = pre_with(self.with_)
        show_imspec(self.imspec, self.atl)
        post_with(trans, old)
        return self.next


class RHide(Node):
    _fields = ('imspec', 'with_')

    def execute(self, r):
        trans, old = pre_with(self.with_)
        im = self.imspec
        tag = im.tag or (im.name[0] if im.name else None)
        scene.hide(tag, im.layer or 'master')
        post_with(trans, old)
        return self.next


class RShowScreen(Node):
    _fields = ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_')

    def screen_name(self):
        return self.name if self.name is not None else ev(self.expr)

    def execute(self, r):
        trans, old = pre_with(self.with_)
        a, kw = callargs(self.args)
        si = screens.show_screen(self.screen_name(), a, kw, self.tag,
                                 ev(self.zorder) if self.zorder is not None else None)
        post_with(trans, old)
        return self.next


class RCallScreen(RShowScreen):
    def execute(self, r):
        a, kw = callargs(self.args)
        if ui.S.auto is not None:
            G.store['_return'] = ui.S.auto.call_screen(self.screen_name(), a, kw)
        else:
            G.store['_return'] = screens.call_screen(self.screen_name(), a, kw)
        return self.next


class RHideScreen(RShowScreen):
    def execute(self, r):
        trans, old = pre_with(self.with_)
        screens.hide_screen(self.tag or self.screen_name())
        post_with(trans, old)
        return self.next


class RWith(Node):
    _fields = ('expr',)

    def execute(self, r):
        t = ev(self.expr)
        if t is not None:
            begin_with(t, None)
            wait_transition()
        return self.next


class RPause(Node):
    _fields = ('duration',)

    def execute(self, r):
        d = ev(self.duration) if self.duration is not None else None
        if d is not None and d <= 0:
            return self.next
        ui.interact(ui.Pause(d))
        return self.next


class RPlay(Node):
    _fields = ('channel', 'files', 'fadein', 'fadeout', 'loop', 'volume', 'if_changed')

    def execute(self, r):
        files = ev(self.files)
        audio.play(self.channel, files, self.loop, ev(self.fadein) or 0, ev(self.fadeout) or 0,
                   ev(self.volume) if self.volume is not None else 1.0, self.if_changed)
        return self.next


class RQueue(RPlay):
    def execute(self, r):
        audio.queue(self.channel, ev(self.files), self.loop, ev(self.fadein) or 0)
        return self.next


class RStop(Node):
    _fields = ('channel', 'fadeout')

    def execute(self, r):
        audio.stop(self.channel, ev(self.fadeout) or 0)
        return self.next


class RVoice(Node):
    # 'file' would clash with the story file name set by lift
    _fields = ('voice_file', 'sustain')

    def execute(self, r):
        if self.sustain:
            G.voice_sustain = True
        else:
            G.voice = ev(self.voice_file)
        return self.next


def start_voice():
    """A voice statement's file plays with the next line; without one the
    previous voice stops, unless `voice sustain` keeps it."""
    if G.voice is not None:
        audio.play('voice', G.voice, False, 0, 0, 1.0, False)
        G.voice_last = G.voice
        G.voice = None
    elif G.voice_sustain:
        pass
    elif getattr(G, 'voice_last', None) is not None:
        audio.stop('voice')
        G.voice_last = None
    G.voice_sustain = False


class RWindow(Node):
    _fields = ('action', 'with_')

    def execute(self, r):
        trans, old = pre_with(self.with_)
        w = saymod.window
        if self.action == 'show':
            w.shown = True
        else:
            w.shown = False
        ui.S.say = w
        ui.need_redraw()
        post_with(trans, old)
        return self.next


class RNvl(Node):
    _fields = ('action',)

    def execute(self, r):
        w = saymod.window
        ui.S.say = w
        if self.action == 'on':
            w.nvl_mode = True
        elif self.action == 'off':
            w.nvl_mode = False
            w.nvl = []
        else:
            w.clear_nvl()
        ui.need_redraw()
        return self.next


class RDefine(Node):
    _fields = ('name', 'target', 'op', 'value', 'priority')

    def execute(self, r):
        v = ev(self.value)
        if self.op == '+=':
            v = ev(self.target) + v
        elif self.op == '|=':
            v = ev(self.target) | v
        _qm.assign(self.target, v, G.store)
        return self.next


class RDefault(Node):
    _fields = ('name', 'value', 'priority')

    def execute(self, r):
        G.defaults.append(self)
        return self.next

    def apply(self):
        parts = self.name.split('.')
        if len(parts) == 1:
            if parts[0] not in G.store:
                G.store[parts[0]] = ev(self.value)
            return
        obj = G.store[parts[0]]
        for p in parts[1:-1]:
            obj = getattr(obj, p)
        # persistent answers None for anything, so look at what it holds
        d = getattr(obj, '__dict__', None)
        has = parts[-1] in d if isinstance(d, dict) else hasattr(obj, parts[-1])
        if not has:
            setattr(obj, parts[-1], ev(self.value))


class RImage(Node):
    _fields = ('name', 'value', 'atl')

    def execute(self, r):
        if self.atl is not None:
            d = disp.Transform(None, None, None)
            d.block_node = self.atl
            d.block = atl_block(self.atl, None)
            d.animated = True
        else:
            d = disp.as_displayable(ev(self.value))
        scene.register_image([str(w) for w in self.name], d)
        return self.next


class TransformDef:
    """A transform of the story: called with arguments it binds them;
    used in `at` it becomes a fresh animation block."""

    def __init__(self, name, params, block_node, bound=None):
        self.name = name
        self.params = params
        self.block_node = block_node
        self.bound = bound

    def __call__(self, *args, **kwargs):
        if self.params is None:
            if args or kwargs:
                raise TypeError('transform %s takes no arguments' % (self.name,))
            return self
        ns = _qm.bind(self.params, G.store, args, kwargs)
        return TransformDef(self.name, self.params, self.block_node, ns)

    def block(self):
        ns = self.bound
        if ns is None and self.params is not None:
            ns = _qm.bind(self.params, G.store, (), None)
        return atl_block(self.block_node, ns)

    def __repr__(self):
        return '<transform %s>' % (self.name,)


class Position:
    """A transform made of fixed properties (left, right, ...)."""

    def __init__(self, **props):
        self.props = props
        self._block = atl.Block([atl.Interp(None, 0, list(props.items()))])

    def __call__(self, child=None, **kw):
        if child is None:
            p = dict(self.props)
            p.update(kw)
            return Position(**p)
        return disp.Transform(disp.as_displayable(child), dict(self.props))

    def block(self):
        return self._block


def Transform(child=None, **props):
    p = {}
    for k, v in props.items():
        for kk, vv in atl.expand(k, v):
            p[kk] = vv
    if child is None:
        return Position(**props)
    return disp.Transform(disp.as_displayable(child), p)


def to_block(t):
    if isinstance(t, atl.Block):
        return t
    if hasattr(t, 'block'):
        return t.block()
    if isinstance(t, dict):
        return atl.Block([atl.Interp(None, 0, list(t.items()))])
    raise TypeError('not a transform: %r' % (t,))


class RTransform(Node):
    _fields = ('name', 'params', 'atl')

    def execute(self, r):
        t = TransformDef(self.name, self.params, self.atl)
        parts = self.name.split('.')
        if len(parts) == 1:
            G.store[self.name] = t
        else:
            obj = G.store[parts[0]]
            for p in parts[1:-1]:
                obj = getattr(obj, p)
            setattr(obj, parts[-1], t)
        return self.next


class RStyle(Node):
    _fields = ('name', 'parent', 'props', 'clear', 'take', 'variant')

    def execute(self, r):
        if self.variant is not None:
            v = ev(self.variant)
            if v not in ('pc', 'large', None):
                return self.next
        st = {} if self.clear else dict(screens.STYLES.get(self.name, {}))
        if self.take is not None:
            st.update(screens.STYLES.get(self.take, {}))
        if self.parent is not None:
            st['_parent'] = self.parent
        a, kw = callargs(self.props)
        st.update(kw)
        screens.STYLES[self.name] = st
        return self.next


class RScreen(Node):
    _fields = ('name', 'params', 'props', 'body')

    def execute(self, r):
        from rp_boot import screenlang
        screenlang.define(self)
        return self.next


class RLayeredImage(Node):
    _fields = ('name', 'body')

    def execute(self, r):
        items = []
        props = {}
        base = '_'.join([str(w) for w in self.name])
        for it in self.body:
            if isinstance(it, LGroup):
                a, gp = callargs(it.props)
                attrs = []
                for at in it.attrs:
                    attrs.append(layer_attr(at, base + '_' + it.name))
                items.append(('group', it.name, attrs, bool(gp.get('multiple', False))))
            elif isinstance(it, LAttr):
                items.append(('group', it.name, [layer_attr(it, base)], True))
            elif isinstance(it, LAlways):
                kw = dict(callargs(it.props)[1]) if it.props is not None else {}
                cond = layer_cond(kw)
                items.append(('always', layer_disp(it.image, None, kw), cond))
            elif isinstance(it, LIf):
                conds = []
                for cond, body in it.entries:
                    d = layer_disp(body.image, body.props) if not isinstance(body, list) else \
                        layer_disp(body[0].image, body[0].props)
                    conds.append((cond, d))
                items.append(('always', IfLayer(conds), None))
            elif isinstance(it, LProps):
                a, kw = callargs(it.props)
                props.update(kw)
        d = disp.LayeredImage(' '.join([str(w) for w in self.name]), items)
        at = props.pop('at', None)
        if at is not None:
            # the image's own transforms: where it goes when shown without `at`
            d.default_at = [to_block(t) for t in (at if isinstance(at, (list, tuple)) else [at])]
        if props:
            d = placed(d, props)
        scene.register_image([str(w) for w in self.name], d)
        return self.next


class IfLayer(disp.Displayable):
    def __init__(self, conds):
        self.conds = conds

    def render(self, st, at):
        for cond, d in self.conds:
            if cond is None or ev(cond):
                return d.render(st, at)
        return disp.EMPTY


LAYER_CONDS = ('if_all', 'if_any', 'if_not')


def layer_cond(kw):
    """if_all / if_any / if_not of a layer, as a test of the attributes
    in effect; None when the layer has none."""
    c = {}
    for k in LAYER_CONDS:
        if k in kw:
            v = kw.pop(k)
            c[k] = set([v] if isinstance(v, str) else v)
    if not c:
        return None

    def test(shown):
        if 'if_all' in c and not c['if_all'] <= shown:
            return False
        if 'if_any' in c and not (c['if_any'] & shown):
            return False
        if 'if_not' in c and (c['if_not'] & shown):
            return False
        return True
    return test


def placed(d, kw):
    """d under the transform properties and `at` transforms of kw."""
    at = kw.pop('at', None)
    for k in ('variant', 'auto', 'multiple', 'prefix', 'default'):
        kw.pop(k, None)
    p = {}
    for k, v in kw.items():
        for kk, vv in atl.expand(k, v):
            p[kk] = vv
    if at is not None:
        for t in (at if isinstance(at, (list, tuple)) else [at]):
            if isinstance(t, Position):
                p.update(dict([(kk, vv) for k, v in t.props.items() for kk, vv in atl.expand(k, v)]))
            else:
                d = disp.Transform(d, None, to_block(t))
    if p:
        d = disp.Transform(d, p)
    return d


def layer_disp(image, props, kw=None):
    d = disp.as_displayable(ev(image))
    if kw is None:
        kw = dict(callargs(props)[1]) if props is not None else {}
    return placed(d, kw)


class LazyImage(disp.Displayable):
    """An image named by words, looked up when first drawn (layered image
    attributes whose files are found by name)."""

    def __init__(self, name):
        self.name = name
        self.d = None

    def render(self, st, at):
        if self.d is None:
            self.d = scene.lookup_image(self.name)
        return self.d.render(st, at)


def layer_attr(at, prefix):
    kw = dict(callargs(at.props)[1]) if at.props is not None else {}
    cond = layer_cond(kw)
    if at.image is not None:
        d = layer_disp(at.image, None, kw)
    else:
        d = placed(LazyImage((prefix + '_' + at.name,)), kw)
    return (at.name, d, bool(at.default), cond)


class LGroup(Node):
    _fields = ('name', 'props', 'attrs')


class LAttr(Node):
    _fields = ('name', 'image', 'default', 'props')


class LAlways(Node):
    _fields = ('image', 'props')


class LIf(Node):
    _fields = ('entries',)


class LProps(Node):
    _fields = ('props',)


# screen-language nodes: read by screenlang
class SPython(Node):
    _fields = ('code',)


class SDefault(Node):
    _fields = ('name', 'value')


class SIf(Node):
    _fields = ('entries',)


class SShowIf(Node):
    _fields = ('entries',)


class SFor(Node):
    _fields = ('target', 'iter', 'body', 'index')


class SUse(Node):
    _fields = ('name', 'expr', 'args', 'id', 'block')


class STransclude(Node):
    _fields = ()


class SDisp(Node):
    _fields = ('kind', 'args', 'props', 'children')


# animation nodes
class ABlock(Node):
    _fields = ('stmts',)


class AParallel(Node):
    _fields = ('blocks',)


class AContains(Node):
    _fields = ('expr', 'block')


class AChoice(Node):
    _fields = ('weights', 'blocks')


class AOn(Node):
    _fields = ('events', 'block')


class ARepeat(Node):
    _fields = ('count',)


class ATime(Node):
    _fields = ('time',)


class AFunction(Node):
    _fields = ('func',)


class AEvent(Node):
    _fields = ('name',)


class APause(Node):
    _fields = ('duration',)


class AInterp(Node):
    _fields = ('warper', 'duration', 'props', 'revolution')


class AChild(Node):
    _fields = ('child',)


WARPER_ALIASES = {}


def atl_block(node, ns):
    """An ABlock node evaluated in ns (the transform's parameters) over
    the store, as an atl.Block."""
    out = []
    for s in node.stmts:
        out.append(atl_stmt(s, ns))
    return atl.Block(out)


def atl_stmt(s, ns):
    try:
        if isinstance(s, AInterp):
            w = None
            if s.warper is not None:
                w = warpers.get(WARPER_ALIASES.get(s.warper, s.warper))
            d = ev(s.duration, ns) if s.duration is not None else 0
            props = []
            if s.props is not None:
                a, kw = callargs(s.props, ns)
                props = list(kw.items())
            return atl.Interp(w, d or 0, props)
        if isinstance(s, APause):
            return atl.Pause(ev(s.duration, ns))
        if isinstance(s, ARepeat):
            return atl.Repeat(ev(s.count, ns) if s.count is not None else None)
        if isinstance(s, ABlock):
            return atl_block(s, ns)
        if isinstance(s, AParallel):
            return atl.Parallel([atl_block(b, ns) for b in s.blocks])
        if isinstance(s, AChoice):
            opts = []
            for i in range(len(s.blocks)):
                w = s.weights[i] if s.weights else None
                opts.append((float(ev(w, ns)) if w is not None else 1.0, atl_block(s.blocks[i], ns)))
            return atl.Choice(opts)
        if isinstance(s, ATime):
            return atl.Time(ev(s.time, ns))
        if isinstance(s, AFunction):
            return atl.Function(ev(s.func, ns))
        if isinstance(s, AEvent):
            return atl.Event(s.name)
        if isinstance(s, AOn):
            b = atl_block(s.block, ns)
            h = {}
            for e in s.events:
                h[e] = b
            return atl.On(h)
        if isinstance(s, AChild):
            return atl.Child(disp.as_displayable(ev(s.child, ns)))
        if isinstance(s, AContains):
            if s.block is not None:
                t = disp.Transform(None, None, atl_block(s.block, ns))
                return atl.Child(t)
            return atl.Child(disp.as_displayable(ev(s.expr, ns)))
    except (StoryError, ui.Unwind):
        raise
    except Exception as e:
        raise StoryError('%s: %s: %s' % (s.where(), type(e).__name__, e))
    raise StoryError('%s: unknown animation statement' % (s.where(),))


CLASSES = {}
for _c in (File, Init, RSay, RMenu, RMenuItem, RIf, RWhile, RPass, RJump, RCall, RReturn,
           RPython, RLabel, RScene, RShow, RHide, Imspec, RShowScreen, RCallScreen,
           RHideScreen, RWith, RPause, RPlay, RQueue, RStop, RVoice, RWindow, RNvl,
           RDefine, RDefault, RImage, RTransform, RStyle, RScreen, RLayeredImage, LGroup,
           LAttr, LAlways, LIf, LProps, SPython, SDefault, SIf, SShowIf, SFor, SUse,
           STransclude, SDisp, ABlock, AParallel, AContains, AChoice, AOn, ARepeat, ATime,
           AFunction, AEvent, APause, AInterp, AChild):
    CLASSES[_c.__name__] = _c


_stores = {}


def named_store(name):
    s = _stores.get(name)
    if s is None:
        s = {'__name__': 'store.' + name}
        _stores[name] = s
    return s


# ---------------------------------------------------------------- with

def snapshot_now():
    cmds, anim = ui.build_cmds(host.ticks())
    return host.snapshot(cmds)


def pre_with(code):
    if code is None:
        return None, None
    t = ev(code)
    if t is None:
        return None, None
    ui.remember_positions()
    return t, snapshot_now()


def post_with(t, old):
    if t is None:
        return
    begin_with(t, old)
    wait_transition()


def begin_with(t, old):
    if ui.S.skipping:
        ui.need_redraw()
        return
    if old is None:
        old = host.snapshot()
    if hasattr(t, 'begin'):
        t.begin(getattr(ui.S, 'last_positions', {}))
    ui.S.transition = (t, old, host.ticks())
    ui.need_redraw()


def wait_transition():
    if ui.S.transition is not None:
        ui.interact(ui.TransitionWait())


# ---------------------------------------------------------------- runner

class Runner:
    def label_node(self, name):
        lab = G.labels.get(name)
        if lab is None:
            raise StoryError("no label named '%s'" % (name,))
        return lab

    def bind_label(self, lab, args, kwargs, given):
        """Binds call arguments to a label's parameters in the store; the
        old values come back on return."""
        if lab.params is None:
            if args or kwargs:
                raise StoryError("label '%s' takes no arguments" % (lab.name,))
            return None
        ns = _qm.bind(lab.params, G.store, tuple(args), kwargs or None)
        saved = {}
        for k, v in ns.items():
            saved[k] = G.store.get(k, NOTHING)
            G.store[k] = v
        return saved

    def do_return(self):
        if not G.stack:
            return None
        nxt, saved, frm = G.stack.pop()
        if saved:
            for k, v in saved.items():
                if v is NOTHING:
                    G.store.pop(k, None)
                else:
                    G.store[k] = v
        return nxt

    def run(self, node):
        from rp_boot import saves
        while node is not None:
            G.current = node
            G.steps += 1
            if isinstance(node, CHECKPOINTS) and ui.S.in_game:
                saves.log.checkpoint(node)
                if G.autosave_due:
                    G.autosave_due = False
                    saves.save('auto-chapter')
            try:
                node = node.execute(self)
            except (ui.Unwind, StoryError):
                raise
            except Exception as e:
                if type(e).__name__ in ('SystemExit', 'QuitException'):
                    raise
                raise StoryError('%s: %s: %s' % (node.where(), type(e).__name__, e))
            if node is None and G.stack:
                node = self.do_return()


def link(stmts, after):
    """Sets every statement's next: the following one, and after the last
    the statement that follows the enclosing block."""
    n = len(stmts)
    for i in range(n):
        s = stmts[i]
        nxt = stmts[i + 1] if i + 1 < n else after
        s.next = nxt
        G.by_pos[(getattr(s, 'file', None), getattr(s, 'line', 0))] = s
        if isinstance(s, RSay):
            G.say_ids[s.id] = s
        elif isinstance(s, RCall) and s.from_ is not None:
            G.from_names[s.from_] = s
        elif isinstance(s, RDefault):
            G.default_names.add(s.name.split('.')[0])
        if isinstance(s, RLabel):
            G.labels[s.name] = s
            link(s.body, nxt)
        elif isinstance(s, RWhile):
            link(s.body, s)
        elif isinstance(s, RIf):
            for cond, body in s.entries:
                link(body, nxt)
        elif isinstance(s, RMenu):
            if s.label is not None:
                G.labels[s.label] = MenuLabel(s)
            for it in s.items:
                link(it.body, nxt)


class MenuLabel:
    """`menu NAME:` can be jumped to like a label."""

    def __init__(self, menu):
        self.name = menu.label
        self.params = None
        self.body = [menu]


loaded = [False]


def load():
    """Lifts the story once and links it."""
    if loaded[0]:
        return
    loaded[0] = True
    data, data2 = _qm.lift(CLASSES)
    G.files = data or []
    G.inits = data2 or []
    for f in G.files:
        link(f.body, None)
    for i in G.inits:
        link(i.body, None)


def run_inits():
    r = Runner()
    for i in G.inits:
        if i.body:
            r.run(i.body[0])


def new_game_store(base):
    G.store.clear()
    G.store.update(base)
    G.stack = []
    for d in G.defaults:
        d.apply()


CHECKPOINTS = (RSay, RMenu, RPause, RCallScreen)


def start(label='start'):
    r = Runner()
    r.run(r.label_node(label))
