"""The engine: start-up calls run(), autoplay() or brute()."""
from rp_boot import host
from rp_boot import ui
from rp_boot import story
from rp_boot import screens
from rp_boot import say
from rp_boot import scene
from rp_boot import store_base
from rp_boot import builtin_screens
from rp_boot import saves

_ready = [None]


def boot():
    """Lifts the story, runs the init statements once, and remembers the
    store they left as the start of every new game."""
    if _ready[0] is not None:
        return _ready[0]
    story.load()
    g = story.G
    g.store.clear()
    g.store.update(store_base.base())
    story.run_inits()
    builtin_screens.install()
    saves.load_persistent()
    apply_prefs()
    per = g.store.get('persistent')
    if per is not None:
        for k, v in g.persistent_fields.items():
            setattr(per, k, v)
    _ready[0] = dict(g.store)
    g.base = _ready[0]
    return _ready[0]


def apply_prefs():
    from rp_boot import audio
    p = say.prefs
    for ch in ('music', 'sound', 'voice'):
        audio.set_volume(ch, getattr(p, ch + '_volume'))
    if p.fullscreen:
        import _gfx
        p.fullscreen = bool(_gfx.fullscreen(True))


def reset_scene():
    for name in scene.LAYERS:
        scene.clear(name)
    screens.shown[:] = []
    say.window.line = None
    say.window.shown = False
    say.window.nvl = []
    say.window.nvl_mode = False
    ui.S.transition = None
    ui.S.say = say.window


def play_game(label, state=None, plant=None):
    """Plays from a label (or a restored state) until the story ends; Jump
    exceptions from screens restart at their label, Restore (load,
    rollback) goes on from the restored statement."""
    base = boot()
    story.new_game_store(base)
    if plant:
        story.G.store.update(plant)
    reset_scene()
    ui.S.in_game = True
    if state is None:
        saves.log.clear()
    node = None
    try:
        while True:
            try:
                if state is not None:
                    node, msg = saves.apply(state)
                    state = None
                    if msg:
                        notify(msg)
                if node is None:
                    node = story.Runner().label_node(label)
                story.Runner().run(node)
                # the story ended: the label it ended in is an ending reached
                if story.G.last_label:
                    story.G.endings.add(story.G.last_label)
                return
            except ui.Jump as j:
                node = story.Runner().label_node(j.label)
            except saves.Restore as r:
                state = r.state
                node = None
    finally:
        ui.S.in_game = False
        saves.save_persistent()
        reset_scene()


def notify(msg):
    """A message the player confirms (a changed story after loading)."""
    say.say(None, '{i}' + msg.replace('{', '{{').replace('[', '[[') + '{/i}')


def run():
    base = boot()
    host.finish_splash()
    cfg = base.get('config')
    start_label = getattr(cfg, 'start_label', 'start')
    if 'splashscreen' in story.G.labels:
        try:
            play_game('splashscreen')
        except ui.MainMenu:
            pass
    while True:
        reset_scene()
        state = None
        try:
            r = screens.call_screen('main_menu')
        except ui.StartGame as s:
            r = s
        except saves.Restore as rs:
            r = None
            state = rs.state
        except ui.QuitException:
            saves.save_persistent()
            return 0
        label = r.label if isinstance(r, ui.StartGame) else start_label
        while True:
            try:
                play_game(label, state)
                break
            except ui.StartGame as s:
                label = s.label
                state = None
            except ui.MainMenu:
                break
            except ui.QuitException:
                # the game in progress is kept for next time
                if saves.log.past:
                    saves.save('auto-quit')
                saves.save_persistent()
                return 0


class AutoDriver:
    """Plays without a person: lines move on once shown, choices and
    called screens are picked by a seeded generator."""

    def __init__(self, seed, line_ms=30):
        import random
        self.rng = random.Random(seed)
        self.line_ms = line_ms
        self.choices = []
        self.lines = 0
        self.since = None

    def choose(self, n):
        return self.rng.randrange(n)

    def note_choice(self, menu, idx):
        self.choices.append((menu.where(), idx))

    def call_screen(self, name, a, kw):
        return screens.call_screen_at_random(name, a, kw, self.rng)

    def step(self, handler, now):
        if isinstance(handler, say.SayHandler):
            ln = handler.line
            if not ln.complete():
                return ui.NOTHING
            if self.since is None or self.since[0] is not ln:
                self.since = (ln, now)
                return ui.NOTHING
            if now - self.since[1] >= self.line_ms:
                self.lines += 1
                r = handler.advance()
                return r
            return ui.NOTHING
        if isinstance(handler, ui.TransitionWait):
            return ui.NOTHING     # transitions play to their end
        if isinstance(handler, ui.Pause):
            return True
        if isinstance(handler, screens.ScreenHandler):
            return screens.press_one_at_random(self.rng)
        return ui.NOTHING

    def deadline(self, now):
        if self.since is not None:
            return self.since[1] + self.line_ms
        return now + self.line_ms


def _seed():
    env = host.test_env()
    try:
        return int(env.get('VN_SEED', '0'))
    except ValueError:
        return 0


def autoplay():
    base = boot()
    host.finish_splash()
    say.prefs.text_cps = 0
    say.prefs.auto_forward = False
    ui.S.auto = AutoDriver(_seed())
    cfg = base.get('config')
    label = getattr(cfg, 'start_label', 'start')
    while True:
        try:
            play_game(label)
            break
        except ui.StartGame as s:
            label = s.label
        except ui.MainMenu:
            break
    # the last frame of the game, for unattended runs (test mode only)
    host.test_shot('autoplay_end.png')
    a = ui.S.auto
    print('autoplay: ended after %d lines, %d choices, labels %s' % (
        a.lines, len(a.choices), ' '.join(sorted(story.G.label_hits.keys()))))
    ui.S.auto = None
    return 0


def brute():
    from rp_boot import explore
    return explore.run(host.test_env())
