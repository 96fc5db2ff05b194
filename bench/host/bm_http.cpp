// HTTP host figures on loopback: request latency through http_start and
// http_poll against one direct libcurl call, sixteen concurrent requests,
// the cost of http_start (thread start included) and the main thread's
// time per http_poll. The server is a thread of this program answering on
// 127.0.0.1 only.
//
//     ninja -C build bm_http && build/bm_http
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/net/net.h"

static Vm vm;
static std::atomic<bool> stop_server{false};

static double now_us() {
  using namespace std::chrono;
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Answers every connection with a small fixed response, one thread each.
static void serve(int fd) {
  // The flag is tested between connections, not while accept is waiting.
  while (!stop_server) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    // The socket is captured by value because c belongs to one pass of the loop. A thread for each
    // connection lets the sixteen concurrent requests be answered side by side.
    std::thread([c] {
      char buf[4096];
      std::string got;
      // The end of the headers may be split over two reads, so the search runs over all the text
      // gathered so far. A GET without a body ends at this blank line. End of stream or a read
      // error also leaves the loop.
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
      }
      // Content-Length must match the 5 bytes of "hello". The write sends sizeof reply - 1 bytes
      // to leave out the closing NUL.
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      (void)!write(c, reply, sizeof reply - 1);
      close(c);
    }).detach();
  }
}

static PyObj* S(const char* s) { return py_str(&vm, s); }

// Gives py_None while the request is still running and another value once it has ended; the loops
// in main rest on this difference.
static PyObj* poll_id(int64_t id) {
  PyObj* a[1] = {py_int(&vm, id)};
  return g_http_poll(&vm, nullptr, 1, a, nullptr);
}

static int64_t start(const char* url) {
  PyObj* a[2] = {S("GET"), S(url)};
  PyObj* r = g_http_start(&vm, nullptr, 2, a, nullptr);
  return r ? AS_INT(r)->v : -1;
}

// Returning the full size tells libcurl that the data was taken; a smaller number would abort the
// transfer. Without a callback, libcurl would write the body to standard output.
static size_t sink(char*, size_t s, size_t n, void*) { return s * n; }

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With an
// even count the upper middle value is used: index 100 of 200.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main() {
  // Set before the first request, so that a proxy named in the environment is not used for
  // loopback.
  setenv("no_proxy", "127.0.0.1", 1);
  py_init(&vm);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so the system picks a free one and getsockname reads it back for the
  // URL. Listening starts before the server thread does, so early connections wait in the queue.
  if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, (sockaddr*)&addr, &len) != 0) {
    perror("bm_http: listen");
    return 1;
  }
  std::thread(serve, fd).detach();
  char url[64];
  snprintf(url, sizeof url, "http://127.0.0.1:%d/", ntohs(addr.sin_port));
  const int N = 200;

  // Direct libcurl: one easy handle per request, as the workers use.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<double> direct, hosted, starts, polls_running, polls_done;
  // The time covers making and freeing the handle, and a new connection for each request.
  for (int i = 0; i < N; i++) {
    double t0 = now_us();
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
    direct.push_back(now_us() - t0);
  }

  for (int i = 0; i < N; i++) {
    double t0 = now_us();
    int64_t id = start(url);
    double t1 = now_us();
    starts.push_back(t1 - t0);
    // Polls are sorted by outcome: those that found the request running, and the one that fetched
    // its result. The sleep lies outside p0 to p1, so it adds to the hosted latency but not to the
    // poll figures.
    for (;;) {
      double p0 = now_us();
      PyObj* r = poll_id(id);
      double p1 = now_us();
      if (r != py_None) {
        polls_done.push_back(p1 - p0);
        break;
      }
      polls_running.push_back(p1 - p0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    hosted.push_back(now_us() - t0);
  }

  std::vector<double> sixteen;
  for (int round = 0; round < 20; round++) {
    double t0 = now_us();
    int64_t ids[16];
    // All sixteen are started before the first is polled. Waiting for them in order still gives
    // the time until the last is done, since the others go on meanwhile.
    for (auto& id : ids) id = start(url);
    for (int64_t id : ids)
      while (poll_id(id) == py_None) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sixteen.push_back(now_us() - t0);
  }

  printf("bm_http (medians, microseconds)\n");
  printf("  request, direct libcurl call        %8.1f\n", median(direct));
  printf("  request, http_start + http_poll     %8.1f  (polling every 0.2 ms)\n", median(hosted));
  printf("  16 concurrent requests, all done    %8.1f\n", median(sixteen));
  printf("  http_start (copies, thread start)   %8.1f\n", median(starts));
  printf("  http_poll, request running          %8.2f\n", median(polls_running));
  printf("  http_poll, collecting a result      %8.2f\n", median(polls_done));
  stop_server = true;
  gfxhttp_shutdown();
  return 0;
}
