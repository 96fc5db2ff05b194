"""Music, effects and the two voiced lines, synthesised into WAV with the
wave module. Notes are rendered from one-cycle wavetables with an envelope
and mixed into a circular buffer, so a piece loops without a seam: the tail
of a note that rings past the end of the loop sounds again at its start.
"""
import array
import math
import random
import struct
import wave
from itertools import accumulate
from operator import add, mul

RATE = 24000
TAU = 2 * math.pi


def note_freq(name):
    """'A4', 'C#5', 'Bb3' -> Hz."""
    names = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}
    n = names[name[0]]
    rest = name[1:]
    if rest[0] == '#':
        n += 1
        rest = rest[1:]
    elif rest[0] == 'b':
        n -= 1
        rest = rest[1:]
    midi = 12 * (int(rest) + 1) + n
    return 440.0 * 2 ** ((midi - 69) / 12.0)


def table(harmonics, size=2048):
    t = [0.0] * size
    for k, amp in harmonics:
        for i in range(size):
            t[i] += amp * math.sin(TAU * k * i / size)
    peak = max(abs(v) for v in t) or 1.0
    return [v / peak for v in t]


SOFT = table([(1, 1.0), (2, 0.25), (3, 0.08)])
BELL = table([(1, 1.0), (2, 0.45), (3, 0.2), (4.0, 0.12), (6, 0.05)])
PAD = table([(1, 1.0), (2, 0.5), (3, 0.33), (4, 0.2), (5, 0.14), (6, 0.1)])
REED = table([(1, 1.0), (2, 0.7), (3, 0.5), (4, 0.3), (5, 0.25), (7, 0.1)])


class Track:
    def __init__(self, seconds, loop=True):
        self.n = int(seconds * RATE)
        self.L = [0.0] * self.n
        self.R = [0.0] * self.n
        self.loop = loop

    def add(self, start, samples, pan=0.0, gain=1.0):
        """Mix mono samples at a start time (seconds); pan -1..1."""
        gl = gain * math.cos((pan + 1) * math.pi / 4)
        gr = gain * math.sin((pan + 1) * math.pi / 4)
        i0 = int(start * RATE) % self.n if self.loop else int(start * RATE)
        pos = 0
        while pos < len(samples):
            if i0 >= self.n:
                if not self.loop:
                    return
                i0 = 0
            m = min(len(samples) - pos, self.n - i0)
            seg = samples[pos:pos + m]
            self.L[i0:i0 + m] = map(add, self.L[i0:i0 + m], [v * gl for v in seg])
            self.R[i0:i0 + m] = map(add, self.R[i0:i0 + m], [v * gr for v in seg])
            pos += m
            i0 += m

    def echo(self, taps):
        """Feed-forward taps (delay seconds, gain, swap channels) as a small room."""
        srcL, srcR = self.L[:], self.R[:]
        for delay, g, swap in taps:
            d = int(delay * RATE)
            a, b = (srcR, srcL) if swap else (srcL, srcR)
            for dst, src in ((self.L, a), (self.R, b)):
                shifted = src[-d:] + src[:-d] if self.loop else [0.0] * d + src[:-d]
                dst[:] = map(add, dst, [v * g for v in shifted])

    def wav(self, path, peak=0.8):
        m = max(max(map(abs, self.L)), max(map(abs, self.R))) or 1.0
        k = peak * 32767 / m
        out = array.array('h', [0]) * (2 * self.n)
        out[0::2] = array.array('h', [int(v * k) for v in self.L])
        out[1::2] = array.array('h', [int(v * k) for v in self.R])
        if out.itemsize != 2:
            raise RuntimeError('16-bit samples expected')
        with wave.open(path, 'wb') as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(out.tobytes() if struct.pack('=h', 1) == b'\x01\x00' else _swap(out))


def _swap(a):
    b = array.array('h', a)
    b.byteswap()
    return b.tobytes()


_TONES = {}


def tone(freq, dur, wt=SOFT, attack=0.01, decay=None, release=0.08, vibrato=0.0, sustain=1.0):
    """One note from a wavetable: attack, then exponential decay or a sustain."""
    key = (freq, dur, id(wt), attack, decay, release, vibrato, sustain)
    got = _TONES.get(key)
    if got is None:
        got = _TONES[key] = _tone(freq, dur, wt, attack, decay, release, vibrato, sustain)
    return got


def _tone(freq, dur, wt, attack, decay, release, vibrato, sustain):
    n = int((dur + release) * RATE)
    nd = min(n, int(dur * RATE))
    na = min(nd, max(1, int(attack * RATE)))
    size = len(wt)
    step = freq * size / RATE
    if vibrato:
        per = int(RATE / 5.2)
        lfo = [step * (1 + vibrato * math.sin(TAU * i / per)) for i in range(per)]
        steps = (lfo * (n // per + 1))[:n]
        samples = [wt[int(p) % size] for p in accumulate(steps)]
    else:
        samples = [wt[int(step * i) % size] for i in range(n)]
    env = [i / na for i in range(na)]
    if decay:
        kd = math.exp(-1.0 / (decay * RATE))
        env += [kd ** i for i in range(nd - na)]
    else:
        env += [sustain] * (nd - na)
    last = env[-1] if env else 1.0
    kr = math.exp(-5.0 / max(1, n - nd))
    env += [last * kr ** i for i in range(n - nd)]
    return list(map(mul, samples, env))


def noise(dur, seed, lowpass=0.1):
    rng = random.Random(seed)
    n = int(dur * RATE)
    out = [0.0] * n
    y = 0.0
    for i in range(n):
        y += lowpass * (rng.uniform(-1, 1) - y)
        out[i] = y
    return out


def envelope(samples, points):
    """Multiply by a piecewise-linear envelope [(t seconds, level)]."""
    n = len(samples)
    out = samples[:]
    for (t0, a0), (t1, a1) in zip(points, points[1:]):
        i0, i1 = int(t0 * RATE), min(n, int(t1 * RATE))
        for i in range(i0, i1):
            out[i] *= a0 + (a1 - a0) * (i - i0) / max(1, i1 - i0)
    for i in range(min(n, int(points[-1][0] * RATE)), n):
        out[i] *= points[-1][1]
    return out


# ---------------------------------------------------------------- music

def chord_pad(tr, start, dur, names, gain=0.16):
    for k, nm in enumerate(names):
        tr.add(start, tone(note_freq(nm), dur, PAD, attack=0.6, release=0.9, vibrato=0.002),
               pan=-0.5 + k / max(1, len(names) - 1), gain=gain)


def harbour_theme():
    """Warm, unhurried: D major, a bell melody over a pad and a plucked bass."""
    bpm = 84.0
    beat = 60.0 / bpm
    bars = [('D3', ['D4', 'F#4', 'A4']), ('B2', ['B3', 'D4', 'F#4']), ('G2', ['G3', 'B3', 'D4']),
            ('A2', ['A3', 'C#4', 'E4']), ('D3', ['D4', 'F#4', 'A4']), ('B2', ['B3', 'D4', 'F#4']),
            ('G2', ['G3', 'B3', 'D4']), ('A2', ['A3', 'C#4', 'E4'])]
    tr = Track(len(bars) * 4 * beat)
    for i, (bass, ch) in enumerate(bars):
        t = i * 4 * beat
        chord_pad(tr, t, 4 * beat, ch)
        for k in (0, 2):
            tr.add(t + k * beat, tone(note_freq(bass), beat * 1.5, SOFT, attack=0.005, decay=0.5), gain=0.5)
        for k, nm in enumerate(ch + [ch[1]]):
            tr.add(t + (k * 2 + 1) * beat / 2, tone(note_freq(nm) * 2, 0.5, BELL, attack=0.003, decay=0.25),
                   pan=0.4, gain=0.12)
    melody = [('F#5', 0, 1.5), ('E5', 1.5, 0.5), ('D5', 2, 1), ('A4', 3, 1),
              ('B4', 4, 1.5), ('C#5', 5.5, 0.5), ('D5', 6, 2),
              ('G5', 8, 1), ('F#5', 9, 1), ('E5', 10, 1), ('D5', 11, 1),
              ('E5', 12, 3), (None, 15, 1),
              ('A5', 16, 1.5), ('F#5', 17.5, 0.5), ('D5', 18, 2),
              ('B4', 20, 1), ('D5', 21, 1), ('F#5', 22, 2),
              ('G5', 24, 1.5), ('F#5', 25.5, 0.5), ('E5', 26, 1), ('C#5', 27, 1),
              ('D5', 28, 4)]
    for nm, at, ln in melody:
        if nm:
            tr.add(at * beat, tone(note_freq(nm), ln * beat * 0.9, BELL, attack=0.01, decay=0.9, release=0.4),
                   pan=-0.2, gain=0.3)
    tr.echo([(0.19, 0.22, True), (0.37, 0.14, False), (0.61, 0.09, True)])
    return tr


def night_theme():
    """Uneasy and quiet: A minor drone, a slow reed line, a low heartbeat."""
    bpm = 66.0
    beat = 60.0 / bpm
    chords = [['A3', 'C4', 'E4'], ['F3', 'A3', 'C4'], ['D3', 'F3', 'A3'], ['E3', 'G#3', 'B3']] * 2
    tr = Track(len(chords) * 4 * beat)
    for i, ch in enumerate(chords):
        t = i * 4 * beat
        chord_pad(tr, t, 4 * beat, ch, gain=0.13)
        tr.add(t, tone(note_freq(ch[0]) / 2, 4 * beat, SOFT, attack=1.0, release=1.0), gain=0.35)
        for k in (0, 1):
            tr.add(t + k * 2 * beat, tone(55.0, 0.18, SOFT, attack=0.004, decay=0.08), gain=0.55)
            tr.add(t + k * 2 * beat + 0.28, tone(55.0, 0.15, SOFT, attack=0.004, decay=0.07), gain=0.35)
    line = [('E5', 0, 3), ('D5', 3, 1), ('C5', 4, 4), ('A4', 8, 2), ('B4', 10, 2),
            ('C5', 12, 3), ('B4', 15, 1), ('G#4', 16, 4), ('E5', 20, 2), ('F5', 22, 2),
            ('E5', 24, 3), ('C5', 27, 1), ('B4', 28, 4)]
    for nm, at, ln in line:
        tr.add(at * beat, tone(note_freq(nm), ln * beat, REED, attack=0.25, release=0.6, vibrato=0.004, sustain=0.8),
               pan=0.3, gain=0.14)
    tr.echo([(0.23, 0.3, True), (0.47, 0.2, False), (0.83, 0.12, True), (1.3, 0.06, False)])
    return tr


def dance_theme():
    """The loading screen's waltz: light, in three, twelve bars."""
    bpm = 150.0
    beat = 60.0 / bpm
    prog = [('G2', ['B3', 'D4', 'G4']), ('D3', ['A3', 'D4', 'F#4']), ('E3', ['B3', 'E4', 'G4']),
            ('C3', ['C4', 'E4', 'G4']), ('G2', ['B3', 'D4', 'G4']), ('D3', ['A3', 'D4', 'F#4'])] * 2
    tr = Track(len(prog) * 3 * beat)
    for i, (bass, ch) in enumerate(prog):
        t = i * 3 * beat
        tr.add(t, tone(note_freq(bass), beat, SOFT, attack=0.004, decay=0.35), gain=0.55)
        for k in (1, 2):
            for j, nm in enumerate(ch):
                tr.add(t + k * beat, tone(note_freq(nm), beat * 0.5, BELL, attack=0.003, decay=0.15),
                       pan=-0.4 + 0.4 * j, gain=0.1)
    mel = ['D5', 'G5', 'B5', 'A5', 'F#5', 'D5', 'E5', 'G5', 'B5', 'C6', 'G5', 'E5',
           'D5', 'G5', 'B5', 'A5', 'F#5', 'A5', 'G5', 'B5', 'D6', 'E6', 'C6', 'G5',
           'B5', 'G5', 'D5', 'A5', 'F#5', 'D5', 'B4', 'D5', 'G5', 'F#5', 'A5', 'D5']
    for k, nm in enumerate(mel):
        ln = beat * (1.0 if k % 3 else 1.0)
        tr.add(k * beat, tone(note_freq(nm), ln * 0.8, BELL, attack=0.005, decay=0.35, release=0.3), pan=0.1, gain=0.24)
    tr.echo([(0.17, 0.2, True), (0.33, 0.12, False)])
    return tr


# ---------------------------------------------------------------- effects

def sfx_click():
    tr = Track(0.12, loop=False)
    tr.add(0, tone(1800, 0.02, SOFT, attack=0.001, decay=0.012, release=0.02), gain=0.5)
    tr.add(0.004, tone(900, 0.03, SOFT, attack=0.001, decay=0.02, release=0.03), gain=0.4)
    return tr


def sfx_chime():
    tr = Track(2.6, loop=False)
    for k, nm in enumerate(['E6', 'B6', 'G#6']):
        tr.add(k * 0.09, tone(note_freq(nm), 1.6, BELL, attack=0.002, decay=0.6, release=0.8), pan=-0.3 + 0.3 * k, gain=0.3)
    tr.echo([(0.21, 0.25, True), (0.43, 0.15, False)])
    return tr


def sfx_page():
    tr = Track(0.6, loop=False)
    n = noise(0.45, 7, lowpass=0.35)
    tr.add(0, envelope(n, [(0, 0), (0.05, 1.0), (0.14, 0.4), (0.22, 0.9), (0.45, 0)]), gain=0.8)
    return tr


def sfx_knock():
    tr = Track(1.0, loop=False)
    for k, t in enumerate((0, 0.22, 0.38)):
        thump = tone(120 - k * 6, 0.05, SOFT, attack=0.001, decay=0.03, release=0.06)
        tr.add(t, thump, gain=0.9)
        tr.add(t, envelope(noise(0.06, 20 + k, 0.5), [(0, 1), (0.06, 0)]), gain=0.3)
    return tr


def sfx_ignite():
    tr = Track(1.6, loop=False)
    n = noise(1.4, 9, lowpass=0.06)
    tr.add(0, envelope(n, [(0, 0), (0.3, 1.0), (0.9, 0.5), (1.4, 0)]), gain=1.0)
    tr.add(0.25, tone(note_freq('D4'), 1.0, PAD, attack=0.4, release=0.4), gain=0.2)
    tr.add(0.25, tone(note_freq('A4'), 1.0, PAD, attack=0.4, release=0.4), gain=0.15)
    return tr


def sfx_waves():
    """Looping surf: slow swells of filtered noise."""
    tr = Track(8.0)
    for k in range(4):
        n = noise(3.2, 30 + k, lowpass=0.045)
        tr.add(k * 2.0, envelope(n, [(0, 0), (1.2, 1.0), (3.2, 0)]), pan=-0.5 + k % 2, gain=1.0)
    return tr


def voice(seed, syllables, base, contour):
    """A voiced line as tones: one reedy blip per syllable along a pitch contour."""
    rng = random.Random(seed)
    t = 0.0
    parts = []
    for i in range(syllables):
        f = base * contour(i / max(1, syllables - 1)) * rng.uniform(0.94, 1.08)
        ln = rng.uniform(0.09, 0.16)
        parts.append((t, tone(f, ln, REED, attack=0.012, release=0.05, vibrato=0.01)))
        t += ln + rng.uniform(0.02, 0.06) + (0.16 if rng.random() < 0.12 else 0)
    tr = Track(t + 0.4, loop=False)
    for at, smp in parts:
        tr.add(at, smp, gain=0.5)
    tr.echo([(0.05, 0.2, True)])
    return tr


MUSIC = {
    'audio/music/harbour.wav': harbour_theme,
    'audio/music/night.wav': night_theme,
    'video/loading_dance.wav': dance_theme,
    'audio/voice/edda_lamp.wav': lambda: voice(3, 14, 330.0, lambda u: 1.0 + 0.25 * math.sin(u * 3.0) - 0.15 * u),
    'audio/voice/corin_promise.wav': lambda: voice(4, 12, 190.0, lambda u: 1.1 - 0.2 * u + 0.1 * math.sin(u * 6)),
}

EFFECTS = {
    'audio/sfx/click.wav': sfx_click,
    'audio/sfx/chime.wav': sfx_chime,
    'audio/sfx/page.wav': sfx_page,
    'audio/sfx/knock.wav': sfx_knock,
    'audio/sfx/ignite.wav': sfx_ignite,
    'audio/sfx/waves.wav': sfx_waves,
}
