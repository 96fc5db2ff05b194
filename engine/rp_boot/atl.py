"""The animation language at run time: statements already evaluated into
plain objects, and the executor that advances them against a clock and
writes the transform properties of one shown thing."""
import random
from rp_boot import warpers

# default property values of a transform state
DEFAULTS = {
    'xpos': 0, 'ypos': 0, 'xanchor': 0, 'yanchor': 0,
    'xoffset': 0, 'yoffset': 0, 'zoom': 1.0, 'xzoom': 1.0, 'yzoom': 1.0,
    'alpha': 1.0, 'rotate': 0.0, 'additive': 0.0,
}

K_INTERP, K_PAUSE, K_REPEAT, K_BLOCK, K_PARALLEL, K_CHOICE = 1, 2, 3, 4, 5, 6
K_TIME, K_FUNCTION, K_EVENT, K_ON, K_CHILD = 7, 8, 9, 10, 11


def expand(name, value):
    """One written property as the (key, value) pairs it sets."""
    if name == 'xalign':
        return [('xpos', value), ('xanchor', value)]
    if name == 'yalign':
        return [('ypos', value), ('yanchor', value)]
    if name == 'align':
        return [('xpos', value[0]), ('xanchor', value[0]),
                ('ypos', value[1]), ('yanchor', value[1])]
    if name == 'pos':
        return [('xpos', value[0]), ('ypos', value[1])]
    if name == 'anchor':
        return [('xanchor', value[0]), ('yanchor', value[1])]
    if name == 'offset':
        return [('xoffset', value[0]), ('yoffset', value[1])]
    if name == 'xcenter':
        return [('xpos', value), ('xanchor', 0.5)]
    if name == 'ycenter':
        return [('ypos', value), ('yanchor', 0.5)]
    if name == 'xycenter' or name == 'center':
        return [('xpos', value[0]), ('ypos', value[1]), ('xanchor', 0.5), ('yanchor', 0.5)]
    if name == 'angle':
        return [('rotate', value)]
    if name == 'xysize':
        return [('size', value)]
    if name in DEFAULTS or name in KNOWN:
        return [(name, value)]
    raise ValueError('unknown transform property %r' % (name,))


# written by the story but not drawn differently (kept for functions that
# read them)
KNOWN = set(['child', 'size', 'xsize', 'ysize', 'around', 'alignaround', 'radius', 'rotate_pad',
             'transform_anchor', 'fit', 'crop', 'corner1', 'corner2', 'subpixel', 'delay',
             'events', 'nearest', 'xtile', 'ytile', 'xpan', 'ypan', 'zpos', 'matrixcolor',
             'blur', 'clip'])


def lerp(a, b, f):
    """Value between a and b at fraction f; ints stay ints (pixels),
    tuples go element by element, anything else switches at the end."""
    ta = type(a)
    tb = type(b)
    if (ta is int or ta is float) and (tb is int or tb is float):
        v = a + (b - a) * f
        if ta is int and tb is int:
            return int(round(v))
        return v
    if (ta is tuple or ta is list) and (tb is tuple or tb is list) and len(a) == len(b):
        return tuple([lerp(a[i], b[i], f) for i in range(len(a))])
    return b if f >= 1.0 else a


class Interp:
    """warper duration: prop value ... (duration 0 sets at once)"""
    kind = K_INTERP

    def __init__(self, warper, duration, props):
        self.warper = warper          # function
        self.duration = float(duration)
        self.props = []               # expanded (key, value)
        for name, value in props:
            self.props.extend(expand(name, value))


class Pause:
    kind = K_PAUSE

    def __init__(self, duration):
        self.duration = float(duration)


class Repeat:
    kind = K_REPEAT

    def __init__(self, count=None):
        self.count = count


class Block:
    kind = K_BLOCK

    def __init__(self, stmts):
        self.stmts = stmts
        # time statements split the block: index -> start time
        self.times = [(i, s.time) for i, s in enumerate(stmts) if s.kind == K_TIME]


class Parallel:
    kind = K_PARALLEL

    def __init__(self, blocks):
        self.blocks = blocks


class Choice:
    kind = K_CHOICE

    def __init__(self, options):
        self.options = options        # [(weight, Block)]


class Time:
    kind = K_TIME

    def __init__(self, time):
        self.time = float(time)


class Function:
    """Calls f(state, st, at) each frame until it returns None; a number
    means 'call again later'."""
    kind = K_FUNCTION

    def __init__(self, fn):
        self.fn = fn


class Event:
    kind = K_EVENT

    def __init__(self, name):
        self.name = name


class On:
    kind = K_ON

    def __init__(self, handlers):
        self.handlers = handlers      # {event name: Block}


class Child:
    kind = K_CHILD

    def __init__(self, child):
        self.child = child


class BlockState:
    __slots__ = ('i', 'start', 'sub', 'loops', 'iter_start')

    def __init__(self):
        self.i = 0
        self.start = 0.0
        self.sub = None
        self.loops = 0
        self.iter_start = 0.0


class Runner:
    """Runs one evaluated block against a props dict. update(t) with the
    time since the transform was shown; done once everything finished."""

    def __init__(self, block, props, event='show', rng=None):
        self.block = block
        self.props = props
        self.state = BlockState()
        self.done = False
        self.event = event
        self.rng = rng if rng is not None else random
        self.last_t = 0.0

    def update(self, t):
        self.last_t = t
        if self.done:
            return True
        r = self.run_block(self.block, self.state, t)
        if r is not None:
            self.done = True
        return self.done

    def run_block(self, block, st, t):
        stmts = block.stmts
        n = len(stmts)
        if block.times:
            # a time statement whose moment has come takes over
            for idx, tm in block.times:
                if idx >= st.i and t >= tm:
                    st.i = idx + 1
                    st.start = tm
                    st.sub = None
        while st.i < n:
            s = stmts[st.i]
            k = s.kind
            if k == K_TIME:
                # reached in sequence: wait for it
                if t < s.time:
                    return None
                st.start = s.time
                st.i += 1
                st.sub = None
                continue
            if k == K_REPEAT:
                st.loops += 1
                if s.count is not None and st.loops >= s.count:
                    st.i += 1
                    continue
                if st.start <= st.iter_start:
                    # an iteration that takes no time would loop forever
                    return None
                st.i = 0
                st.iter_start = st.start
                st.sub = None
                continue
            used = self.run_stmt(s, st, t - st.start)
            if used is None:
                return None
            st.start += used
            st.i += 1
            st.sub = None
        return st.start

    def run_stmt(self, s, st, e):
        """Runs statement s at elapsed time e; the time it took once done,
        else None."""
        k = s.kind
        p = self.props
        if k == K_INTERP:
            if st.sub is None:
                st.sub = [(key, p.get(key, DEFAULTS.get(key))) for key, v in s.props]
            d = s.duration
            if d <= 0.0 or e >= d:
                for key, v in s.props:
                    p[key] = v
                return d if d > 0.0 else 0.0
            f = warpers.apply(s.warper, e / d)
            starts = st.sub
            i = 0
            for key, v in s.props:
                p[key] = lerp(starts[i][1], v, f)
                i += 1
            return None
        if k == K_PAUSE:
            return s.duration if e >= s.duration else None
        if k == K_BLOCK:
            if st.sub is None:
                st.sub = BlockState()
            r = self.run_block(s, st.sub, e)
            return r
        if k == K_PARALLEL:
            if st.sub is None:
                st.sub = [[BlockState(), None] for b in s.blocks]
            longest = 0.0
            running = False
            i = 0
            for b in s.blocks:
                slot = st.sub[i]
                i += 1
                if slot[1] is None:
                    slot[1] = self.run_block(b, slot[0], e)
                if slot[1] is None:
                    running = True
                elif slot[1] > longest:
                    longest = slot[1]
            return None if running else longest
        if k == K_CHOICE:
            if st.sub is None:
                total = 0.0
                for w, b in s.options:
                    total += w
                pick = self.rng.random() * total
                chosen = s.options[-1][1]
                for w, b in s.options:
                    if pick < w:
                        chosen = b
                        break
                    pick -= w
                st.sub = [chosen, BlockState()]
            return self.run_block(st.sub[0], st.sub[1], e)
        if k == K_FUNCTION:
            r = s.fn(p, e, self.last_t)
            if r is None:
                return 0.0
            return None
        if k == K_CHILD:
            p['child'] = s.child
            return 0.0
        if k == K_EVENT:
            return 0.0
        if k == K_ON:
            h = s.handlers.get(self.event)
            if h is None and self.event == 'replace':
                h = s.handlers.get('show')
            if h is None:
                return 0.0
            if st.sub is None:
                st.sub = BlockState()
            return self.run_block(h, st.sub, e)
        raise ValueError('bad animation statement')
