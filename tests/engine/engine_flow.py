# The main loop with a fake host: scene and sprites, a line with its
# typewriter, a click, the choice screen by keyboard, the game menu, a
# dissolve, and the idle loop that draws nothing while it waits.
import _gfx
from rp_boot import scene, disp, ui, say, screens, builtin_screens, keys, texttags, story
from rp_boot import store_base

_gfx.images['bg/room.png'] = (1280, 720)
_gfx.images['mira.png'] = (400, 600)
story.G.store.update(store_base.base())
builtin_screens.install()
scene.register_image(['bg', 'room'], disp.Image('bg/room.png'))
scene.register_image(['mira'], disp.Image('mira.png'))
S = story.G.store


def r1(t):
    return tuple([round(x, 1) if isinstance(x, float) else x for x in t])


print('-- scene, show at left, draw list')
scene.show(('bg', 'room'))
scene.show(('mira',), [story.to_block(S['left'])])
ui.draw(_gfx.ticks())
for c in _gfx.last[0]:
    print(r1(c[6:12]))
scene.show(('mira',), [story.to_block(S['right'])])
ui.draw(_gfx.ticks())
print('right:', r1(_gfx.last[0][1][6:10]))

print('-- a line: the reveal grows with time, a click completes, a click ends')
say.prefs.text_cps = 20
start = _gfx.ticks()
_gfx.after(500, ('mousemove', 5, 5))
_gfx.after(1000, ('mousedown', 600, 600, 1))
_gfx.after(1500, ('keydown', keys.RETURN, 0, 0))
frames0 = len(_gfx.frames)
seen = []
orig_frame = _gfx.frame


def spy(cmds):
    orig_frame(cmds)
    t = [x for x in _gfx.shown_texts() if x is not None]
    if t and (not seen or seen[-1] != t[-1]):
        seen.append(t[-1])


_gfx.frame = spy
say.say(S['Character']('Mira', color='#c8f0ff'), 'Hello there, traveller.')
_gfx.frame = orig_frame
print('reveals:', len(seen), repr(seen[0]), repr(seen[-1]))
print('names drawn with the line:', 'Mira' in [_gfx.text_of(c) for c in _gfx.cmds_of('text')])
print('ended at', _gfx.ticks() - start, 'ms; live text entities:', len(_gfx.texts) <= 8)

print('-- idle: waiting for a click draws nothing and polls with long timeouts')
_gfx.after(5000, ('mousedown', 10, 10, 1))
say.prefs.text_cps = 0
f0 = len(_gfx.frames)
p0 = _gfx.polls[0]
say.say(None, 'Waiting.')
print('frames while idle:', len(_gfx.frames) - f0, 'polls:', _gfx.polls[0] - p0 <= 8)

print('-- the choice screen by keyboard')
items = [('Forest', screens.Return(0)), ('Town', screens.Return(1)), ('Stay', screens.Return(2))]
_gfx.after(100, ('keydown', keys.DOWN, 0, 0))
_gfx.after(200, ('keydown', keys.DOWN, 0, 0))
_gfx.after(300, ('keydown', keys.RETURN, 0, 0))
print('picked', screens.call_screen('choice', (), {'items': items}))
print('-- the choice screen by mouse')
ui.draw(_gfx.ticks())
si = screens.show_screen('choice', (), {'items': items})
ui.draw(_gfx.ticks())
rects = [f[:4] for f in ui.S.focus]
screens.hide_screen('choice')
x, y, w, h = rects[2]
_gfx.after(100, ('mousemove', int(x + w / 2), int(y + h / 2)))
_gfx.after(200, ('mousedown', int(x + w / 2), int(y + h / 2), 1))
print('picked', screens.call_screen('choice', (), {'items': items}), 'of', len(rects), 'buttons')

print('-- Escape in a line opens the game menu; Escape closes it; the line goes on')
ui.S.in_game = True
_gfx.after(100, ('keydown', keys.ESCAPE, 0, 0))
_gfx.after(300, ('keydown', keys.ESCAPE, 0, 0))
_gfx.after(500, ('mousedown', 10, 10, 1))
menus = []
orig = screens.call_screen


def spy_call(name, a=(), kw=None):
    menus.append(name)
    return orig(name, a, kw)


screens.call_screen = spy_call
say.say(None, 'Menu test.')
screens.call_screen = orig
print('menus called:', menus)
print('-- Main Menu from the game menu asks first; No keeps playing')
_gfx.after(100, ('keydown', keys.ESCAPE, 0, 0))
calls = []


def pick(name, a=(), kw=None):
    calls.append(name)
    if name == 'game_menu':
        return screens.MainMenu()()
    return False


screens.call_screen = pick
_gfx.after(600, ('mousedown', 10, 10, 1))
say.say(None, 'Still here.')
screens.call_screen = orig
print(calls)

print('-- dissolve: the old picture fades out over the new scene')
old_n = _gfx.snapshots[0]
ui.draw(_gfx.ticks())
story.begin_with(S['dissolve'], None)
alphas = []


def spy2(cmds):
    orig_frame(cmds)
    alphas.append((cmds[-1][1], round(cmds[-1][11], 1)))


_gfx.frame = spy2
story.wait_transition()
_gfx.frame = orig_frame
snap = alphas[0][0]
fading = [a for h, a in alphas if h == snap]
print('snapshot taken:', _gfx.snapshots[0] - old_n, 'first', fading[0], 'falling',
      fading == sorted(fading, reverse=True), 'frames', len(fading) >= 25,
      'last frame without it', alphas[-1][0] != snap)
print('after: old picture gone', ui.S.transition is None)

print('-- window closed: the loop ends with QuitException')
_gfx.after(100, ('quit',))
try:
    say.say(None, 'Bye.')
except ui.QuitException as e:
    print('QuitException', e)

print('-- a screen that does not change keeps its texts alive while the scene moves')
from rp_boot import atl, warpers


def hud(scope):
    return [screens.Text('Score: 10', {'xpos': 10, 'ypos': 10})]


screens.define_screen(screens.ScreenDef('hud', hud))
scene.show(('mira',), [atl.Block([atl.Interp(warpers.linear, 1.0, [('xpos', 900)])])])
screens.show_screen('hud')
for i in range(10):
    _gfx.clock[0] += 16
    ui.draw(_gfx.ticks())
hud_cmd = [c for c in _gfx.last[0] if c[0] == 'text' and _gfx.text_of(c) == 'Score: 10']
print('hud text drawn:', len(hud_cmd), 'entity alive:', hud_cmd[0][1] in _gfx.texts)
screens.hide_screen('hud')
for i in range(4):
    _gfx.clock[0] += 16
    ui.draw(_gfx.ticks())
print('freed once hidden:', hud_cmd[0][1] not in _gfx.texts)

print('-- the overlay layer is drawn above the screens')
scene.show(('mira',), None, 'overlay')
screens.show_screen('hud')
ui.draw(_gfx.ticks())
kinds = [c[0] for c in _gfx.last[0]]
print(kinds[-2:], _gfx.last[0][-1][1] != _gfx.last[0][-2][1])
scene.clear('overlay')
screens.hide_screen('hud')

print('-- an animated image starts over at each new showing')
b = atl.Block([atl.Child(disp.Image('bg/room.png')), atl.Pause(1.0), atl.Child(disp.Image('mira.png')),
               atl.Pause(1.0), atl.Repeat()])
scene.register_image(['blinker'], disp.Transform(None, None, b))
scene.clear('master')
scene.show(('blinker',))
for i in range(80):
    _gfx.clock[0] += 16
    ui.draw(_gfx.ticks())
first = _gfx.last[0][0][4:6]
scene.hide('blinker')
scene.show(('blinker',))
_gfx.clock[0] += 16
ui.draw(_gfx.ticks())
print('after 1.3 s:', first, 'new showing:', _gfx.last[0][0][4:6])
scene.clear('master')
