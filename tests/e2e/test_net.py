#!/usr/bin/env python3
"""End-to-end network tests: script code in the real player makes requests
to a loopback server run by this test and exits with some still running.

    test_net.py --player build/quillmere --qmbc tools/qmbc [unittest args]
"""
import http.server
import threading
import time

import e2e_util as base


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *a):
        pass

    def do_any(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n) if n else b''
        if self.path == '/hang':
            # holds the request far beyond the player's life (bounded)
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            try:
                for _ in range(300):
                    self.wfile.write(b'h')
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
            return
        text = ('%s %s ua=%s ct=%s body=%s' % (self.command, self.path, self.headers.get('User-Agent'),
                                                 self.headers.get('Content-Type'), body.decode()))
        data = text.encode()
        self.send_response(404 if self.path == '/missing' else 200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class Net(base.PlayerCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(('127.0.0.1', 0), Handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base_url = 'http://127.0.0.1:%d' % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def env(self, **over):
        over.setdefault('no_proxy', '127.0.0.1,::1,localhost')
        over.setdefault('NO_PROXY', '127.0.0.1,::1,localhost')
        return super().env(**over)

    def test_requests_from_script(self):
        self.compile('''
            import _gfx
            BASE = %r

            def wait(i):
                n = 0
                while True:
                    r = _gfx.http_poll(i)
                    if r is not None:
                        return r
                    n += 1

            def run():
                print(_gfx.http_supported(), _gfx.ls_set("k", "v"), _gfx.ls_get("k"), _gfx.arcade_api_base())
                a = _gfx.http_start("POST", BASE + "/echo", '{"x": 1}', 4000)
                b = _gfx.http_start("GET", BASE + "/missing")
                print(a >= 1, b == a + 1, _gfx.http_start("GET", "ftp://127.0.0.1/"))
                print(wait(a))
                print(wait(b))
                print(_gfx.http_poll(a))
                try:
                    _gfx.http_start("GET", 5)
                except TypeError as e:
                    print(e)
        ''' % self.base_url)
        r = self.play(env=self.env(QM_ARCADE_API='https://scores.invalid/api'))
        self.assertClean(r)
        self.assertEqual(r.out.splitlines(), [
            'True False None https://scores.invalid/api',
            'True True -1',
            "(200, 'POST /echo ua=Quillmere ct=application/json body={\"x\": 1}')",
            "(404, 'GET /missing ua=Quillmere ct=None body=')",
            "(0, '')",
            'http_start(method, url, body=None, timeout_ms=8000)',
        ])

    def test_exit_with_requests_in_flight(self):
        # Sixteen transfers still running when the script returns: the
        # player ends normally and promptly instead of hanging or crashing.
        self.compile('''
            import _gfx
            def run():
                ids = [_gfx.http_start("GET", %r, None, 30000) for i in range(16)]
                print(min(ids) >= 1, _gfx.http_start("GET", %r))
        ''' % (self.base_url + '/hang', self.base_url + '/hang'))
        t0 = time.time()
        r = self.play()
        self.assertClean(r)
        self.assertEqual(r.out, 'True -1\n')
        self.assertLess(time.time() - t0, 10)


if __name__ == '__main__':
    base.main()
