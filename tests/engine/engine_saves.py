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

print('-- saves of a wrong shape are damaged, never applied')
good = json.loads(_gfx.slots['quick'])


def put(path, value):
    def spoil(d):
        for k in path[:-1]:
            d = d[k]
        d[path[-1]] = value
    return spoil


cases = [
    ('store not a dict', put(['state', 'store'], [1, 2])),
    ('stack entry not a dict', put(['state', 'stack'], [5])),
    ('layer item without a tag', put(['state', 'scene', 'layers', 'master'], [{'name': ['x']}])),
    ('image name of numbers', put(['state', 'scene', 'layers', 'master'], [{'tag': 'x', 'name': [1]}])),
    ('line not an int', put(['state', 'pos', 'line'], 'ten')),
    ('log not a list', put(['log'], {})),
    ('not JSON at all', None),
]
for what, spoil in cases:
    d = json.loads(json.dumps(good))
    if spoil is None:
        raw = b'{"format": 1, "state": '
    else:
        spoil(d)
        raw = json.dumps(d).encode()
    _gfx.slots['slot-3-1'] = raw
    print(what, '->', saves.read('slot-3-1')[0])
_gfx.slots['persistent'] = json.dumps({'seen': ['a', 3], 'prefs': {'text_cps': 77, 'nope': 1, 'auto_delay': 'x'},
                                       'fields': {'__class__': 1, 'ok_field': [1, 2], '_hidden': 2}}).encode()
saves.load_persistent()
print(sorted(story.G.seen), say.prefs.text_cps, say.prefs.auto_delay, story.G.persistent_fields)

print('-- the load screen shows a save line with braces as it is')
from rp_boot import screens, builtin_screens
builtin_screens.install()
d = json.loads(json.dumps(good))
d['meta']['text'] = 'a {nope} b'
d['meta']['time'] = 'not a time'
_gfx.slots['slot-1-3'] = json.dumps(d).encode()
si = screens.show_screen('load')
ui.draw(_gfx.ticks())
print(sorted([t for t in _gfx.shown_texts() if t and ('nope' in t or 'Damaged' in t or 'Empty' in t)]))
screens.hide_screen('load')

print('-- the ending reached is kept in the persistent data')
T[0] = _gfx.ticks()
at(100, click)
rp_boot.play_game('sub')
print(sorted(story.G.endings), json.loads(_gfx.slots['persistent']).get('endings'))
