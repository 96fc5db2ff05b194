"""The main loop: one turn polls the host for events, lets the current
interaction and the shown screens react, and draws a frame only when
something changed or moves. Interactions nest: a called screen or the game
menu runs its own loop on top of the one below it."""
from rp_boot import host
from rp_boot import scene
from rp_boot import keys
from rp_boot import texttags


class Unwind(Exception):
    """Control flow across interactions; never a story error."""


class QuitException(Unwind):
    """Ends the game; start-up treats it as a normal quit."""


class Jump(Unwind):
    def __init__(self, label, args=(), kwargs=None):
        Exception.__init__(self, label)
        self.label = label
        self.args2 = args
        self.kwargs = kwargs or {}


class Call(Jump):
    pass


class StartGame(Unwind):
    def __init__(self, label='start'):
        Exception.__init__(self, label)
        self.label = label


class MainMenu(Unwind):
    pass


NOTHING = object()
FRAME_MS = 16


class State:
    def __init__(self):
        self.redraw = True
        self.mouse = (0, 0)
        self.focus = []            # [(x, y, w, h, button, screen)]
        self.focused = None        # button under keyboard or mouse focus
        self.key_focus = False
        self.window_hidden = False
        self.say = None            # the dialogue window drawer
        self.transition = None     # (transition, old snapshot, start ms)
        self.in_game = False
        self.menu_depth = 0
        self.last_frame = 0
        self.frames = 0
        self.auto = None           # autoplay driver
        self.skipping = False      # lines and transitions fly by
        self.skip_held = False     # the skip key is down
        self.skip_toggle = False   # skipping until the next choice
        self.overlays = []         # callables giving commands drawn last
        self.shot_key = ord('s')
        self.hide_key = ord('h')
        self.game_menu = 'game_menu'


S = State()


def need_redraw():
    S.redraw = True


def screens():
    from rp_boot import screens as scr
    return scr


def build_cmds(now):
    cmds = []
    animating = False
    for name in ('master', 'transient'):
        L = scene.layers[name]
        cmds.extend(scene.render_layer(L, now))
        animating = animating or L.animating
    tr = S.transition
    if tr is not None:
        t, old, start = tr
        f = (now - start) / 1000.0 / t.duration if t.duration > 0 else 1.0
        if f >= 1.0:
            S.transition = None
            if hasattr(t, 'prepare'):
                t.prepare(1.0)
                cmds = []
                for name in ('master', 'transient'):
                    cmds.extend(scene.render_layer(scene.layers[name], now))
        else:
            if hasattr(t, 'prepare'):
                t.prepare(f)
                cmds = []
                for name in ('master', 'transient'):
                    cmds.extend(scene.render_layer(scene.layers[name], now))
            cmds = t.draw(old, cmds, f)
            animating = True
    focus = []
    if S.say is not None and not S.window_hidden:
        c, fo, anim = S.say.render(now)
        cmds.extend(c)
        focus.extend(fo)
        animating = animating or anim
    scr = screens()
    for si in scr.shown_in_order():
        c, fo, anim = si.render(now)
        cmds.extend(c)
        if si.sd.modal:
            # nothing below a modal screen takes the focus
            focus = []
        focus.extend(fo)
        animating = animating or anim
    L = scene.layers['overlay']
    if L.items:
        cmds.extend(scene.render_layer(L, now))
        animating = animating or L.animating
    for o in S.overlays:
        cmds.extend(o(now))
    S.focus = focus
    return cmds, animating


def draw(now):
    cmds, animating = build_cmds(now)
    host.frame(cmds)
    S.frames += 1
    S.last_frame = now
    S.redraw = False
    texttags.cache.drawn(cmds)
    texttags.cache.sweep()
    return animating


def start_transition(t):
    """Runs after the scene changed: the last frame becomes the old picture."""
    if t is None or S.skipping:
        S.transition = None
        need_redraw()
        return
    old = host.snapshot()
    if hasattr(t, 'begin'):
        t.begin(S.last_positions if hasattr(S, 'last_positions') else {})
    S.transition = (t, old, host.ticks())
    need_redraw()


def remember_positions():
    S.last_positions = scene.positions()


def focus_at(x, y):
    for i in range(len(S.focus) - 1, -1, -1):
        fx, fy, fw, fh, b, si = S.focus[i]
        if fx <= x < fx + fw and fy <= y < fy + fh:
            return b
    return None


def set_focus(b):
    if b is not S.focused:
        if S.focused is not None:
            S.focused.hovered = False
            S.focused.dirty_screen()
        S.focused = b
        if b is not None:
            b.hovered = True
            b.dirty_screen()
        need_redraw()


def move_focus(dx, dy):
    """Arrow keys: the nearest button in that direction, else the first."""
    if not S.focus:
        return
    cur = S.focused
    if cur is None or cur.rect is None:
        set_focus(S.focus[0][4])
        S.key_focus = True
        return
    cx = cur.rect[0] + cur.rect[2] / 2.0
    cy = cur.rect[1] + cur.rect[3] / 2.0
    best = None
    best_d = 1e18
    for fx, fy, fw, fh, b, si in S.focus:
        if b is cur:
            continue
        bx = fx + fw / 2.0 - cx
        by = fy + fh / 2.0 - cy
        along = bx * dx + by * dy
        if along <= 0:
            continue
        across = abs(bx * dy) + abs(by * dx)
        d = along + across * 3
        if d < best_d:
            best_d = d
            best = b
    if best is not None:
        set_focus(best)
    S.key_focus = True


def global_key(ev, handler):
    """Keys that work everywhere; NOTHING when the key is not one of them."""
    k = ev[1]
    if k == S.shot_key and (ev[2] & keys.MOD_CTRL) == 0:
        try:
            host.user_screenshot()
        except Exception:
            pass
        return None
    if k == S.hide_key and S.say is not None and getattr(handler, 'hideable', False):
        S.window_hidden = not S.window_hidden
        need_redraw()
        return None
    return NOTHING


def game_key(ev):
    """Rollback, roll-forward, quick save and load, skip and auto while
    the story plays (not in menus). NOTHING when not one of them."""
    if not S.in_game or S.menu_depth > 0 or S.auto is not None:
        return NOTHING
    from rp_boot import saves
    from rp_boot import say
    kind = ev[0]
    if kind == 'mousedown' and ev[3] == 4:
        saves.log.back()
        return None
    if kind == 'mousedown' and ev[3] == 5:
        saves.log.forward()
        return None
    if kind == 'keyup':
        if ev[1] == keys.LCTRL or ev[1] == keys.RCTRL:
            S.skip_held = False
            S.skipping = S.skip_toggle
        return None
    if kind != 'keydown':
        return NOTHING
    k = ev[1]
    if k == keys.PAGEUP:
        saves.log.back()
        return None
    if k == keys.PAGEDOWN:
        saves.log.forward()
        return None
    if k == keys.LCTRL or k == keys.RCTRL:
        S.skip_held = True
        S.skipping = True
        return None
    if k == keys.TAB:
        S.skip_toggle = not S.skip_toggle
        S.skipping = S.skip_toggle or S.skip_held
        return None
    if k == ord('a'):
        say.prefs.auto_forward = not say.prefs.auto_forward
        return None
    if k == keys.F5:
        saves.take_thumbnail()
        saves.save('quick')
        return None
    if k == keys.F9:
        saves.load('quick')
        return None
    return NOTHING


def dispatch(ev, handler):
    kind = ev[0]
    if kind == 'quit':
        raise QuitException('window closed')
    if kind in ('mousedown', 'keydown', 'keyup'):
        r = game_key(ev)
        if r is not NOTHING:
            return NOTHING
    if kind == 'expose' or kind == 'resize':
        need_redraw()
        return NOTHING
    if kind == 'mousemove':
        S.mouse = (ev[1], ev[2])
        S.key_focus = False
        set_focus(focus_at(ev[1], ev[2]))
        return NOTHING
    scr = screens()
    if kind == 'mousedown':
        S.mouse = (ev[1], ev[2])
        if S.window_hidden and ev[3] in (1, 3):
            S.window_hidden = False
            need_redraw()
            return NOTHING
        if ev[3] == 1:
            b = focus_at(ev[1], ev[2])
            if b is not None:
                return b.activate()
        r = scr.screen_event(ev)
        if r is not NOTHING:
            return r
        if scr.modal_shown() and not handler.buttons_only:
            return NOTHING
        return handler.on_event(ev)
    if kind == 'keydown':
        if S.window_hidden:
            S.window_hidden = False
            need_redraw()
            return NOTHING
        r = scr.screen_event(ev)
        if r is not NOTHING:
            return r
        k = ev[1]
        if k == keys.UP:
            move_focus(0, -1)
            return NOTHING
        if k == keys.DOWN:
            move_focus(0, 1)
            return NOTHING
        if k == keys.LEFT:
            move_focus(-1, 0)
            return NOTHING
        if k == keys.RIGHT:
            move_focus(1, 0)
            return NOTHING
        if keys.is_confirm(k) and S.focused is not None and (S.key_focus or handler.buttons_only):
            return S.focused.activate()
        r = global_key(ev, handler)
        if r is not NOTHING:
            return r
        if scr.modal_shown() and not handler.buttons_only:
            return NOTHING
        return handler.on_event(ev)
    if kind == 'hook' and S.auto is not None:
        return NOTHING
    return handler.on_event(ev)


class Handler:
    """One interaction: what the events mean while it runs."""
    buttons_only = False   # Enter activates the button under the mouse
    hideable = False

    def on_event(self, ev):
        return NOTHING

    def tick(self, now):
        return NOTHING

    def deadline(self, now):
        return None

    def animating(self):
        return False


def interact(handler):
    """Runs the loop until the handler, a button or a screen returns a
    value, and returns it."""
    scr = screens()
    scr.begin_interaction()
    need_redraw()
    while True:
        now = host.ticks()
        busy = S.transition is not None or handler.animating()
        if S.redraw or busy or _layers_animating():
            busy = draw(now) or busy
            now = host.ticks()
        if S.auto is not None:
            r = S.auto.step(handler, now)
            if r is not NOTHING:
                return r
        dl = handler.deadline(now)
        t2 = scr.deadline(now)
        if t2 is not None and (dl is None or t2 < dl):
            dl = t2
        if S.auto is not None:
            t3 = S.auto.deadline(now)
            if t3 is not None and (dl is None or t3 < dl):
                dl = t3
        if busy or _layers_animating():
            wait = S.last_frame + FRAME_MS - now
        elif dl is not None:
            wait = dl - now
        else:
            wait = 1000
        if wait < 0:
            wait = 0
        if wait > 1000:
            wait = 1000
        evs = host.poll(wait / 1000.0)
        for ev in evs:
            r = dispatch(ev, handler)
            if r is not NOTHING:
                return r
        now = host.ticks()
        r = scr.tick(now)
        if r is not NOTHING:
            return r
        r = handler.tick(now)
        if r is not NOTHING:
            return r


def _layers_animating():
    for name in ('master', 'transient', 'overlay'):
        if scene.layers[name].animating:
            return True
    return False


class Pause(Handler):
    """Waits for a click or key, or until a number of seconds pass."""
    hideable = True

    def __init__(self, seconds=None):
        self.until = None if seconds is None else host.ticks() + int(seconds * 1000)

    def on_event(self, ev):
        if ev[0] == 'mousedown' and ev[3] == 1:
            return True
        if ev[0] == 'keydown' and keys.is_confirm(ev[1]):
            return True
        if ev[0] == 'mousedown' and ev[3] == 3 or ev[0] == 'keydown' and ev[1] == keys.ESCAPE:
            from rp_boot import say
            return say.game_menu()
        return NOTHING

    def tick(self, now):
        if self.until is not None and now >= self.until:
            return False
        if S.skipping:
            return False
        return NOTHING

    def deadline(self, now):
        return self.until


class TransitionWait(Pause):
    """Lets a transition play to its end; a click cuts it short."""

    def __init__(self):
        Pause.__init__(self, None)

    def on_event(self, ev):
        r = Pause.on_event(self, ev)
        if r is not NOTHING:
            S.transition = None
            need_redraw()
            return r
        return NOTHING

    def tick(self, now):
        if S.transition is None:
            return True
        return NOTHING

    def animating(self):
        return S.transition is not None

    def deadline(self, now):
        return None
