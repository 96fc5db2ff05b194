"""Screens written in the story's screen language: their statement nodes
evaluated into widgets each time the screen is (re)built."""
import _qm
from rp_boot import screens
from rp_boot import story
from rp_boot import disp
from rp_boot import ui

W = screens


def define(node):
    a, props = story.callargs(node.props)
    sd = screens.ScreenDef(node.name, Builder(node, props.get('style_prefix')).build,
                           modal=bool(props.get('modal', False)),
                           zorder=int(props.get('zorder', 0)),
                           layer=props.get('layer', 'screens'))
    sd.node = node
    sd.tag = props.get('tag')
    sd.style_prefix = props.get('style_prefix')
    screens.define_screen(sd)


class Builder:
    def __init__(self, node, prefix=None):
        self.node = node
        self.prefix = prefix

    def build(self, scope):
        g = story.G.store
        if self.node.params is not None and '_bound' not in scope:
            args = scope.get('_args', ())
            kw = dict([(k, v) for k, v in scope.items() if not k.startswith('_')])
            bound = _qm.bind(self.node.params, g, tuple(args), kw or None)
            for k in list(scope.keys()):
                if not k.startswith('_') and k not in bound:
                    del scope[k]
            scope.update(bound)
            scope['_bound'] = True
        prev = screens.BUILD_SCOPE[0]
        prev_prefix = screens.BUILD_PREFIX[0]
        screens.BUILD_SCOPE[0] = scope
        screens.BUILD_PREFIX[0] = self.prefix
        try:
            out = []
            build_list(self.node.body, scope, out, None)
        finally:
            screens.BUILD_SCOPE[0] = prev
            screens.BUILD_PREFIX[0] = prev_prefix
        return out


def ev(code, scope):
    return _qm.eval(code, story.G.store, scope)


def build_list(nodes, scope, out, transclude):
    for n in nodes:
        try:
            build_one(n, scope, out, transclude)
        except (story.StoryError, ui.Unwind):
            raise
        except Exception as e:
            raise story.StoryError('%s: %s: %s' % (n.where(), type(e).__name__, e))


def build_one(n, scope, out, transclude):
    if isinstance(n, story.SDisp):
        out.append(make_widget(n, scope, transclude))
    elif isinstance(n, story.SPython):
        _qm.exec(n.code, story.G.store, scope)
    elif isinstance(n, story.SDefault):
        if n.name not in scope:
            scope[n.name] = ev(n.value, scope)
    elif isinstance(n, story.SIf) or isinstance(n, story.SShowIf):
        for cond, body in n.entries:
            if cond is None or ev(cond, scope):
                build_list(body, scope, out, transclude)
                break
    elif isinstance(n, story.SFor):
        i = 0
        for v in ev(n.iter, scope):
            _qm.assign(n.target, v, story.G.store, scope)
            build_list(n.body, scope, out, transclude)
            i += 1
    elif isinstance(n, story.SUse):
        name = n.name if n.name is not None else ev(n.expr, scope)
        sd = screens.screen_defs.get(name)
        if sd is None:
            raise KeyError('screen %r is not defined' % (name,))
        a, kw = story.callargs(n.args, scope) if n.args is not None else ((), {})
        sub = dict(kw)
        sub['_args'] = a
        node = getattr(sd, 'node', None)
        if node is None:
            out.extend(sd.build(sub))
            return
        if node.params is not None:
            bound = _qm.bind(node.params, story.G.store, tuple(a), kw or None)
            sub = bound
        sub['_bound'] = True
        block = None
        if n.block is not None:
            block = (n.block, scope, transclude)
        build_list(node.body, sub, out, block)
    elif isinstance(n, story.STransclude):
        if transclude is not None:
            body, sc, tr = transclude
            build_list(body, sc, out, tr)
    else:
        raise story.StoryError('%s: not a screen statement' % (n.where(),))


PREFIXED = {'text': 'text', 'label': 'label_text', 'textbutton': 'button', 'button': 'button',
            'imagebutton': 'button', 'frame': 'frame', 'window': 'window', 'vbox': 'vbox',
            'hbox': 'hbox', 'fixed': 'fixed', 'grid': 'grid', 'bar': 'bar'}

CONTAINERS = ('fixed', 'vbox', 'hbox', 'frame', 'window', 'viewport', 'side', 'grid', 'button')


def make_widget(n, scope, transclude):
    kind = n.kind
    args = ()
    props = {}
    if n.args is not None:
        args, kw = story.callargs(n.args, scope)
    if n.props is not None:
        a, props = story.callargs(n.props, scope)
    props = dict(props)
    prefix = screens.BUILD_PREFIX[0]
    if prefix and 'style' not in props and kind in PREFIXED:
        # style_prefix "p": a button is styled "p_button", its text "p_button_text"
        props['style'] = prefix + '_' + PREFIXED[kind]
    children = []
    if n.children:
        build_list(n.children, scope, children, transclude)
    if kind == 'text':
        return W.Text(args[0] if args else '', props, props.get('style'))
    if kind == 'label':
        return W.Text(args[0] if args else '', props, props.get('style', 'label_text'))
    if kind == 'textbutton':
        return W.textbutton(args[0] if args else '', props.pop('action', None), props)
    if kind == 'button':
        action = props.pop('action', None)
        child = children[0] if len(children) == 1 else W.Box('fixed', {'xsize': props.get('xsize', 0), 'ysize': props.get('ysize', 0)}, children)
        if len(children) != 1:
            child = W.Box('vbox', {}, children)
        return W.Button(child, action, props)
    if kind == 'imagebutton':
        action = props.pop('action', None)
        idle = props.pop('idle', None) or props.pop('auto', None)
        hover = props.pop('hover', None) or idle
        return ImageButton(idle, hover, action, props)
    if kind in ('add', 'image'):
        return W.Image(args[0] if args else None, props)
    if kind == 'null':
        return W.Null(props)
    if kind in ('fixed', 'vbox', 'hbox', 'frame', 'window'):
        return W.Box(kind, props, children)
    if kind in ('viewport', 'side'):
        return W.Box('fixed', props, children)
    if kind == 'grid':
        cols = int(args[0]) if args else 1
        return Grid(cols, props, children)
    if kind == 'key':
        return W.Key(args[0], props.get('action'))
    if kind == 'timer':
        return W.Timer(args[0], props.get('action'), bool(props.get('repeat', False)))
    if kind in ('bar', 'vbar'):
        return Bar(props)
    if kind == 'input':
        return W.Text(str(props.get('default', '')), props)
    raise ValueError('unknown screen displayable %r' % (kind,))


class ImageButton(W.Button):
    def __init__(self, idle, hover, action, props):
        W.Button.__init__(self, W.Image(idle), action, props)
        self.idle = self.child
        self.hover = W.Image(hover)
        if 'padding' not in props:
            self.props['padding'] = 0

    def layout(self, aw, ah, si):
        self.child = self.hover if self.hovered else self.idle
        return W.Button.layout(self, aw, ah, si)

    def get(self, key, default=None):
        if key in ('background', 'hover_background', 'insensitive_background', 'selected_background'):
            return self.props.get(key)
        return W.Button.get(self, key, default)


class Grid(W.Widget):
    def __init__(self, cols, props, children):
        W.Widget.__init__(self, props, children)
        self.cols = max(1, cols)

    def layout(self, aw, ah, si):
        sp = self.props.get('spacing', 0)
        laid = [c.layout(aw, ah, si) for c in self.children]
        cw = max([r[0] for r in laid] or [0])
        ch = max([r[1] for r in laid] or [0])
        cmds = []
        focus = []
        for i in range(len(laid)):
            r = laid[i]
            x = (i % self.cols) * (cw + sp)
            y = (i // self.cols) * (ch + sp)
            cmds.extend(disp.offset(r[2], x, y))
            focus.extend([(f[0] + x, f[1] + y) + f[2:] for f in r[3]])
        rows = (len(laid) + self.cols - 1) // self.cols
        return (self.cols * (cw + sp) - sp if laid else 0, rows * (ch + sp) - sp if laid else 0, cmds, focus)


class Bar(W.Widget):
    """A value shown as a filled bar (display only)."""

    def layout(self, aw, ah, si):
        w = self.props.get('xsize', 200)
        h = self.props.get('ysize', 16)
        rng = self.props.get('range', 1) or 1
        v = self.props.get('value', 0)
        try:
            f = max(0.0, min(1.0, float(v) / float(rng)))
        except Exception:
            f = 0.0
        cmds = [('fill', w / 2.0, h / 2.0, w, h, 0, 1.0, (40, 40, 60, 255), None)]
        if f > 0:
            cmds.append(('fill', w * f / 2.0, h / 2.0, w * f, h, 0, 1.0, (160, 160, 230, 255), None))
        return (w, h, cmds, [])
