"""What is on screen: named images, layers of shown images with their
transform state, and transitions between two pictures."""
from rp_boot import host
from rp_boot import disp
from rp_boot import atl
from rp_boot import warpers

LAYERS = ('master', 'transient', 'screens', 'overlay')

# image name (tuple of words) -> displayable
images = {}
_auto_done = [False]


def register_image(name, d):
    images[tuple(name)] = d


def _auto_images():
    # game/images/NAME WORDS.png becomes the image ('name', 'words')
    _auto_done[0] = True
    try:
        files = host.list_files()
    except Exception:
        return
    for f in files:
        if not f.startswith('images/'):
            continue
        base = f.rsplit('/', 1)[-1]
        dot = base.rfind('.')
        if dot <= 0 or base[dot + 1:].lower() not in ('png', 'webp', 'jpg', 'jpeg'):
            continue
        key = tuple(base[:dot].lower().split())
        if key and key not in images:
            images[key] = disp.Image(f)


def lookup_image(name, current=None):
    """The displayable for an image name. Layered images and images of the
    same tag resolve attributes: the image holding all the given words and
    fewest others wins."""
    if not _auto_done[0]:
        _auto_images()
    name = tuple(name)
    d = images.get(name)
    if d is not None:
        return d
    base = images.get(name[:1])
    if isinstance(base, disp.LayeredImage) or isinstance(base, disp.Transform) and \
            isinstance(base.child, disp.LayeredImage):
        return base.with_attrs(name[1:])
    want = set(name)
    best = None
    best_extra = 1000
    for k, v in images.items():
        if k[0] != name[0]:
            continue
        ks = set(k)
        if want <= ks and len(ks) - len(want) < best_extra:
            best = v
            best_extra = len(ks) - len(want)
    if best is None:
        raise KeyError('image %r is not defined' % (' '.join(name),))
    return best


def resolve_name(tag, attrs, old_name):
    """Attributes given to an image already shown replace the old ones:
    a layered image keeps the old attributes of other groups, a plain
    image takes the new name as written (prefixed by the tag)."""
    if old_name is None or not attrs:
        return (tag,) + tuple(attrs) if attrs else (old_name or (tag,))
    base = images.get((tag,))
    if isinstance(base, disp.Transform) and isinstance(base.child, disp.LayeredImage):
        base = base.child
    if isinstance(base, disp.LayeredImage):
        known = {}
        gi = 0
        for it in base.items:
            if it[0] == 'group':
                for a in it[2]:
                    known[a[0]] = gi
                gi += 1
        groups = set([known.get(a) for a in attrs])
        keep = [a for a in old_name[1:] if known.get(a) not in groups and a not in attrs]
        return (tag,) + tuple(keep) + tuple(attrs)
    return (tag,) + tuple(attrs)


# default placement: centred at the bottom of the screen
DEFAULT_PROPS = {'xpos': 0.5, 'xanchor': 0.5, 'ypos': 1.0, 'yanchor': 1.0}


class Shown:
    def __init__(self, tag, name, d, zorder=0):
        self.tag = tag
        self.name = name
        self.d = d
        self.zorder = zorder
        self.props = dict(DEFAULT_PROPS)
        self.runners = []
        self.start = host.ticks()
        self.anim_start = self.start
        self.cmds = None
        self.box = None          # (left, top) when last placed, for moves
        self.move_from = None


class Layer:
    def __init__(self, name):
        self.name = name
        self.items = []
        self.cmds = ()
        self.dirty = True
        self.animating = False

    def find(self, tag):
        for s in self.items:
            if s.tag == tag:
                return s
        return None


layers = {}
for _n in LAYERS:
    layers[_n] = Layer(_n)


def layer(name):
    l = layers.get(name)
    if l is None:
        raise KeyError('no layer %r' % (name,))
    return l


def show(name, at_list=None, layer_name='master', zorder=None, behind=None,
         tag=None, block=None, d=None):
    """Shows an image by name. at_list holds transform props dicts or
    atl.Block objects; block is an animation written under the statement."""
    name = tuple(name)
    L = layer(layer_name)
    t = tag or name[0]
    old = L.find(t)
    full = resolve_name(t, name[1:], old.name if old else None) if tag is None else name
    if d is None:
        d = lookup_image(full)
    src = d
    if old is not None and getattr(old, 'src', None) is src:
        d = old.d            # the same picture again: its animation goes on
    elif hasattr(d, 'fresh'):
        d = d.fresh()        # a new showing starts its animation over
    if old is None:
        s = Shown(t, full, d, zorder or 0)
        s.src = src
        orig = images.get((t,))
        if isinstance(orig, disp.Transform):
            orig = orig.child
        dflt = getattr(orig, 'default_at', None)
        if at_list is None and block is None and dflt:
            at_list = dflt
        if behind:
            idx = len(L.items)
            for i in range(len(L.items)):
                if L.items[i].tag in behind:
                    idx = i
                    break
            L.items.insert(idx, s)
        else:
            L.items.append(s)
        event = 'show'
    else:
        s = old
        s.name = full
        if getattr(old, 'src', None) is not src:
            s.d = d
            s.src = src
            s.start = host.ticks()
        if zorder is not None:
            s.zorder = zorder
        event = 'replace'
    if at_list is not None or block is not None:
        s.runners = []
        s.anim_start = host.ticks()
        for a in (at_list or ()):
            if isinstance(a, dict):
                s.props.update(a)
            else:
                s.runners.append(atl.Runner(a, s.props, event))
        if block is not None:
            s.runners.append(atl.Runner(block, s.props, event))
    L.items.sort(key=lambda x: x.zorder)
    s.cmds = None
    L.dirty = True
    return s


def hide(tag, layer_name='master'):
    L = layer(layer_name)
    for i in range(len(L.items)):
        if L.items[i].tag == tag:
            del L.items[i]
            L.dirty = True
            return True
    return False


def clear(layer_name='master'):
    L = layer(layer_name)
    L.items = []
    L.dirty = True


def showing(tag, layer_name='master'):
    return layer(layer_name).find(tag) is not None


def render_layer(L, now):
    """The layer's commands; re-made only for what changed or moves."""
    if not L.dirty and not L.animating:
        return L.cmds
    cmds = []
    animating = False
    for s in L.items:
        if s.runners:
            t = (now - s.anim_start) / 1000.0
            for r in s.runners:
                if not r.done:
                    r.update(t)
                    if not r.done:
                        animating = True
            s.cmds = None
        d = s.props.get('child', s.d)
        moving = s.move_from is not None
        if s.cmds is None or d.animated or moving:
            st = (now - s.start) / 1000.0
            r = d.render(st, st)
            out = disp.transform(r, s.props, host.W, host.H)
            if moving:
                dx, dy = s.move_from
                out = disp.offset(out, dx, dy)
            s.cmds = out
            if d.animated:
                animating = True
        cmds.extend(s.cmds)
    L.cmds = cmds
    L.dirty = False
    L.animating = animating
    return cmds


def positions():
    """Where each master-layer image stands now, for move transitions."""
    out = {}
    for s in layers['master'].items:
        r = s.d.render(0.0, 0.0)
        p = s.props
        g = p.get
        z = g('zoom', 1.0)
        rw = r[0] * abs(z * g('xzoom', 1.0))
        rh = r[1] * abs(z * g('yzoom', 1.0))
        x = disp.number_px(g('xpos', 0), host.W) - disp.number_px(g('xanchor', 0), rw) + g('xoffset', 0)
        y = disp.number_px(g('ypos', 0), host.H) - disp.number_px(g('yanchor', 0), rh) + g('yoffset', 0)
        out[s.tag] = (x, y)
    return out


# ---------------------------------------------------------------- transitions

class Transition:
    duration = 0.0

    def begin(self, old_cmds_fn):
        pass

    def draw(self, old, new, f):
        return new


class Dissolve(Transition):
    def __init__(self, time=0.5, warper='linear'):
        self.duration = float(time)
        self.warper = warpers.get(warper) if isinstance(warper, str) else warper

    def draw(self, old, new, f):
        a = 1.0 - warpers.apply(self.warper, f)
        return list(new) + [old_cmd(old, a)]


class Fade(Transition):
    """Fades to a colour, holds, fades the new scene in."""

    def __init__(self, out_time=0.5, hold_time=0.0, in_time=0.5, color='#000'):
        self.out_time = float(out_time)
        self.hold_time = float(hold_time)
        self.in_time = float(in_time)
        self.duration = self.out_time + self.hold_time + self.in_time
        self.color = disp.parse_color(color)

    def draw(self, old, new, f):
        t = f * self.duration
        if t < self.out_time:
            return [old_cmd(old, 1.0), self._fill(t / self.out_time)]
        t -= self.out_time
        if t < self.hold_time:
            return [self._fill(1.0)]
        t -= self.hold_time
        a = 1.0 - (t / self.in_time if self.in_time > 0 else 1.0)
        return list(new) + [self._fill(a)]

    def _fill(self, a):
        return ('fill', host.W / 2.0, host.H / 2.0, host.W, host.H, 0, a, self.color, None)


class Slide(Transition):
    """The new scene pushes the old one out towards a side."""

    def __init__(self, time=0.5, direction='left', warper='ease'):
        self.duration = float(time)
        self.direction = direction
        self.warper = warpers.get(warper) if isinstance(warper, str) else warper

    def draw(self, old, new, f):
        g = warpers.apply(self.warper, f)
        dx = dy = 0.0
        if self.direction == 'left':
            dx = -host.W
        elif self.direction == 'right':
            dx = host.W
        elif self.direction == 'up':
            dy = -host.H
        else:
            dy = host.H
        oc = old_cmd(old, 1.0)
        oc = oc[:6] + (oc[6] + dx * g, oc[7] + dy * g) + oc[8:]
        return [oc] + disp.offset(new, -dx * (1.0 - g), -dy * (1.0 - g))


class Move(Transition):
    """Images that stay but change place glide there; the rest of the
    scene changes at once."""

    def __init__(self, time=0.5, warper='ease'):
        self.duration = float(time)
        self.warper = warpers.get(warper) if isinstance(warper, str) else warper
        self.before = {}

    def begin(self, before):
        self.before = before

    def prepare(self, f):
        g = warpers.apply(self.warper, f)
        after = positions()
        for s in layers['master'].items:
            b = self.before.get(s.tag)
            a = after.get(s.tag)
            if b is None or a is None or f >= 1.0:
                s.move_from = None
            else:
                s.move_from = ((b[0] - a[0]) * (1.0 - g), (b[1] - a[1]) * (1.0 - g))
            s.cmds = None
        layers['master'].dirty = True

    def draw(self, old, new, f):
        return new


def old_cmd(handle, alpha):
    return ('img', handle, 0, 0, host.W, host.H, host.W / 2.0, host.H / 2.0,
            host.W, host.H, 0, alpha, None, None)
