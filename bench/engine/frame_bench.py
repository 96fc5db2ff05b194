"""Engine time per frame for a scene of a background, three sprites, the
dialogue window and a screen, with the fake host (drawing costs nothing),
so what is measured is the engine's own work: animation, draw list,
events. Prints ms per frame and objects allocated per frame."""
import gc
import time
import _gfx
from rp_boot import scene, disp, ui, say, screens, builtin_screens, story, atl, warpers, keys
from rp_boot import store_base

FRAMES = 600
_gfx.images['bg.png'] = (1280, 720)
for i in range(3):
    _gfx.images['s%d.png' % i] = (400, 600)
story.G.store.update(store_base.base())
builtin_screens.install()
scene.register_image(['bg'], disp.Image('bg.png'))
for i in range(3):
    scene.register_image(['s%d' % i], disp.Image('s%d.png' % i))


def hud(scope):
    W = screens
    return [W.Box('frame', {'xalign': 1.0, 'ypos': 10}, [
        W.Box('vbox', {'spacing': 4}, [W.Text('Score: 10', {}),
                                       W.textbutton('Menu', W.NullAction()),
                                       W.textbutton('Save', W.NullAction())])])]


screens.define_screen(screens.ScreenDef('hud', hud))


def setup(moving):
    scene.clear('master')
    scene.show(('bg',))
    for i in range(3):
        at = None
        if i < moving:
            b = atl.Block([atl.Interp(warpers.ease, 1.0, [('xalign', 0.1 + 0.3 * i), ('alpha', 0.6)]),
                           atl.Interp(warpers.ease, 1.0, [('xalign', 0.9 - 0.3 * i), ('alpha', 1.0)]),
                           atl.Repeat()])
            at = [b]
        scene.show(('s%d' % i,), at)
    screens.shown[:] = []
    screens.show_screen('hud')
    say.prefs.text_cps = 0
    ln = say.Line('Mira', 'A line of dialogue that stays on screen while the sprites move about.',
                  {'who_color': '#c8f0ff'}, 'adv')
    ln.update(_gfx.ticks())
    say.window.line = ln
    ui.S.say = say.window


def measure(label, moving, events):
    setup(moving)
    ui.draw(_gfx.ticks())
    gc.collect()
    a0 = gc.stats()[1]
    t0 = time.perf_counter()
    for f in range(FRAMES):
        _gfx.clock[0] += 16
        now = _gfx.ticks()
        if events:
            ui.dispatch(('mousemove', 100 + f % 300, 200), ui.Handler())
        ui.draw(now)
    t1 = time.perf_counter()
    a1 = gc.stats()[1]
    print('%-34s %6.3f ms/frame  %6.0f objects/frame  %d cmds' % (
        label, (t1 - t0) * 1000.0 / FRAMES, (a1 - a0) / float(FRAMES), len(_gfx.last[0])))


measure('static scene (redrawn anyway)', 0, False)
measure('one sprite moving', 1, False)
measure('three sprites moving', 3, False)
measure('three moving + mouse motion', 3, True)


def measure_save():
    import json
    from rp_boot import saves
    S = story.G.store
    S['flags'] = set(['met_mira', 'saw_bell', 'read_letter'])
    S['points'] = 12
    S['inventory'] = ['lamp', 'oil', 'map', 'key']
    S['names'] = {'mira': 'Mira', 'corin': 'Corin'}
    story.G.base = {}
    n = 200
    t0 = time.perf_counter()
    for i in range(n):
        text = json.dumps(saves.capture(None))
    t1 = time.perf_counter()
    for i in range(n):
        saves.dec(json.loads(text))
    t2 = time.perf_counter()
    print('save state: %d bytes, capture+encode %.3f ms, decode %.3f ms' % (
        len(text), (t1 - t0) * 1000.0 / n, (t2 - t1) * 1000.0 / n))


measure_save()
