// HTTP requests on worker threads, the key-value stand-in and the endpoint
// setting. One detached worker per request fills its slot of R and sets
// `done` under R_mu; the main thread collects the result with http_poll.
#include "host/net/net.h"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <strings.h>

namespace {

constexpr int HTTP_SLOTS = 16;
constexpr uint64_t HTTP_BODY_CAP = 262144;
constexpr int HTTP_TIMEOUT_MIN = 500;
constexpr int HTTP_TIMEOUT_MAX = 30000;
constexpr int HTTP_TIMEOUT_DEFAULT = 8000;
// Resolve, connect, send and receive each get the time-out; the whole
// request gets their sum, so a trickling or endless response cannot hold
// its slot for ever.
constexpr int HTTP_PHASES = 4;
// How long shutdown waits for workers that are still transferring.
constexpr int HTTP_EXIT_WAIT_MS = 1500;
// Longest wait of a worker between checks of its clocks and the abort flag.
constexpr int HTTP_TICK_MS = 50;

struct HttpRequest {
  int32_t in_use;
  int32_t done;
  int32_t status;
  int32_t id;
  char* method;
  char* url;
  char* body;
  int32_t timeout_ms;
  char* data;
  uint64_t size;
  // Byte lengths of the script's strings; a NUL inside one makes the
  // request fail rather than quietly shortening it.
  size_t method_len, url_len, body_len;
};

HttpRequest R[HTTP_SLOTS];
// Never destroyed: detached workers may still lock it while the process exits.
std::mutex* R_mu;
std::condition_variable* R_cv;  // signalled when a worker ends
int32_t R_next = 1;
int R_workers;                   // workers running, under R_mu
std::atomic<int> R_abort{0};     // shutdown asks workers to stop
bool R_curl_ready;               // main thread only

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

char* copy_bytes(const char* s, size_t n) {
  char* p = static_cast<char*>(py_xmalloc(n + 1));
  memcpy(p, s, n);
  p[n] = 0;
  return p;
}

void free_slot(HttpRequest* r) {
  free(r->method);
  free(r->url);
  free(r->body);
  free(r->data);
  memset(r, 0, sizeof *r);
}

// curl_global_init is not safe to race with transfers: the main thread
// does it once before the first worker exists.
bool curl_ready() {
  if (!R_curl_ready) R_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return R_curl_ready;
}

bool ensure_mutex() {
  if (!R_mu) {
    R_mu = new (std::nothrow) std::mutex;
    R_cv = new (std::nothrow) std::condition_variable;
    if (!R_mu || !R_cv) {
      delete R_mu;
      delete R_cv;
      R_mu = nullptr;
      R_cv = nullptr;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The worker

struct Transfer {
  char* data = nullptr;
  uint64_t size = 0;
  bool capped = false;       // stopped at the body cap
  bool final_head = false;   // the headers of the response we keep are complete
  bool location = false;     // the current response names a redirect target
  bool https = false;
};

bool is_token(const char* s, size_t n) {
  if (n == 0 || n > 64) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (!strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

size_t on_body(char* ptr, size_t sz, size_t n, void* ud) {
  Transfer* t = static_cast<Transfer*>(ud);
  size_t len = sz * n;
  uint64_t room = HTTP_BODY_CAP - t->size;
  size_t take = len < room ? len : static_cast<size_t>(room);
  if (take > 0) {
    char* grown = static_cast<char*>(realloc(t->data, static_cast<size_t>(t->size + take + 1)));
    if (grown) {  // a piece that does not fit in memory is dropped
      t->data = grown;
      memcpy(t->data + t->size, ptr, take);
      t->size += take;
      t->data[t->size] = 0;
    }
  }
  if (take < len) {
    t->capped = true;
    return 0;  // stops the transfer; the status stays
  }
  return len;
}

size_t on_header(char* ptr, size_t sz, size_t n, void* ud) {
  Transfer* t = static_cast<Transfer*>(ud);
  size_t len = sz * n;
  if (len >= 5 && memcmp(ptr, "HTTP/", 5) == 0) {
    t->final_head = false;
    t->location = false;
  } else if (len >= 9 && strncasecmp(ptr, "location:", 9) == 0) {
    t->location = true;
  } else if ((len == 2 && ptr[0] == '\r' && ptr[1] == '\n') || (len == 1 && ptr[0] == '\n')) {
    // The end of one response's headers: it is the one we keep unless it is
    // informational or a redirect that will be followed.
    t->final_head = true;
  }
  return len;
}

// The response code when the request counts as answered, else 0.
int32_t finish_status(CURL* e, CURLcode res, const Transfer& t) {
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  if (code < 100 || code > 999) return 0;
  if (res == CURLE_OK) return static_cast<int32_t>(code);
  if (res == CURLE_TOO_MANY_REDIRECTS || res == CURLE_UNSUPPORTED_PROTOCOL) return 0;
  if (t.capped) return static_cast<int32_t>(code);
  bool followed = code >= 300 && code < 400 && t.location;
  if (t.final_head && code >= 200 && !followed) return static_cast<int32_t>(code);  // failed while reading the body
  return 0;
}

bool url_fits(CURLU* u) {
  static const struct {
    CURLUPart part;
    size_t max;
  } limits[] = {{CURLUPART_HOST, 256}, {CURLUPART_PATH, 2048}, {CURLUPART_QUERY, 1024}};
  for (auto& l : limits) {
    char* s = nullptr;
    CURLUcode rc = curl_url_get(u, l.part, &s, 0);
    size_t n = (rc == CURLUE_OK && s) ? strlen(s) : 0;
    curl_free(s);
    if (rc == CURLUE_OK && n > l.max) return false;
    if (rc != CURLUE_OK && l.part == CURLUPART_HOST) return false;
  }
  return true;
}

// Runs the request; fills status and the body. Returns when done, timed
// out or asked to stop.
void perform(HttpRequest* r, int32_t* status, Transfer* t) {
  *status = 0;
  if (strlen(r->url) != r->url_len || strlen(r->method) != r->method_len) return;
  if (!is_token(r->method, r->method_len)) return;
  if (strncmp(r->url, "https://", 8) != 0 && strncmp(r->url, "http://", 7) != 0) return;
  t->https = r->url[4] == 's';

  CURLU* u = curl_url();
  if (!u) return;
  if (curl_url_set(u, CURLUPART_URL, r->url, 0) != CURLUE_OK || !url_fits(u)) {
    curl_url_cleanup(u);
    return;
  }
  CURL* e = curl_easy_init();
  CURLM* m = curl_multi_init();
  struct curl_slist* headers = nullptr;
  bool ok = e && m;
  if (ok) {
    // Empty values drop the headers libcurl would add by itself.
    bool has_body = r->body && r->body_len > 0;
    const char* lines[] = {"Accept:", "Expect:", has_body ? "Content-Type: application/json" : "Content-Type:"};
    for (const char* line : lines) {
      struct curl_slist* grown = curl_slist_append(headers, line);
      if (!grown) ok = false;
      else headers = grown;
    }
    curl_easy_setopt(e, CURLOPT_CURLU, u);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Like the platform client's default policy: never from HTTPS down to HTTP.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, t->https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillmere");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r->timeout_ms));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r->timeout_ms) * HTTP_PHASES);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->body_len));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body);
      if (strcmp(r->method, "POST") != 0) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->method);
    } else if (strcmp(r->method, "HEAD") == 0) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (strcmp(r->method, "POST") == 0) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else if (strcmp(r->method, "GET") != 0) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->method);
    }
  }
  if (ok && curl_multi_add_handle(m, e) == CURLM_OK) {
    // The multi interface lets the worker look at its clocks and the abort
    // flag between waits: a stall of timeout_ms in any phase, the overall
    // deadline and shutdown each end the transfer.
    int64_t start = now_ms(), last = start;
    int64_t deadline = start + static_cast<int64_t>(r->timeout_ms) * HTTP_PHASES;
    curl_off_t seen = -1;
    CURLcode res = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        res = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      CURLMsg* msg = curl_multi_info_read(m, &queued);
      if (msg && msg->msg == CURLMSG_DONE) {
        res = msg->data.result;
        break;
      }
      int64_t now = now_ms();
      curl_off_t down = 0, up = 0;
      long head = 0;
      curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &head);
      curl_off_t moved = down + up + head;
      if (moved != seen) {
        seen = moved;
        last = now;
      }
      if (R_abort.load() || now >= deadline || now - last >= r->timeout_ms) {
        res = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      curl_multi_poll(m, nullptr, 0, HTTP_TICK_MS, nullptr);
    }
    *status = finish_status(e, res, *t);
    curl_multi_remove_handle(m, e);
  }
  if (*status == 0) {
    free(t->data);
    t->data = nullptr;
    t->size = 0;
  }
  curl_slist_free_all(headers);
  if (m) curl_multi_cleanup(m);
  if (e) curl_easy_cleanup(e);
  curl_url_cleanup(u);
}

int worker(void* arg) {
  HttpRequest* r = static_cast<HttpRequest*>(arg);
  int32_t status = 0;
  Transfer t;
  perform(r, &status, &t);
  std::lock_guard<std::mutex> lock(*R_mu);
  r->status = status;
  r->data = t.data;
  r->size = t.size;
  r->done = 1;
  R_workers--;
  R_cv->notify_all();
  return 0;
}

// A script number as a time-out: clamped as a double before the conversion,
// NaN and non-numbers counting as the lower bound.
int32_t timeout_arg(PyObj* v) {
  double d = gfx_num(v);
  if (std::isnan(d) || d < HTTP_TIMEOUT_MIN) return HTTP_TIMEOUT_MIN;
  if (d > HTTP_TIMEOUT_MAX) return HTTP_TIMEOUT_MAX;
  return static_cast<int32_t>(d);
}

bool has_kwargs(PyObj* kwargs) { return kwargs && kwargs->kind == T_DICT && AS_DICT(kwargs)->t.used > 0; }

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8 repair

size_t gfxhttp_utf8_repair(const char* in, size_t len, char* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0, o = 0;
  while (i < len) {
    unsigned c = s[i];
    size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
      i++;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    }
    size_t k = 1;
    if (need) {
      // Longest valid prefix of the sequence; a broken one becomes one
      // replacement and scanning resumes at the offending byte.
      for (; k <= need && i + k < len; k++) {
        unsigned b = s[i + k];
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
      }
      if (k == need + 1) {
        memcpy(out + o, s + i, k);
        o += k;
        i += k;
        continue;
      }
    }
    memcpy(out + o, "\xEF\xBF\xBD", 3);
    o += 3;
    i += k;
  }
  return o;
}

// ---------------------------------------------------------------------------
// Natives

GFX_NATIVE(g_http_supported) { return py_True; }

GFX_NATIVE(g_http_start) {
  if (argc < 2 || !is_str(argv[0]) || !is_str(argv[1]) || has_kwargs(kwargs))
    return py_raise(vm, exc_TypeError, "http_start(method, url, body=None, timeout_ms=8000)");
  const char* url = str_data(argv[1]);
  if (strncmp(url, "https://", 8) != 0 && strncmp(url, "http://", 7) != 0 && url[0] != '/')
    return py_int(vm, -1);
  PyObj* body = argc >= 3 && is_str(argv[2]) ? argv[2] : nullptr;
  int32_t timeout = argc >= 4 ? timeout_arg(argv[3]) : HTTP_TIMEOUT_DEFAULT;

  if (!ensure_mutex() || !curl_ready()) return py_int(vm, -1);
  HttpRequest* r = nullptr;
  int32_t id;
  {
    std::lock_guard<std::mutex> lock(*R_mu);
    for (HttpRequest& s : R)
      if (!s.in_use) {
        r = &s;
        break;
      }
    if (!r) return py_int(vm, -1);
    memset(r, 0, sizeof *r);
    r->in_use = 1;
    id = r->id = R_next;
    R_next = R_next == INT32_MAX ? 1 : R_next + 1;
    r->timeout_ms = timeout;
    r->method = copy_bytes(str_data(argv[0]), str_len(argv[0]));
    r->method_len = str_len(argv[0]);
    r->url = copy_bytes(url, str_len(argv[1]));
    r->url_len = str_len(argv[1]);
    if (body) {
      r->body = copy_bytes(str_data(body), str_len(body));
      r->body_len = str_len(body);
    }
    R_workers++;
  }
  SDL_Thread* th = SDL_CreateThread(worker, "qm_http", r);
  if (th) {
    SDL_DetachThread(th);
  } else {
    std::lock_guard<std::mutex> lock(*R_mu);
    r->status = 0;
    r->done = 1;
    R_workers--;
  }
  return py_int(vm, id);
}

GFX_NATIVE(g_http_poll) {
  if (argc != 1 || !is_intlike(argv[0]) || has_kwargs(kwargs)) return py_raise(vm, exc_TypeError, "http_poll(id)");
  int32_t id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AS_INT(argv[0])->v)));
  int32_t status = 0;
  char* data = nullptr;
  uint64_t size = 0;
  bool found = false;
  if (R_mu) {
    std::lock_guard<std::mutex> lock(*R_mu);
    for (HttpRequest& s : R) {
      if (!s.in_use || s.id != id) continue;
      if (!s.done) return py_None;
      status = s.status;
      data = s.data;
      size = s.size;
      s.data = nullptr;
      free_slot(&s);
      found = true;
      break;
    }
  }
  PyObj* items[2];
  items[0] = py_int(vm, found ? status : 0);
  if (data && size) {
    char* fixed = static_cast<char*>(py_xmalloc(static_cast<size_t>(size) * 3 + 1));
    size_t n = gfxhttp_utf8_repair(data, static_cast<size_t>(size), fixed);
    free(data);
    items[1] = py_strn(vm, fixed, n);
    free(fixed);
  } else {
    free(data);
    items[1] = py_str(vm, "");
  }
  return py_tuple(vm, 2, items);
}

GFX_NATIVE(g_ls_get) {
  if (argc != 1 || !is_str(argv[0]) || has_kwargs(kwargs)) return py_raise(vm, exc_TypeError, "ls_get(key)");
  return py_None;
}

GFX_NATIVE(g_ls_set) {
  if (argc != 2 || !is_str(argv[0]) || !is_str(argv[1]) || has_kwargs(kwargs))
    return py_raise(vm, exc_TypeError, "ls_set(key, value)");
  return py_False;
}

GFX_NATIVE(g_arcade_api_base) {
  const char* v = getenv("QM_ARCADE_API");
  if (v && *v) return py_str(vm, v);
  return py_None;
}

void gfxhttp_register(Vm* vm, PyObj* module) {
  // Before any worker can exist.
  curl_ready();
  static const struct {
    const char* name;
    NativeFn fn;
  } fns[] = {{"http_supported", g_http_supported}, {"http_start", g_http_start}, {"http_poll", g_http_poll},
             {"ls_get", g_ls_get},                 {"ls_set", g_ls_set},         {"arcade_api_base", g_arcade_api_base}};
  PyObj* dict = AS_MODULE(module)->dict;
  for (auto& f : fns) (void)dict_sets(vm, dict, f.name, py_builtin(vm, f.name, f.fn, nullptr));
}

int gfxhttp_workers() {
  if (!R_mu) return 0;
  std::lock_guard<std::mutex> lock(*R_mu);
  return R_workers;
}

void gfxhttp_shutdown() {
  if (!R_mu) return;
  R_abort.store(1);
  std::unique_lock<std::mutex> lock(*R_mu);
  R_cv->wait_for(lock, std::chrono::milliseconds(HTTP_EXIT_WAIT_MS), [] { return R_workers == 0; });
  // Results nobody collected; slots whose worker still runs stay as they are.
  for (HttpRequest& s : R)
    if (s.in_use && s.done) free_slot(&s);
  bool idle = R_workers == 0;
  lock.unlock();
  if (!idle) return;  // the process is ending; stragglers keep the abort flag
  R_abort.store(0);
  if (R_curl_ready) {
    curl_global_cleanup();
    R_curl_ready = false;
  }
}
