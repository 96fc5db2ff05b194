# bench: the engine's per-frame work: a small story autoplayed through the real engine on a fake host
# bench-with: engine/rp_boot engine/rp_boot_screens.qms bench/fakehost/_gfx.py bench/fakehost/qmfake.py bench/fakehost/engine_story.qms
# bench-prepare: bench/fakehost/story_dump.py
#
# The harness stages the engine, the fake host and the story next to this
# file; both interpreters run that copy. Under qmpy the story comes from the
# bundle; CPython has no _qm, so qmfake stands in for it and reads the same
# story from the dump that story_dump.py wrote at staging time.
import sys

try:
    import _qm
except ImportError:
    import qmfake
    sys.modules['_qm'] = qmfake

import _gfx
import rp_boot
from rp_boot import story, say, ui

GAMES = 3

_gfx.sizes['bg/harbour.png'] = (1280, 720)
_gfx.sizes['bg/street.png'] = (1280, 720)
_gfx.sizes['gull.png'] = (80, 40)
_gfx.sizes['lamp_on.png'] = (60, 200)
_gfx.sizes['lamp_off.png'] = (60, 200)

rp_boot.boot()
say.prefs.text_cps = 50
say.prefs.auto_forward = False
for game in range(GAMES):
    ui.S.auto = rp_boot.AutoDriver(11 + game, 400)
    rp_boot.play_game('start')
    auto = ui.S.auto
    S = story.G.store
    print('game', game, 'lines', auto.lines, 'choices', len(auto.choices), 'coins', S['coins'],
          'trust', S['trust'], 'seen', S['seen'][-3:])
ui.S.auto = None
st = _gfx.stats
print('frames', st['frames'], 'commands', st['cmds'], 'texts', st['texts'], 'images', st['images'],
      'polls', st['polls'], 'clock', _gfx.clock[0])
print('kinds', sorted(_gfx.kinds.items()))
print('labels', sorted(story.G.label_hits.items()))
