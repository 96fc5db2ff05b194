# Skip (held and toggled; stops at unseen lines unless the preference
# says otherwise, and at choices), auto-forward waiting for the voice, and
# the history with the voice of each line.
import _gfx
import rp_boot
from rp_boot import story, say, ui, keys

shown = []
orig_say = say.say


def spy(who, what, interact=True, ns=None):
    shown.append((_gfx.ticks(), what))
    return orig_say(who, what, interact, ns)


say.say = spy
say.prefs.text_cps = 0
T = [0]


def at(dt, ev):
    T[0] += dt
    _gfx.at(T[0], ev)


def report(title):
    print(title)
    t0 = shown[0][0]
    for t, w in shown:
        print('  %6d %s' % (t - t0, w))
    shown[:] = []


key = lambda k: ('keydown', k, 0, 0)
click = ('mousedown', 10, 10, 1)
# first time through: read every line, then choose "Again"
for i in range(3):
    at(1000, click)
at(500, key(keys.DOWN))
at(100, key(keys.RETURN))
# second time: Tab skips the seen lines and stops at the choice
at(1000, key(keys.TAB))
at(2000, key(keys.DOWN))
at(100, key(keys.DOWN))
at(100, key(keys.RETURN))
# unseen lines: Tab again does not skip them
at(1000, key(keys.TAB))
at(1000, click)
at(1000, click)
rp_boot.play_game('start')
report('-- skip')
print('history:', [(w, t, f) for w, t, f in say.history])

print('-- auto-forward waits for the voice')
say.prefs.auto_forward = True
say.prefs.auto_delay = 0.5
_gfx.playing.clear()
T[0] = _gfx.ticks()
orig_audio = _gfx.audio


def audio(cmd, channel, *args):
    r = orig_audio(cmd, channel, *args)
    if cmd == 'play' and channel == 'voice':
        # the voice ends 3 s after it starts
        _gfx.at(_gfx.ticks() + 3000, ('hook', 'voice-done'))
    return r


def voice_done_poll(timeout=0):
    evs = orig_poll(timeout)
    for e in evs:
        if e == ('hook', 'voice-done'):
            _gfx.playing.pop('voice', None)
    return evs


orig_poll = _gfx.poll
_gfx.audio = audio
_gfx.poll = voice_done_poll
at(5000, key(keys.DOWN))
at(100, key(keys.DOWN))
at(100, key(keys.RETURN))
rp_boot.play_game('start')
report('(times in ms from the first line)')
