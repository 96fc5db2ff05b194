#!/usr/bin/env python3
"""End-to-end audio tests: the real player runs a script that plays music
with a fade-in and a sound effect on another channel, with the dummy and
the disk audio drivers, without audio (QM_NOAUDIO) and with a device that
cannot be opened. Fixtures are made here: WAV by the wave module, Ogg by
the ffmpeg command line.

    test_audio.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import math
import os
import struct
import subprocess
import wave

import e2e_util as base

SCRIPT = '''
import _gfx
import time

def show(*values):
    print(*values)

def wait(secs):
    # polling runs the audio service; busy-wait where poll is not available
    end = time.monotonic() + secs
    while time.monotonic() < end:
        try:
            _gfx.poll(0.005)
        except RuntimeError:
            pass

def run():
    a = _gfx.audio
    a("play", "music", ["music/theme.ogg"], True, 0.5, 0, 1.0)
    show("music", a("playing", "music"), round(a("duration", "music") or 0, 1))
    wait(0.6)
    a("play", "sfx", ["sfx/ping.wav"], False, 0, 0, 1.0)
    show("sfx", a("playing", "sfx"), a("duration", "sfx"))
    pos = a("pos", "music")
    show("pos", pos is not None and pos > 0.3)
    a("queue", "sfx", ["sfx/ping.wav"], False, 0, False)
    show("queued", a("playing", "sfx"))
    a("volume", "sfx", 0.5)
    show("volume", a("volume", "sfx"), a("rate", "sfx"))
    wait(0.6)
    a("stop", "music")
    a("stop", "sfx")
    show("stopped", a("playing", "music"), a("playing", "sfx"))
    wait(0.4)
    try:
        a("play")
    except TypeError as e:
        show("error", e)
'''


def write_wav(path, secs, freq, rate=48000, amp=12000):
    frames = int(secs * rate)
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            v = int(amp * math.sin(2 * math.pi * freq * i / rate))
            data += struct.pack('<hh', v, v)
        w.writeframes(bytes(data))


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0


class Audio(base.PlayerCase):
    def setUp(self):
        super().setUp()
        game = os.path.join(self.root, 'game')
        os.makedirs(os.path.join(game, 'music'))
        os.makedirs(os.path.join(game, 'sfx'))
        tone = '0.25*sin(440*2*PI*t)'
        subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                        'aevalsrc=%s|%s:c=stereo:s=48000:d=2' % (tone, tone),
                        os.path.join(game, 'music', 'theme.ogg')], check=True)
        write_wav(os.path.join(game, 'sfx', 'ping.wav'), 0.25, 1000)
        self.compile(SCRIPT)

    def lines(self, r):
        self.assertClean(r)
        return r.out.splitlines()

    def test_music_with_fade_and_a_sound_effect(self):
        out = self.lines(self.play(env=self.env(SDL_AUDIODRIVER='dummy')))
        self.assertEqual(out, [
            'music music/theme.ogg 2.0',
            'sfx sfx/ping.wav 0.25',
            'pos True',
            'queued sfx/ping.wav',
            'volume 0.5 1.0',
            'stopped None None',
            'error audio(cmd, channel, ...)',
        ])

    def test_mixed_output(self):
        raw = os.path.join(self.tmp, 'mix.raw')
        r = self.play(env=self.env(SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=raw))
        self.assertEqual(self.lines(r)[0], 'music music/theme.ogg 2.0')
        with open(raw, 'rb') as f:
            data = f.read()
        left = struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])[0::2]
        first = next(i for i, v in enumerate(left) if abs(v) > 30)
        block = 2400  # 50 ms

        def level(t):  # RMS of the 50 ms block t seconds after the first sound
            i = first + int(t * 48000)
            return rms(left[i:i + block])
        # the music fades in over half a second, then plays at full level
        self.assertLess(level(0.05), level(0.25))
        self.assertLess(level(0.25), level(0.5))
        full = 0.25 * 32768 / math.sqrt(2)
        self.assertAlmostEqual(level(0.55), full, delta=full * 0.15)
        # the sound effect adds to it around 0.6 s (and a second time, queued)
        self.assertGreater(max(level(0.6 + k * 0.05) for k in range(6)), level(0.5) * 1.15)
        # silence once both are stopped
        tail = left[first + int(1.4 * 48000):]
        self.assertGreater(len(tail), 4800)
        self.assertEqual(max(abs(v) for v in tail[2400:]), 0)

    def test_without_audio(self):
        cases = [('QM_NOAUDIO', self.env(QM_NOAUDIO='')),
                 ('no device', self.env(SDL_AUDIODRIVER='no-such-driver'))]
        for name, env in cases:
            with self.subTest(name):
                r = self.play(env=env)
                out = self.lines(r)
                self.assertEqual(out, [
                    'music music/theme.ogg 0',
                    'sfx sfx/ping.wav None',
                    'pos False',
                    'queued sfx/ping.wav',
                    'volume 0.5 1.0',
                    'stopped None None',
                    'error audio(cmd, channel, ...)',
                ])
                if name == 'no device':
                    self.assertIn('audio: ', r.err)
                else:
                    self.assertNotIn('audio: ', r.err)


if __name__ == '__main__':
    base.main()
