#!/usr/bin/env python3
"""End-to-end start-up tests: run the real player headless against temporary
game and user folders and check its exit code, standard error and
traceback.txt.

    test_startup.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import os
import shutil
import struct
import zlib

import e2e_util as e2e
from e2e_util import PlayerCase

NOT_FOUND = 'story.qmb not found next to the executable'


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def with_crc(data, delta=0):
    return data + struct.pack('<I', (zlib.crc32(data) + delta) & 0xFFFFFFFF)


def bundle(strings, body, version=1, magic=b'QMB1', crc_delta=0):
    """Bundle bytes from raw parts; crc_delta spoils the checksum."""
    data = magic + struct.pack('<I', version) + varint(len(strings))
    for s in strings:
        s = s.encode()
        data += varint(len(s)) + s
    return with_crc(data + body, crc_delta)


def node(kind_index, fields):
    return b'\x07' + varint(kind_index) + varint(0) + varint(len(fields)) + b''.join(fields)


NONE, EMPTY_LIST = b'\x00', b'\x06\x00'
# Bundle(data, data2, files=[], extra): loads fine, has no modules at all
EMPTY_BUNDLE = (['Bundle'], node(0, [NONE, NONE, EMPTY_LIST, NONE]))


class BundleFile(PlayerCase):
    def test_missing_or_unreadable_bundle(self):
        r = self.play(needs_interp=False)
        self.assertFatal(r, 'Quillmere', NOT_FOUND)
        # a folder named story.qmb cannot be read either
        os.makedirs(os.path.join(self.root, 'story.qmb'))
        self.assertFatal(self.play(needs_interp=False), 'Quillmere', NOT_FOUND)

    def test_empty_bundle(self):
        self.write_bundle(b'')
        self.assertFatal(self.play(needs_interp=False), 'Quillmere', NOT_FOUND)

    def test_size_limit(self):
        # sparse files: one byte over 256 MiB is refused before reading, the
        # limit itself is read and handed to the loader
        path = os.path.join(self.root, 'story.qmb')
        with open(path, 'wb') as f:
            f.truncate(268435457)
        self.assertFatal(self.play(needs_interp=False), 'Quillmere', NOT_FOUND)
        os.truncate(path, 268435456)
        self.assertFatal(self.play(), 'Corrupt game data', 'not a QMB bundle')

    def test_loader_failures(self):
        strings, body = EMPTY_BUNDLE
        good = bundle(strings, body)
        cases = [
            ('bad magic', bundle(strings, body, magic=b'QMB2'), 'not a QMB bundle'),
            ('11 bytes', good[:11], 'not a QMB bundle'),
            ('checksum', bundle(strings, body, crc_delta=1), 'bundle checksum mismatch'),
            ('flipped byte', good[:9] + bytes([good[9] ^ 0x40]) + good[10:], 'bundle checksum mismatch'),
            ('version', bundle(strings, body, version=2), 'unsupported bundle version 2'),
            ('string count beyond the file', with_crc(b'QMB1\x01\x00\x00\x00' + varint(1000) + b'\x00'),
             'corrupt string table'),
            ('root is a list', bundle([], EMPTY_LIST), 'bundle root is not a Bundle'),
            ('unknown kind', bundle(['Nope'], node(0, [])), "unknown node kind 'Nope'"),
            ('extra bytes', bundle(strings, body + NONE), 'corrupt bundle body'),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                self.write_bundle(data)
                self.clear_traceback()
                self.assertFatal(self.play(), 'Corrupt game data', message)


class Folders(PlayerCase):
    def test_root_without_slash_gets_one(self):
        self.write_bundle(b'')
        r = self.play(env=self.env(QM_ROOT=self.root), needs_interp=False)
        self.assertFatal(r, 'Quillmere', NOT_FOUND)
        # found (and judged corrupt) proves the joined path is root/story.qmb
        self.write_bundle(b'not a bundle')
        r = self.play(env=self.env(QM_ROOT=self.root))
        self.assertFatal(r, 'Corrupt game data', 'not a QMB bundle')

    def test_empty_root_is_the_working_folder(self):
        cwd = os.path.join(self.tmp, 'cwd')
        os.makedirs(cwd)
        self.write_bundle(b'not a bundle', folder=cwd)
        r = self.play(env=self.env(QM_ROOT=''), cwd=cwd)
        self.assertFatal(r, 'Corrupt game data', 'not a QMB bundle')

    def test_root_ending_in_backslash_still_gets_a_slash(self):
        odd = os.path.join(self.tmp, 'game\\')
        os.makedirs(odd)
        self.write_bundle(b'not a bundle', folder=odd)
        r = self.play(env=self.env(QM_ROOT=odd))
        self.assertFatal(r, 'Corrupt game data', 'not a QMB bundle')

    def test_prefdir_rules(self):
        cases = [
            # (QM_PREFDIR, where traceback.txt lands)
            (os.path.join(self.tmp, 'p1'), os.path.join(self.tmp, 'p1', 'traceback.txt')),
            (os.path.join(self.tmp, 'p2') + '/', os.path.join(self.tmp, 'p2', 'traceback.txt')),
            # a final backslash counts as a separator: nothing is appended
            (os.path.join(self.tmp, 'p3\\'), os.path.join(self.tmp, 'p3\\traceback.txt')),
            ('', os.path.join(self.tmp, 'traceback.txt')),
        ]
        for value, expect in cases:
            with self.subTest(value):
                os.makedirs(os.path.join(self.tmp, 'p1'), exist_ok=True)
                os.makedirs(os.path.join(self.tmp, 'p2'), exist_ok=True)
                r = self.play(env=self.env(QM_PREFDIR=value), needs_interp=False)
                self.assertEqual(r.rc, 1, r)
                with open(expect, encoding='utf-8') as f:
                    self.assertEqual(f.read(), 'Quillmere\n%s\n' % NOT_FOUND)
                os.remove(expect)

    def test_default_folders(self):
        # no QM_PREFDIR: the platform's preference folder for the game
        r = self.play(env=self.env(QM_PREFDIR=None), needs_interp=False)
        self.assertEqual(r.rc, 1, r)
        pref = os.path.join(self.tmp, 'xdg', 'tallowick', 'Quillmere')
        self.assertEqual(self.traceback(pref), 'Quillmere\n%s\n' % NOT_FOUND)
        # no QM_ROOT: the executable's own folder
        bindir = os.path.join(self.tmp, 'bin')
        os.makedirs(bindir)
        player = os.path.join(bindir, 'quillmere')
        shutil.copy2(e2e.PLAYER, player)
        self.write_bundle(b'not a bundle', folder=bindir)
        r = self.play(env=self.env(QM_ROOT=None), player=player)
        self.assertFatal(r, 'Corrupt game data', 'not a QMB bundle')

    def test_unwritable_prefdir_still_reports(self):
        r = self.play(env=self.env(QM_PREFDIR=os.path.join(self.tmp, 'absent', 'x')), needs_interp=False)
        self.assertEqual(r.rc, 1, r)
        self.assertIn('Quillmere: %s\n' % NOT_FOUND, r.err)


class Entry(PlayerCase):
    ENTRIES = '''
        def run():
            print("entry run")
        def autoplay():
            print("entry autoplay")
        def brute():
            print("entry brute")
    '''

    def test_entry_selection(self):
        self.compile(self.ENTRIES)
        for value, called in [(None, 'run'), ('', 'run'), ('run', 'run'), ('autoplay', 'autoplay'),
                              ('brute', 'brute'), ('Autoplay', 'run'), ('autoplay ', 'run'),
                              ('nonsense', 'run')]:
            with self.subTest(value):
                r = self.play(env=self.env(QM_ENTRY=value))
                self.assertClean(r)
                self.assertEqual(r.out, 'entry %s\n' % called)

    def test_print_reaches_stdout_unchanged(self):
        self.compile('''
            def run():
                print("h\\u00e9llo", 42, end="|")
                print("second")
        ''')
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, 'h\u00e9llo 42|second\n')

    def test_entry_return_value_does_not_matter(self):
        self.compile('''
            def run():
                return None
        ''')
        self.assertClean(self.play())

    def test_saves_folder_created(self):
        self.compile(self.ENTRIES)
        self.assertClean(self.play())
        self.assertTrue(os.path.isdir(os.path.join(self.pref, 'saves')))


class Crashes(PlayerCase):
    def test_script_crash(self):
        self.compile('''
            def helper():
                raise ValueError("boom")
            def run():
                helper()
        ''')
        # the one-line text with its location, then the frames innermost first
        self.assertFatal(self.play(), 'Quillmere crashed',
                         'ValueError: boom (rp_boot.py:3)\n  tb: <- rp_boot:3 <- rp_boot:5')

    def test_quit_is_decided_by_class(self):
        cases = [
            ('raise SystemExit', 0),
            ('raise SystemExit(3)', 0),
            ('raise QuitException("bye")', 0),
            ('raise LaterQuit()', 0),            # subclass of a quit class
            ('raise KeyError("SystemExit")', 1),  # names a quit class only in its text
            ('raise RuntimeError("QuitException")', 1),
            ('raise NotQuit("x")', 1),
        ]
        for stmt, rc in cases:
            with self.subTest(stmt):
                self.compile('''
                    class QuitException(Exception):
                        pass
                    class LaterQuit(QuitException):
                        pass
                    class NotQuit(Exception):
                        pass
                    def run():
                        %s
                ''' % stmt)
                self.clear_traceback()
                r = self.play()
                if rc == 0:
                    self.assertClean(r)
                else:
                    self.assertEqual(r.rc, 1, r)
                    self.assertTrue(self.traceback().startswith('Quillmere crashed\n'), r)

    def test_no_rp_boot(self):
        self.write_bundle(bundle(*EMPTY_BUNDLE))
        self.assertFatal(self.play(), 'Quillmere crashed', "ModuleNotFoundError: No module named 'rp_boot'")

    def test_missing_entry(self):
        self.compile('''
            def run():
                pass
        ''')
        r = self.play(env=self.env(QM_ENTRY='brute'))
        self.assertEqual(r.rc, 1, r)
        self.assertIn('Quillmere crashed: AttributeError', r.err)

    def test_crash_with_only_nodialog_does_not_wait(self):
        # the window is shown (not headless) but no message box may block
        self.compile('''
            def run():
                raise ValueError("boom")
        ''')
        r = self.play(env=self.env(QM_HEADLESS=None, QM_NODIALOG='1'))
        self.assertEqual(r.rc, 1, r)
        self.assertIn('Quillmere crashed: ValueError: boom', r.err)


class Host(PlayerCase):
    def test_set_quality_from_script(self):
        self.compile('''
            import _gfx
            def run():
                print(_gfx.set_quality(None, None, None, None, None, None))
                print(_gfx.set_quality(10, True, 0, 1000, 0.5, float("nan")))
                for args in [(1, 2, 3, 4, 5), (1, 2, 3, 4, 5, 6, 7)]:
                    try:
                        _gfx.set_quality(*args)
                    except TypeError as e:
                        print(e)
        ''')
        r = self.play()
        self.assertClean(r)
        sig = 'set_quality(tex_mb, halve_always, vsync, fps_cap, snap_max, text_max)'
        self.assertEqual(r.out, 'None\nNone\n%s\n%s\n' % (sig, sig))

    def test_perf_report(self):
        self.compile('''
            def run():
                pass
        ''')
        r = self.play(env=self.env(QM_PERF='1'))
        self.assertClean(r)
        self.assertRegex(r.err, r'startup: host\+bundle \d+\.\d{3}s, first frame -?\d+\.\d{3}s after launch\n')
        self.assertIn('perf: no frames\n', r.err)


if __name__ == '__main__':
    e2e.main()
