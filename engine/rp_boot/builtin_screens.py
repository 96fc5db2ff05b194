"""The screens the engine needs, built in Python. A game replaces any of
them by defining a screen of the same name in its story."""
from rp_boot import screens as W
from rp_boot import host


def _cfg():
    from rp_boot import story
    return story.G.store.get('config')


def choice(scope):
    items = scope.get('items', [])
    buttons = [W.textbutton(cap, act, {'style': 'choice_button'}) for cap, act in items]
    return [W.Box('vbox', {'xalign': 0.5, 'yalign': 0.42, 'spacing': 14}, buttons)]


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
    ]


def install():
    for name, fn, modal in (('choice', choice, True), ('main_menu', main_menu, True),
                            ('game_menu', game_menu, True), ('confirm', confirm, True),
                            ('about', about, True)):
        if name not in W.screen_defs:
            W.define_screen(W.ScreenDef(name, fn, modal=modal, zorder=100 if name == 'confirm' else 50))
