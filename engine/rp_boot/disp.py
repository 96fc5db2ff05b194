"""Displayables and their renders. A render is (w, h, cmds): draw commands
of the host's draw-list format in the render's own coordinates, with the
box's top-left corner at (0, 0)."""
import math
from rp_boot import host
from rp_boot import atl

EMPTY = (0, 0, ())


def number_px(v, extent):
    """Position value: an int is pixels, a float a fraction of extent."""
    if type(v) is float:
        return v * extent
    if v is None:
        return 0
    return v


def transform(r, p, aw, ah, alpha_mul=1.0):
    """Places render r by the transform properties p inside an area of
    aw x ah; returns the commands in area coordinates."""
    w, h, cmds = r
    if not cmds:
        return []
    g = p.get
    zoom = g('zoom', 1.0)
    zx = zoom * g('xzoom', 1.0)
    zy = zoom * g('yzoom', 1.0)
    size = g('size')
    if size is not None or 'xsize' in p or 'ysize' in p:
        # a size scales the picture to it (before zoom)
        xs = size[0] if size is not None else g('xsize')
        ys = size[1] if size is not None else g('ysize')
        if xs and w:
            zx = zx * xs / float(w)
        if ys and h:
            zy = zy * ys / float(h)
    ax = zx if zx >= 0 else -zx
    ay = zy if zy >= 0 else -zy
    rw = w * ax
    rh = h * ay
    left = number_px(g('xpos', 0), aw) - number_px(g('xanchor', 0), rw) + g('xoffset', 0)
    top = number_px(g('ypos', 0), ah) - number_px(g('yanchor', 0), rh) + g('yoffset', 0)
    alpha = g('alpha', 1.0) * alpha_mul
    rot = g('rotate', 0.0)
    add = g('additive', 0.0)
    if rot:
        rad = rot * math.pi / 180.0
        cs = math.cos(rad)
        sn = math.sin(rad)
        hx = rw / 2.0
        hy = rh / 2.0
    out = []
    for c in cmds:
        if c[0] == 'fill':
            cx = c[1]
            cy = c[2]
        else:
            cx = c[6]
            cy = c[7]
        cx = (w - cx) * ax if zx < 0 else cx * ax
        cy = (h - cy) * ay if zy < 0 else cy * ay
        if rot:
            dx = cx - hx
            dy = cy - hy
            cx = hx + dx * cs - dy * sn
            cy = hy + dx * sn + dy * cs
        if c[0] == 'fill':
            out.append(('fill', left + cx, top + cy, c[3] * zx, c[4] * zy,
                        c[5] + rot, c[6] * alpha, c[7], None))
        else:
            a = c[13]
            if add:
                a = (add, add, add)
            out.append((c[0], c[1], c[2], c[3], c[4], c[5], left + cx, top + cy,
                        c[8] * zx, c[9] * zy, c[10] + rot, c[11] * alpha, c[12], a))
    return out


def offset(cmds, dx, dy, alpha=1.0):
    """Commands moved by (dx, dy) and faded by alpha."""
    out = []
    for c in cmds:
        if c[0] == 'fill':
            out.append(('fill', c[1] + dx, c[2] + dy, c[3], c[4], c[5], c[6] * alpha, c[7], None))
        else:
            out.append((c[0], c[1], c[2], c[3], c[4], c[5], c[6] + dx, c[7] + dy,
                        c[8], c[9], c[10], c[11] * alpha, c[12], c[13]))
    return out


class Displayable:
    animated = False      # its picture depends on time

    def render(self, st, at):
        return EMPTY

    def with_attrs(self, attrs):
        """The displayable for these attributes (layered images choose)."""
        return self

    def size(self):
        r = self.render(0.0, 0.0)
        return r[0], r[1]


class Image(Displayable):
    def __init__(self, path):
        self.path = path
        self._r = None

    def render(self, st, at):
        r = self._r
        if r is None:
            # an image's size is its file's, also for a double-resolution
            # file (name@2x.png: the host may keep a halved texture of it);
            # the story gives it its size on the canvas with zoom
            hd, w, h = host.image(self.path)
            r = (w, h, (('img', hd, 0, 0, w, h, w / 2.0, h / 2.0, w, h, 0, 1.0, None, None),))
            self._r = r
        return r

    def __repr__(self):
        return 'Image(%r)' % (self.path,)


def parse_color(c):
    """'#rgb', '#rrggbb', '#rrggbbaa' or a tuple, as an (r, g, b, a) tuple."""
    if isinstance(c, (tuple, list)):
        if len(c) == 3:
            return (c[0], c[1], c[2], 255)
        return tuple(c)
    s = str(c)
    if s.startswith('#'):
        s = s[1:]
    if len(s) == 3 or len(s) == 4:
        s = ''.join([ch + ch for ch in s])
    if len(s) == 6:
        s = s + 'ff'
    if len(s) != 8:
        raise ValueError('bad colour %r' % (c,))
    return (int(s[0:2], 16), int(s[2:4], 16), int(s[4:6], 16), int(s[6:8], 16))


class Solid(Displayable):
    def __init__(self, color, xsize=host.W, ysize=host.H):
        self.color = parse_color(color)
        self._r = (xsize, ysize, (('fill', xsize / 2.0, ysize / 2.0, xsize, ysize, 0, 1.0, self.color, None),))

    def render(self, st, at):
        return self._r


class Null(Displayable):
    def __init__(self, width=0, height=0):
        self._r = (width, height, ())

    def render(self, st, at):
        return self._r


class Fixed(Displayable):
    """Children drawn on top of each other, each placed by its own
    properties inside the fixed's box (the screen unless sized)."""

    def __init__(self, children=(), xsize=host.W, ysize=host.H):
        self.children = list(children)    # [(displayable, props)]
        self.xsize = xsize
        self.ysize = ysize
        self.animated = any([getattr(d, 'animated', False) for d, p in self.children])

    def render(self, st, at):
        cmds = []
        rs = [d.render(st, at) for d, p in self.children]
        w = self.xsize
        h = self.ysize
        if w is None or h is None:
            # unsized: as big as the largest child
            w = max([r[0] for r in rs] or [0])
            h = max([r[1] for r in rs] or [0])
        i = 0
        for d, p in self.children:
            cmds.extend(transform(rs[i], p, w, h))
            i += 1
        return (w, h, tuple(cmds))


class Transform(Displayable):
    """A child under fixed transform properties, or under an animation
    (a Block of the animation language), restarted each time it is shown."""

    def __init__(self, child, props=None, block=None):
        self.child = child
        self.props = props or {}
        self.block = block
        self.animated = block is not None or getattr(child, 'animated', False)
        self._runner = None

    def render(self, st, at):
        p = self.props
        child = self.child
        if self.block is not None:
            if self._runner is None:
                self._runner = atl.Runner(self.block, dict(self.props))
            self._runner.update(st)
            p = self._runner.props
            child = p.get('child', child)
        if child is None:
            return EMPTY
        r = child.render(st, at)
        cmds = transform(r, p, r[0], r[1])
        g = p.get
        z = g('zoom', 1.0)
        w = r[0] * abs(z * g('xzoom', 1.0))
        h = r[1] * abs(z * g('yzoom', 1.0))
        # positions inside the box were applied; report the box
        return (w, h, tuple(cmds))

    def with_attrs(self, attrs):
        c = self.child.with_attrs(attrs) if self.child is not None else None
        if c is self.child:
            return self
        return Transform(c, self.props, self.block)

    def fresh(self):
        """The same picture with its animation from the start, for a new
        showing."""
        if self.block is None:
            return self
        return Transform(self.child, self.props, self.block)


class LayeredImage(Displayable):
    """Layers chosen by attributes: `always` layers, then one attribute per
    group (the given one, else the group's default)."""

    def __init__(self, name, items):
        self.name = name
        # items: [('always', disp, cond) | ('group', gname, [(attr, disp, default, cond)], multiple)]
        self.items = items
        self.attrs = ()
        self._cache = {}

    def known_attrs(self):
        out = set()
        for it in self.items:
            if it[0] == 'group':
                for a in it[2]:
                    out.add(a[0])
        return out

    def with_attrs(self, attrs):
        key = tuple(sorted(attrs))
        d = self._cache.get(key)
        if d is None:
            d = LayeredImage(self.name, self.items)
            d.attrs = key
            d._cache = self._cache
            self._cache[key] = d
        return d

    def layers(self):
        chosen = []
        wanted = set(self.attrs)
        # conditions see every attribute in effect: given and defaults
        shown = set(wanted)
        for it in self.items:
            if it[0] == 'group' and not [a for a in it[2] if a[0] in wanted]:
                for a in it[2]:
                    if a[2]:
                        shown.add(a[0])
        for it in self.items:
            if it[0] == 'always':
                if it[2] is None or it[2](shown):
                    chosen.append(it[1])
                continue
            group = it[2]
            hit = [a for a in group if a[0] in wanted]
            if not hit:
                hit = [a for a in group if a[2]]
            if hit and not it[3]:
                hit = hit[:1]
            for a in hit:
                if a[3] is None or a[3](shown):
                    chosen.append(a[1])
        return chosen

    def render(self, st, at):
        cmds = []
        w = 0
        h = 0
        for d in self.layers():
            r = d.render(st, at)
            if r[0] > w:
                w = r[0]
            if r[1] > h:
                h = r[1]
            cmds.extend(r[2])
        return (w, h, tuple(cmds))


class Snapshot(Displayable):
    """A host snapshot: the whole screen as one picture."""

    def __init__(self, handle):
        self.handle = handle
        self._r = (host.W, host.H, (('img', handle, 0, 0, host.W, host.H, host.W / 2.0,
                                     host.H / 2.0, host.W, host.H, 0, 1.0, None, None),))

    def render(self, st, at):
        return self._r


def as_displayable(d):
    """Strings name images or files; displayables pass through."""
    if isinstance(d, Displayable):
        return d
    if isinstance(d, str):
        if d.startswith('#'):
            return Solid(d)
        if '.' in d and ' ' not in d:
            return Image(d)
        from rp_boot import scene
        return scene.lookup_image(tuple(d.split()))
    if d is None:
        return Null()
    raise TypeError('not a displayable: %r' % (d,))
