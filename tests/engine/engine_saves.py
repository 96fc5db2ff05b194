# Saves, loading, rollback and roll-forward in a played story, with the
# fake host's clock and scripted keys; the save format's plain data; a
# damaged slot; a save whose statement no longer exists.
import _gfx
import rp_boot
from rp_boot import story, saves, say, ui, keys

print('-- plain data round trip')
v = {'a': (1, 2.5, 'x'), 'b': {1, 2}, 'c': {3: [None, True]}, 'd': frozenset(['q']),
     '__x': 1, 'e': float('inf')}
back = saves.dec(saves.enc(v))
print(back == v, type(back['a']).__name__, type(back['d']).__name__, back['c'])
print(saves.try_enc(object())[0], saves.try_enc([1, print])[0])

shown = []
orig_say = say.say


def spy(who, what, interact=True, ns=None):
    s = story.G.store
    shown.append('%s | n=%s pick=%s' % (what, s.get('n'), s.get('pick')))
    return orig_say(who, what, interact, ns)


say.say = spy
orig_menu = story.RMenu.execute


def menu_spy(self, r):
    s = story.G.store
    shown.append('(menu) | n=%s pick=%s' % (s.get('n'), s.get('pick')))
    return orig_menu(self, r)


story.RMenu.execute = menu_spy
say.prefs.text_cps = 0
T = [0]


def at(dt, ev):
    T[0] += dt
    _gfx.at(T[0], ev)


click = ('mousedown', 10, 10, 1)
key = lambda k: ('keydown', k, 0, 0)
at(100, click)                      # one -> menu
at(100, key(keys.DOWN))
at(100, key(keys.DOWN))
at(100, key(keys.RETURN))           # picks b
at(100, key(keys.PAGEUP))           # back to the menu
at(100, key(keys.PAGEDOWN))         # forward again: two b
at(100, key(keys.F5))               # quick save at "two b"
at(100, click)                      # -> three (in the call)
at(100, key(keys.F5))               # quick save inside the call
at(100, click)                      # -> end 3
at(100, key(keys.F9))               # quick load: back in the call at three
at(100, click)                      # -> end 3
at(100, click)                      # the story ends
rp_boot.play_game('start')
for s in shown:
    print(s)
print('slots:', sorted(_gfx.slots))

print('-- a damaged slot and an empty one')
_gfx.slots['slot-1-1'] = b'DAMAGED'
_gfx.slots['slot-1-2'] = b'{"format": 99}'
print(saves.read('slot-1-1')[0], saves.read('slot-1-2')[0], saves.read('slot-1-3')[0],
      saves.read('quick')[0])
print('load of damaged:', saves.load('slot-1-1'))

print('-- a save from an older story: the statement is gone, its label is not')
import json
data = json.loads(_gfx.slots['quick'])
data['state']['pos'] = {'file': 'engine_saves.qms', 'line': 999, 'kind': 'RSay', 'id': 'gone_1234'}
data['state']['stack'] = []
data['state']['label'] = 'sub'
_gfx.slots['slot-2-1'] = json.dumps(data).encode()
shown[:] = []
T[0] = _gfx.ticks()
at(100, click)
at(100, click)
at(100, click)
try:
    saves.load('slot-2-1')
except saves.Restore as r:
    rp_boot.play_game('start', r.state)
for s in shown:
    print(s)
