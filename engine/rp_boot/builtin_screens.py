"""The screens the engine needs, built in Python. A game replaces any of
them by defining a screen of the same name in its story."""
from rp_boot import screens as W


def _cfg():
    from rp_boot import story
    return story.G.store.get('config')


def choice(scope):
    items = scope.get('items', [])
    buttons = [W.textbutton(cap, act, {'style': 'choice_button'}) for cap, act in items]
    return [W.Box('vbox', {'xalign': 0.5, 'yalign': 0.42, 'spacing': 14}, buttons)]


class FileSave(W.Action):
    def __init__(self, slot):
        self.slot = slot

    def __call__(self):
        from rp_boot import saves
        st, data = saves.read(self.slot)
        if st != 'empty' and not W.ask('Overwrite this slot?'):
            return None
        saves.save(self.slot)
        return None


class FileLoad(W.Action):
    def __init__(self, slot):
        self.slot = slot

    def sensitive(self):
        from rp_boot import saves
        return saves.read(self.slot)[0] == 'ok'

    def __call__(self):
        from rp_boot import saves, ui
        if ui.S.in_game and not W.ask('Load this game? Unsaved progress will be lost.'):
            return None
        saves.load(self.slot)
        return None


class FileDelete(W.Action):
    def __init__(self, slot):
        self.slot = slot

    def __call__(self):
        from rp_boot import saves
        if W.ask('Delete this save?'):
            saves.delete(self.slot)
        return None


class Page(W.Action):
    def __init__(self, scope, page):
        self.scope = scope
        self.page = page

    def __call__(self):
        self.scope['page'] = self.page

    def selected(self):
        return self.scope.get('page', 1) == self.page


class Preference(W.Action):
    """Sets a preference, or moves it by a step within bounds."""

    def __init__(self, name, value=None, step=None, lo=0.0, hi=1.0):
        self.name = name
        self.value = value
        self.step = step
        self.lo = lo
        self.hi = hi

    def __call__(self):
        from rp_boot import say, saves, audio
        p = say.prefs
        if self.step is not None:
            v = getattr(p, self.name) + self.step
            v = max(self.lo, min(self.hi, v))
            if isinstance(self.step, float):
                v = round(v, 2)
        else:
            v = self.value
        setattr(p, self.name, v)
        if self.name.endswith('_volume'):
            audio.set_volume(self.name[:-7], v)
        if self.name == 'fullscreen':
            import _gfx
            p.fullscreen = bool(_gfx.fullscreen(bool(v)))
        saves.save_persistent()
        return None

    def selected(self):
        from rp_boot import say
        return self.step is None and getattr(say.prefs, self.name) == self.value


def plain(text):
    """Text from a save or the history, shown as it is: no tags."""
    return text.replace('{', '{{')


def _date(t):
    import time
    try:
        lt = time.localtime(int(t))
        return '%04d-%02d-%02d %02d:%02d' % (lt[0], lt[1], lt[2], lt[3], lt[4])
    except Exception:
        return ''


def file_slots(scope, saving):
    from rp_boot import saves
    if 'page' not in scope:
        scope['page'] = 1
    page = scope['page']
    cells = []
    for i in range(1, saves.SLOTS_PER_PAGE + 1):
        slot = 'quick' if page == 'Q' and i == 1 else ('auto-quit' if page == 'Q' and i == 2 else (
            'auto-chapter' if page == 'Q' and i == 3 else saves.slot_name(page, i)))
        if page == 'Q' and i > 3:
            continue
        st, data = saves.read(slot)
        parts = []
        if st == 'ok':
            meta = data.get('meta', {})
            parts.append(W.Image(saves.thumb_path(slot), {'xalign': 0.5}) if _has_thumb(slot)
                         else W.Null({'width': 320, 'height': 180}))
            parts.append(W.Text(_date(meta.get('time', 0)), {'size': 18, 'xalign': 0.5}))
            parts.append(W.Text(plain(str(meta.get('text', ''))[:40]),
                                {'size': 16, 'xalign': 0.5, 'xmaximum': 320}))
        elif st == 'damaged':
            parts.append(W.Box('fixed', {'xsize': 320, 'ysize': 180, 'background': '#402020'}, [
                W.Text('Damaged save', {'xalign': 0.5, 'yalign': 0.5, 'color': '#ff9090'})]))
        else:
            parts.append(W.Box('fixed', {'xsize': 320, 'ysize': 180, 'background': '#202030'}, [
                W.Text('Empty slot', {'xalign': 0.5, 'yalign': 0.5, 'color': '#8888a0'})]))
        act = FileSave(slot) if saving else FileLoad(slot)
        if st == 'damaged' and not saving:
            act = None
        cells.append(W.Button(W.Box('vbox', {'spacing': 4}, parts), act, {'padding': (8, 8)}))
    from rp_boot import screenlang
    grid = screenlang.Grid(3, {'spacing': 12, 'xalign': 0.5, 'ypos': 110}, cells)
    pages = [W.textbutton(str(p), Page(scope, p), {'padding': (12, 4)}) for p in (1, 2, 3, 4, 5)]
    pages.append(W.textbutton('Quick/Auto', Page(scope, 'Q'), {'padding': (12, 4)}))
    return [
        W.Box('fixed', {'background': '#0c0c1cf4'}, []),
        W.Text('Save' if saving else 'Load', {'xpos': 40, 'ypos': 30}, 'label_text'),
        grid,
        W.Box('hbox', {'xalign': 0.5, 'ypos': 640, 'spacing': 8}, pages),
        W.textbutton('Return', W.Return(True), {'xpos': 1140, 'ypos': 30}),
        W.Key('K_ESCAPE', W.Return(True)),
        W.Key('mousedown_3', W.Return(True)),
    ]


def _has_thumb(slot):
    import _gfx
    try:
        return (slot + '.thumb') in _gfx.save_list()
    except Exception:
        return False


def save_screen(scope):
    return file_slots(scope, True)


def load_screen(scope):
    return file_slots(scope, False)


def preferences(scope):
    from rp_boot import say
    p = say.prefs

    def row(label, name, step, lo, hi, fmt):
        return W.Box('hbox', {'spacing': 16}, [
            W.Text(label, {'xsize': 300, 'text_align': 0.0}),
            W.textbutton('-', Preference(name, step=-step, lo=lo, hi=hi), {'padding': (14, 4)}),
            W.Text(fmt % getattr(p, name), {'xsize': 120, 'text_align': 0.5}),
            W.textbutton('+', Preference(name, step=step, lo=lo, hi=hi), {'padding': (14, 4)}),
        ])

    def toggle(label, name):
        return W.Box('hbox', {'spacing': 16}, [
            W.Text(label, {'xsize': 300, 'text_align': 0.0}),
            W.textbutton('On', Preference(name, True), {'padding': (14, 4)}),
            W.textbutton('Off', Preference(name, False), {'padding': (14, 4)}),
        ])

    return [
        W.Box('fixed', {'background': '#0c0c1cf4'}, []),
        W.Text('Preferences', {'xpos': 40, 'ypos': 30}, 'label_text'),
        W.Box('vbox', {'xpos': 200, 'ypos': 120, 'spacing': 14}, [
            row('Text speed', 'text_cps', 10.0, 0.0, 200.0, '%.0f'),
            row('Auto-forward delay', 'auto_delay', 0.5, 0.0, 10.0, '%.1f s'),
            row('Music volume', 'music_volume', 0.1, 0.0, 1.0, '%.1f'),
            row('Sound volume', 'sound_volume', 0.1, 0.0, 1.0, '%.1f'),
            row('Voice volume', 'voice_volume', 0.1, 0.0, 1.0, '%.1f'),
            row('Text size', 'text_size', 2, 16, 44, '%d'),
            toggle('Fullscreen', 'fullscreen'),
            toggle('Skip unseen text', 'skip_unseen'),
            toggle('Auto-forward', 'auto_forward'),
        ]),
        W.textbutton('Return', W.Return(True), {'xpos': 1140, 'ypos': 30}),
        W.Key('K_ESCAPE', W.Return(True)),
        W.Key('mousedown_3', W.Return(True)),
    ]


class Scroll(W.Action):
    def __init__(self, scope, delta):
        self.scope = scope
        self.delta = delta

    def __call__(self):
        self.scope['first'] = max(0, self.scope.get('first', 0) + self.delta)


class PlayVoice(W.Action):
    def __init__(self, f):
        self.f = f

    def __call__(self):
        from rp_boot import audio
        audio.play('voice', self.f, False, 0, 0, 1.0, False)


def history_screen(scope):
    from rp_boot import say
    h = say.history
    per = 8
    if 'first' not in scope:
        scope['first'] = max(0, len(h) - per)
    first = min(scope['first'], max(0, len(h) - per))
    scope['first'] = first
    rows = []
    for who, text, voice in h[first:first + per]:
        # the speaker in a column of its own
        parts = [W.Box('fixed', {'xsize': 220, 'ysize': 30}, [
            W.Text(plain(who or ''), {'bold': True, 'color': '#ffe0a0', 'size': 22})])]
        parts.append(W.Text(plain(text), {'xmaximum': 760, 'size': 22}))
        if voice:
            parts.append(W.textbutton('Voice', PlayVoice(voice), {'padding': (8, 2), 'size': 18}))
        rows.append(W.Box('hbox', {'spacing': 20}, parts))
    return [
        W.Box('fixed', {'background': '#0c0c1cf4'}, []),
        W.Text('History', {'xpos': 40, 'ypos': 30}, 'label_text'),
        W.Box('vbox', {'xpos': 120, 'ypos': 110, 'spacing': 14}, rows or [W.Text('Nothing yet.', {})]),
        W.textbutton('Return', W.Return(True), {'xpos': 1140, 'ypos': 30}),
        W.Key('K_ESCAPE', W.Return(True)),
        W.Key('mousedown_3', W.Return(True)),
        W.Key('K_UP', Scroll(scope, -1)), W.Key('K_DOWN', Scroll(scope, 1)),
        W.Key('K_PAGEUP', Scroll(scope, -per)), W.Key('K_PAGEDOWN', Scroll(scope, per)),
        W.Key('mousedown_4', Scroll(scope, -1)), W.Key('mousedown_5', Scroll(scope, 1)),
    ]


def main_menu(scope):
    c = _cfg()
    title = getattr(c, 'name', 'Quillmere') if c is not None else 'Quillmere'
    bg = getattr(c, 'main_menu_background', None) if c is not None else None
    out = []
    if bg:
        out.append(W.Image(bg, {}))
    else:
        out.append(W.Box('fixed', {'background': '#141428'}, []))
    out.append(W.Text(title, {'xalign': 0.5, 'ypos': 150}, 'menu_title'))
    out.append(W.Box('vbox', {'xalign': 0.5, 'ypos': 340, 'spacing': 10}, [
        W.textbutton('Start', W.Start(), {'xalign': 0.5}),
        W.textbutton('Load', W.ShowMenu('load'), {'xalign': 0.5}),
        W.textbutton('Preferences', W.ShowMenu('preferences'), {'xalign': 0.5}),
        W.textbutton('About', W.ShowMenu('about'), {'xalign': 0.5}),
        W.textbutton('Quit', W.Quit(confirm=False), {'xalign': 0.5}),
    ]))
    return out


def game_menu(scope):
    return [
        W.Box('fixed', {'background': '#000000a0'}, []),
        W.Box('frame', {'xalign': 0.5, 'yalign': 0.5, 'padding': (48, 28)}, [
            W.Box('vbox', {'spacing': 10}, [
                W.Text('Game Menu', {'xalign': 0.5}, 'label_text'),
                W.textbutton('Return', W.Return(True), {'xalign': 0.5}),
                W.textbutton('Save', W.ShowMenu('save'), {'xalign': 0.5}),
                W.textbutton('Load', W.ShowMenu('load'), {'xalign': 0.5}),
                W.textbutton('Preferences', W.ShowMenu('preferences'), {'xalign': 0.5}),
                W.textbutton('History', W.ShowMenu('history'), {'xalign': 0.5}),
                W.textbutton('About', W.ShowMenu('about'), {'xalign': 0.5}),
                W.textbutton('Main Menu', W.MainMenu(), {'xalign': 0.5}),
                W.textbutton('Quit', W.Quit(), {'xalign': 0.5}),
            ])]),
        W.Key('K_ESCAPE', W.Return(True)),
        W.Key('mousedown_3', W.Return(True)),
    ]


def confirm(scope):
    return [
        W.Box('fixed', {'background': '#00000080'}, []),
        W.Box('frame', {'xalign': 0.5, 'yalign': 0.5, 'padding': (40, 28)}, [
            W.Box('vbox', {'spacing': 24}, [
                W.Text(scope.get('message', 'Are you sure?'), {'xalign': 0.5, 'xmaximum': 640}),
                W.Box('hbox', {'xalign': 0.5, 'spacing': 60}, [
                    W.textbutton('Yes', W.Return(True)),
                    W.textbutton('No', W.Return(False)),
                ])])]),
        W.Key('K_ESCAPE', W.Return(False)),
    ]


def about(scope):
    c = _cfg()
    name = getattr(c, 'name', 'Quillmere') if c is not None else 'Quillmere'
    version = getattr(c, 'version', '') if c is not None else ''
    about = getattr(c, 'about', '') if c is not None else ''
    return [
        W.Box('fixed', {'background': '#101020f0'}, []),
        W.Box('vbox', {'xalign': 0.5, 'yalign': 0.4, 'spacing': 20}, [
            W.Text(name + (' ' + version if version else ''), {'xalign': 0.5}, 'label_text'),
            W.Text(about or 'A visual novel.', {'xalign': 0.5, 'xmaximum': 900, 'text_align': 0.5}),
            W.textbutton('Return', W.Return(True), {'xalign': 0.5}),
        ]),
        W.Key('K_ESCAPE', W.Return(True)),
        W.Key('mousedown_3', W.Return(True)),
    ]


def install():
    for name, fn, modal in (('choice', choice, True), ('main_menu', main_menu, True),
                            ('game_menu', game_menu, True), ('confirm', confirm, True),
                            ('about', about, True), ('save', save_screen, True),
                            ('load', load_screen, True), ('preferences', preferences, True),
                            ('history', history_screen, True)):
        if name not in W.screen_defs:
            W.define_screen(W.ScreenDef(name, fn, modal=modal, zorder=100 if name == 'confirm' else 50))
