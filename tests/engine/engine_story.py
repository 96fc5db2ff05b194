# The statement runner on a lifted story, played by the autoplay driver
# with a fake host: labels with arguments, calls and returns, menus, screens
# of the screen language, layered images, nvl, sound and transitions.
import _gfx
import rp_boot
from rp_boot import story, scene, ui, say

for p, size in (('bg/room.png', (1280, 720)), ('mira.png', (400, 600)),
                ('mira_happy.png', (400, 600)), ('doll/base.png', (300, 500)),
                ('doll/calm.png', (300, 500)), ('doll/cross.png', (300, 500)),
                ('doll/hat.png', (300, 200))):
    _gfx.images[p] = size

rp_boot.autoplay()
S = story.G.store
print('log:', S['log'])
print('points:', S['points'], 'config:', S['config'].name)
print('labels:', sorted(story.G.label_hits.items()))
print('audio:', [a[:3] for a in _gfx.audio_log if a[0] != 'playing'])
print('images loaded:', sorted(set(_gfx.loaded)))
print('after the game: layers empty', all([not scene.layers[n].items for n in scene.LAYERS]))

print('-- a story error names its file and line')
story.G.labels['start'].body[0].next = None
bad = story.RPython()
bad.code = None
bad.hide = False
bad.store_name = None
bad.file = 'engine_story.qms'
bad.line = 99
bad.next = None
try:
    story.Runner().run(bad)
except story.StoryError as e:
    print('StoryError', e)

print('-- the engine menus come from the screen language')
from rp_boot import screens, keys
print(sorted([n for n, sd in screens.screen_defs.items()
              if getattr(getattr(sd, 'node', None), 'file', None) == 'rp_boot_screens.qms']))
_gfx.after(100, ('keydown', keys.DOWN, 0, 0))
_gfx.after(200, ('keydown', keys.RETURN, 0, 0))
try:
    screens.call_screen('main_menu')
except ui.StartGame as s:
    print('main menu: Start ->', s.label)
texts = sorted([t for t in _gfx.shown_texts() if t])
print('main menu shows:', texts)
_gfx.after(100, ('keydown', keys.ESCAPE, 0, 0))
print('game menu, Escape ->', screens.call_screen('game_menu'))
_gfx.after(100, ('keydown', keys.DOWN, 0, 0))
_gfx.after(200, ('keydown', keys.RIGHT, 0, 0))
_gfx.after(300, ('keydown', keys.RETURN, 0, 0))
print('confirm, right arrow to No ->', screens.call_screen('confirm', (), {'message': 'Sure?'}))

print('-- persistent defaults, composites, screen zorder')
_gfx.images['mira_happy.png'] = (400, 600)
ui.S.auto = rp_boot.AutoDriver(1)
seen_frame = []
orig_frame = _gfx.frame


def spy(cmds):
    orig_frame(cmds)
    if 'Extras.' in [_gfx.text_of(c) for c in cmds if c[0] == 'text']:
        seen_frame[:] = [cmds]


_gfx.frame = spy
rp_boot.play_game('extras')
_gfx.frame = orig_frame
ui.S.auto = None
print('endings:', story.G.store['persistent'].endings)
cmds = seen_frame[0]
print('screens in zorder:', [t for t in [_gfx.text_of(c) for c in cmds if c[0] == 'text'] if t in ('low', 'high')])
print('pictures:', [(c[6], c[7], c[8], c[9]) for c in cmds if c[0] == 'img'])
print('-- style_prefix')
screens.show_screen('prefixed')
ui.draw(_gfx.ticks())
for c in _gfx.last[0]:
    if c[0] == 'text' and _gfx.text_of(c) in ('Hush', 'Plain'):
        print(_gfx.text_of(c), _gfx.texts[c[1]][0][0][5])
screens.hide_screen('prefixed')
print('-- layered image: its own at, and a condition on the attributes in effect')
frames_seen = {}


def spy2(cmds):
    orig_frame(cmds)
    for c in cmds:
        if c[0] == 'text' and _gfx.text_of(c) in ('Kit with a hat.', 'Kit cross: no hat.'):
            frames_seen[_gfx.text_of(c)] = [(c2[6], c2[7]) for c2 in cmds if c2[0] == 'img']


_gfx.frame = spy2
ui.S.auto = rp_boot.AutoDriver(1)
rp_boot.play_game('kit_test')
ui.S.auto = None
_gfx.frame = orig_frame
for k in sorted(frames_seen):
    print(k, frames_seen[k])
