// A loopback HTTP test server: a small Python script started as a child
// process (stopped by its process id), listening on 127.0.0.1, on [::1]
// and with TLS on 127.0.0.1 under a self-signed certificate. Every listener
// binds loopback addresses only, and the script stops by itself after a
// bounded number of requests or seconds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Runs a scriptable HTTP peer in a child process so that client code can be tested against real
// sockets. The script text is written to a fresh temporary folder and started with that folder as
// its argument; it binds ports chosen by the system and reports them in one line on its standard
// output. start() blocks on that line through a pipe and stores the ports, which url() then turns
// into addresses, so url() is useful only after start() has returned true. stop(), also run by the
// destructor, ends the child before deleting the folder.
extern char** environ;

// The first path segment picks the behaviour and the second is its argument: /redirect/3 answers
// three 302s (to 2, 1, 0) and then "arrived", four requests in all. /trickle takes about 12 s (60
// bytes, 0.2 s apart); /endless offers up to 20000 chunks of 8192 bytes (hex 2000) and closes
// without a final chunk. The port line is printed only after every listener is serving, and a
// listener that could not be set up is left out of it.
static const char* const NET_SERVER_PY = R"PY(
import http.server, os, socket, ssl, subprocess, sys, threading, time

START = time.time()
LIMIT_S, LIMIT_REQ = 240, 2000
count = [0]
lock = threading.Lock()

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a):
        pass
    def send(self, code, body, ctype='text/plain', extra=()):
        self.send_response(code)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
    def handle_any(self):
        with lock:
            count[0] += 1
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n) if n else b''
        path, _, query = self.path.partition('?')
        parts = path.strip('/').split('/')
        head = parts[0]
        arg = parts[1] if len(parts) > 1 else ''
        if head == 'echo':
            text = '%s %s\n%s\n' % (self.command, self.path, self.headers.as_string().rstrip('\n'))
            self.send(200, text.encode() + b'\n' + body)
        elif head == 'status':
            self.send(int(arg), ('status %s' % arg).encode())
        elif head == 'big':
            self.send(200, bytes(48 + i % 10 for i in range(int(arg))))
        elif head == 'endless':
            # chunked, far longer than any client keeps (bounded all the same)
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            chunk = b'x' * 8192
            try:
                for _ in range(20000):
                    self.wfile.write(b'2000\r\n' + chunk + b'\r\n')
            except OSError:
                pass
            self.close_connection = True
        elif head == 'delay':
            time.sleep(int(arg) / 1000.0)
            self.send(200, b'late')
        elif head == 'trickle':
            self.send_response(200)
            self.send_header('Content-Length', '60')
            self.end_headers()
            try:
                for _ in range(60):
                    self.wfile.write(b't')
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif head == 'redirect':
            k = int(arg)
            if k > 0:
                self.send(302, b'', extra=[('Location', '/redirect/%d' % (k - 1))])
            else:
                self.send(200, b'arrived')
        elif head == 'loop':
            self.send(302, b'', extra=[('Location', '/loop')])
        elif head == 'toftp':
            self.send(302, b'', extra=[('Location', 'ftp://127.0.0.1/x')])
        elif head == 'close':
            self.close_connection = True
        elif head == 'bytes':
            self.send(200, bytes.fromhex(arg))
        else:
            self.send(404, b'no such test path')
    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests

class S6(S):
    address_family = socket.AF_INET6

def serve(srv):
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()

plain = S(('127.0.0.1', 0), H)
serve(plain)
ports = ['http=%d' % plain.server_address[1]]
try:
    six = S6(('::1', 0), H)
    serve(six)
    ports.append('http6=%d' % six.server_address[1])
except OSError:
    pass
folder = sys.argv[1]
cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
try:
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', cert],
                   check=True, capture_output=True, timeout=60)
    tls = S(('127.0.0.1', 0), H)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    serve(tls)
    ports.append('https=%d' % tls.server_address[1])
except (OSError, subprocess.SubprocessError):
    pass
print(' '.join(ports), flush=True)
while time.time() - START < LIMIT_S and count[0] < LIMIT_REQ:
    time.sleep(0.1)
)PY";

class NetServer {
 public:
  // 0 means that listener is not available; http6 and https can stay 0 even after a successful
  // start().
  int http = 0, http6 = 0, https = 0;

  bool start() {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array.
    char tmpl[] = "/tmp/qm_net_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::string script = dir_ + "/server.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the child opens it.
    std::ofstream(script) << NET_SERVER_PY;
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const char* argv[] = {"python3", script.c_str(), dir_.c_str(), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, (char**)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or the read loop below would never see end of file if
    // the child died before printing.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // Keeps stop() from signalling a process that was never started.
      pid_ = 0;
      return false;
    }
    // One line: "http=P http6=P https=P" (the last two when available).
    std::string line;
    // Byte by byte up to the newline, since the child keeps running and end of file would not come
    // until it exits.
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // If the child printed nothing, no number is parsed, http stays 0 and start() returns false.
    sscanf(line.c_str(), "http=%d", &http);
    const char* p6 = strstr(line.c_str(), "http6=");
    if (p6) sscanf(p6, "http6=%d", &http6);
    const char* ps = strstr(line.c_str(), "https=");
    if (ps) sscanf(ps, "https=%d", &https);
    return http > 0;
  }

  // May be called repeatedly, and after a failed start(). Waiting for the child reaps it and
  // ensures it is gone before its folder is removed.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  // which is 6 for IPv6, 's' for TLS; any other value gives plain IPv4. path follows the port
  // directly, so it must begin with a slash.
  std::string url(const std::string& path, int which = 4) const {
    if (which == 6) return "http://[::1]:" + std::to_string(http6) + path;
    if (which == 's') return "https://127.0.0.1:" + std::to_string(https) + path;
    return "http://127.0.0.1:" + std::to_string(http) + path;
  }

  ~NetServer() { stop(); }

 private:
  // 0 when there is no child to stop.
  pid_t pid_ = 0;
  // Holds the script, certificate and key; empty when there is nothing to delete.
  std::string dir_;
};
