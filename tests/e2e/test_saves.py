#!/usr/bin/env python3
"""End-to-end save slots and game files: the real player saves, a second run
reads back; slot bytes are checked against Python's own CRC-32.

    test_saves.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import struct
import zlib

import e2e_util as e2e
from e2e_util import PlayerCase


class Saves(PlayerCase):
    def slot(self, name):
        return os.path.join(self.pref, 'saves', name)

    def test_save_then_read_in_a_second_run(self):
        self.compile('''
            import _gfx
            def run():
                print(_gfx.save_write("slot-1", b"\\x00\\x01payload\\xff"))
                print(_gfx.save_write("notes.tmp", "caf\\u00e9"))
                print(_gfx.save_list())
                try:
                    _gfx.save_write("../escape", b"x")
                except OSError as e:
                    print("OSError", e)
        ''')
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, "True\nTrue\n['notes.tmp', 'slot-1']\nOSError bad save name\n")
        self.assertEqual(sorted(os.listdir(os.path.join(self.pref, 'saves'))), ['notes.tmp', 'slot-1'])

        for name, payload in [('slot-1', b'\x00\x01payload\xff'), ('notes.tmp', 'caf\u00e9'.encode())]:
            with open(self.slot(name), 'rb') as f:
                data = f.read()
            self.assertEqual(data[:8], b'QMSAVE1\x00')
            self.assertEqual(struct.unpack('<II', data[8:16]), (zlib.crc32(payload), len(payload)))
            self.assertEqual(data[16:], payload)

        self.compile('''
            import _gfx
            def run():
                print(_gfx.save_read("slot-1"))
                print(_gfx.save_read("notes.tmp").decode())
                print(type(_gfx.save_mtime("slot-1")).__name__)
                print(_gfx.save_read("nothing"), _gfx.save_mtime("nothing"))
                print(_gfx.save_delete("slot-1"), _gfx.save_delete("slot-1"))
                print(_gfx.save_list())
        ''')
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, "b'\\x00\\x01payload\\xff'\ncaf\u00e9\nfloat\nNone None\nTrue False\n"
                                "['notes.tmp']\n")

        # a damaged slot reads as missing, with one line on stderr
        with open(self.slot('notes.tmp'), 'r+b') as f:
            f.seek(17)
            f.write(b'X')
        self.compile('''
            import _gfx
            def run():
                print(_gfx.save_read("notes.tmp"))
        ''')
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, 'None\n')
        self.assertIn('save notes.tmp: checksum mismatch, ignored\n', r.err)


class Thumbnails(PlayerCase):
    def test_slot_shown_as_image(self):
        os.makedirs(os.path.join(self.root, 'game'))
        with open(os.path.join(self.root, 'game', 'thumb.png'), 'wb') as f:
            f.write(e2e.png_bytes(5, 3, (255, 255, 255, 77)))
        self.compile('''
            import _gfx
            def run():
                print(_gfx.save_write("thumb", _gfx.read_file("thumb.png")))
                h, w, hh = _gfx.load_image("@save/thumb")
                print(w, hh, _gfx.alpha_at(h, 1, 1))
                for path in ["@save/missing", "@save/../thumb"]:
                    try:
                        _gfx.load_image(path)
                    except OSError as e:
                        print("OSError")
        ''')
        r = self.play()
        if 'is not available in this build' in r.err + (self.traceback() or ''):
            self.skipTest('the image store is not built yet')
        self.assertClean(r)
        self.assertEqual(r.out, 'True\n5 3 77\nOSError\nOSError\n')


class GameFiles(PlayerCase):
    def test_manifest_and_read_file(self):
        game = os.path.join(self.root, 'game')
        os.makedirs(os.path.join(game, 'img'))
        with open(os.path.join(game, 'img', 'a.png'), 'wb') as f:
            f.write(b'\x89PNG-ish')
        with open(os.path.join(game, 'files.txt'), 'wb') as f:
            f.write(b'img/a.png\r\nz.ogg\r\n../up\r\n\r\n/abs\r\n')
        self.compile('''
            import _gfx
            def run():
                print(_gfx.list_files())
                print(_gfx.exists("img/a.png"), _gfx.exists("z.ogg"), _gfx.exists("../up"))
                print(_gfx.read_file("img/a.png"))
                for p in ["z.ogg", "../story.qmb"]:
                    try:
                        _gfx.read_file(p)
                    except OSError as e:
                        print(e)
        ''')
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, "['img/a.png', 'z.ogg']\nTrue True False\nb'\\x89PNG-ish'\n"
                                "no file z.ogg\nno file ../story.qmb\n")


if __name__ == '__main__':
    e2e.main()
