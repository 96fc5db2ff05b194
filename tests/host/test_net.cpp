// Network host: argument rules, the request table and real requests
// against a loopback test server (net_server.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/net/net.h"
#include "host_test_util.h"
#include "net_server.h"

namespace {

Vm* net_vm() { return host_test_vm(); }

PyObj* S(const std::string& s) { return py_strn(net_vm(), s.data(), s.size()); }
PyObj* I(int64_t v) { return py_int(net_vm(), v); }
PyObj* F(double v) { return py_float(net_vm(), v); }

// Clears the pending exception first, so that whatever exc_text() reads afterwards was raised by
// this call. A native signals an exception by returning nullptr, and the raw result is handed back
// for the test to check.
PyObj* call(NativeFn fn, std::vector<PyObj*> args) {
  Vm* vm = net_vm();
  vm->exc = nullptr;
  return fn(vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
}

// "Class: message" of the pending exception, which is then cleared.
std::string exc_text() {
  // The exception is taken off the Vm before it is examined, so even the early returns leave
  // nothing pending. Without a str as first argument, only the class name comes back.
  Vm* vm = net_vm();
  PyObj* e = vm->exc;
  vm->exc = nullptr;
  if (!e || e->kind != T_INSTANCE) return "";
  std::string cls = str_data(AS_CLASS(AS_INST(e)->cls)->name);
  PyObj* args = dict_gets(vm, AS_INST(e)->dict, "args");
  if (!args || args->kind != T_TUPLE || AS_TUPLE(args)->len < 1 || !is_str(AS_TUPLE(args)->items[0]))
    return cls;
  return cls + ": " + str_data(AS_TUPLE(args)->items[0]);
}

// Sends only the arguments it was given, which lets a test use the two-argument form. Returns the
// id, or -1 when http_start refuses the request. -2 stands for an exception, so the two can be
// told apart.
int64_t start(const std::string& method, const std::string& url, PyObj* body = nullptr, PyObj* timeout = nullptr) {
  std::vector<PyObj*> a{S(method), S(url)};
  // Arguments are positional: a time-out without a body needs None in third place, or it would be
  // taken for the body.
  if (body || timeout) a.push_back(body ? body : py_None);
  if (timeout) a.push_back(timeout);
  PyObj* r = call(g_http_start, a);
  EXPECT_TRUE(r && r->kind == T_INT) << exc_text();
  return r ? AS_INT(r)->v : -2;
}

// A status of -1 means that no result was collected at all. That differs from 0, which http_poll
// itself reports for a failed request or an unknown id.
struct Result {
  int64_t status = -1;
  std::string body;
  double seconds = 0;
};

// Polls like a script would, once per 10 ms, for at most limit_s seconds.
Result wait(int64_t id, double limit_s = 15) {
  Result res;
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    // Polling has a side effect: the call that returns the tuple also uses up the id, so the
    // result must be copied out here and cannot be fetched again.
    PyObj* r = call(g_http_poll, {I(id)});
    EXPECT_NE(r, nullptr) << exc_text();
    if (!r) return res;
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // None means still running. Anything else is a (status, body) tuple.
    if (r != py_None) {
      EXPECT_EQ(r->kind, T_TUPLE);
      res.status = AS_INT(AS_TUPLE(r)->items[0])->v;
      PyObj* b = AS_TUPLE(r)->items[1];
      // Copied by length, because a body may contain NUL bytes.
      res.body.assign(str_data(b), str_len(b));
      return res;
    }
    // Checked after the poll, so at least one poll is made and a result that arrives right at the
    // limit still counts.
    if (res.seconds > limit_s) {
      ADD_FAILURE() << "request " << id << " still running after " << limit_s << " s";
      return res;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A refused start fails the expectation here and then costs no time: wait(-1) polls an unknown id
// and gets status 0 at once instead of running into its 15 s limit.
Result fetch(const std::string& method, const std::string& url, PyObj* body = nullptr, PyObj* timeout = nullptr) {
  int64_t id = start(method, url, body, timeout);
  EXPECT_GE(id, 1) << url;
  return wait(id);
}

// One server serves the whole suite, and the request table is shared as well. Tests therefore
// collect what they start, or shut the workers down, before the next one runs.
class Net : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libcurl takes proxies from the environment. On a machine with a proxy set, loopback requests
    // would go there instead of to the test server.
    setenv("no_proxy", "127.0.0.1,::1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,::1,localhost", 1);
    server = new NetServer;
    ok = server->start();
  }
  static void TearDownTestSuite() {
    // The workers are stopped first, so that none is still talking to the server when it is
    // deleted.
    gfxhttp_shutdown();
    delete server;
    server = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test uses the URLs of a
  // server that is not there.
  void SetUp() override { ASSERT_TRUE(ok) << "test server did not start"; }
  static NetServer* server;
  static bool ok;
};
NetServer* Net::server;
bool Net::ok;

}  // namespace

// ---------------------------------------------------------------------------
// Argument rules and the local-storage stand-in

TEST(NetArgs, TypeErrors) {
  struct Case {
    NativeFn fn;
    std::vector<PyObj*> args;
    const char* message;
  };
  const char* start_sig = "TypeError: http_start(method, url, body=None, timeout_ms=8000)";
  // Wrong counts and wrong types give the same message, the function's signature. There is no
  // conversion: 1.0 and "1" are refused as ids. A None method or url is refused too, although None
  // is fine as a body.
  std::vector<Case> cases = {
      {g_http_start, {}, start_sig},
      {g_http_start, {S("GET")}, start_sig},
      {g_http_start, {I(1), S("http://x/")}, start_sig},
      {g_http_start, {S("GET"), I(5)}, start_sig},
      {g_http_start, {S("GET"), py_None, py_None}, start_sig},
      {g_http_poll, {}, "TypeError: http_poll(id)"},
      {g_http_poll, {S("1")}, "TypeError: http_poll(id)"},
      {g_http_poll, {F(1.0)}, "TypeError: http_poll(id)"},
      {g_http_poll, {I(1), I(2)}, "TypeError: http_poll(id)"},
      {g_ls_get, {I(1)}, "TypeError: ls_get(key)"},
      {g_ls_get, {}, "TypeError: ls_get(key)"},
      {g_ls_get, {S("a"), S("b")}, "TypeError: ls_get(key)"},
      {g_ls_set, {S("a")}, "TypeError: ls_set(key, value)"},
      {g_ls_set, {S("a"), I(1)}, "TypeError: ls_set(key, value)"},
      {g_ls_set, {S("a"), S("b"), S("c")}, "TypeError: ls_set(key, value)"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    // The order matters: call() leaves the exception pending, and exc_text() then reads and clears
    // it for the next case.
    EXPECT_EQ(call(cases[i].fn, cases[i].args), nullptr) << i;
    EXPECT_EQ(exc_text(), cases[i].message) << i;
  }
}

TEST(NetArgs, StorageSupportAndEndpoint) {
  // Storing reports False and the key then reads back as None: nothing is kept, and neither call
  // raises.
  EXPECT_EQ(call(g_ls_set, {S("k"), S("v")}), py_False);
  EXPECT_EQ(call(g_ls_get, {S("k")}), py_None);
  EXPECT_EQ(call(g_http_supported, {}), py_True);
  // Surplus arguments are ignored here and by arcade_api_base below, unlike in the functions
  // checked by TypeErrors.
  EXPECT_EQ(call(g_http_supported, {I(1), S("x")}), py_True);

  unsetenv("QM_ARCADE_API");
  EXPECT_EQ(call(g_arcade_api_base, {}), py_None);
  // A variable that is set but empty counts as unset, so a script sees None and not an empty base
  // address.
  setenv("QM_ARCADE_API", "", 1);
  EXPECT_EQ(call(g_arcade_api_base, {I(3)}), py_None);
  setenv("QM_ARCADE_API", "https://api.example.invalid/v1", 1);
  PyObj* r = call(g_arcade_api_base, {});
  ASSERT_TRUE(r && is_str(r));
  EXPECT_STREQ(str_data(r), "https://api.example.invalid/v1");
  unsetenv("QM_ARCADE_API");
}

TEST(NetArgs, RejectedUrlsAndUnknownIds) {
  // Refused before a slot is taken: no id is used up.
  for (const char* url : {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/", "", "127.0.0.1/", "file:///etc/passwd",
                          "javascript:alert(1)", " http://127.0.0.1/"}) {
    PyObj* r = call(g_http_start, {S("GET"), S(url)});
    ASSERT_TRUE(r && r->kind == T_INT) << url;
    EXPECT_EQ(AS_INT(r)->v, -1) << url;
  }
  // An id that is not in the table gives (0, "") at once, the same answer as a failed request, so
  // a script polling a stale id does not wait forever. True passes the type check that turns 1.0
  // away.
  for (PyObj* id : {I(0), I(-1), I(987654), I(INT64_MAX), py_True}) {
    PyObj* r = call(g_http_poll, {id});
    ASSERT_TRUE(r && r->kind == T_TUPLE);
    EXPECT_EQ(AS_INT(AS_TUPLE(r)->items[0])->v, 0);
    EXPECT_EQ(str_len(AS_TUPLE(r)->items[1]), 0u);
  }
}

TEST(NetUtf8, RepairTable) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD, the replacement character, in its three UTF-8 bytes.
  const std::string R = "\xEF\xBF\xBD";
  // Each maximal broken piece becomes one replacement. E2 82 could still have become a character,
  // so it counts once, while in ED A0 80 the A0 may not follow ED, so all three bytes count
  // singly. A good character right after a broken one must survive, as C3 A9 does after F0 9F 98.
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", R},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC3", R},                         // truncated at the end
      {"\xE2\x82", R},                     // one maximal subpart, one replacement
      {"\xE2\x82x", R + "x"},
      {"\xC0\xAF", R + R},                 // overlong
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},         // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R}, // beyond U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
  };
  for (auto& c : cases) {
    // The repair can triple the length, since one bad byte turns into three: F4 90 80 80 grows
    // from 4 bytes to 12. The output buffer has to allow for that up front.
    std::string out(c.in.size() * 3 + 1, '\0');
    size_t n = gfxhttp_utf8_repair(c.in.data(), c.in.size(), out.data());
    out.resize(n);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
  }
}

// ---------------------------------------------------------------------------
// Requests on loopback

TEST_F(Net, EchoOfMethodHeadersAndBody) {
  for (int family : {4, 6}) {
    // The server's IPv6 port is 0 where it could not listen on that family.
    if (family == 6 && !server->http6) continue;  // no IPv6 loopback here
    SCOPED_TRACE(family);
    Result get = fetch("GET", server->url("/echo?q=1", family));
    EXPECT_EQ(get.status, 200);
    // rfind with position 0 can match only at the start, so this is a "starts with" test on the
    // echoed request line.
    EXPECT_EQ(get.body.rfind("GET /echo?q=1\n", 0), 0u) << get.body;
    EXPECT_NE(get.body.find("User-Agent: Quillmere\n"), std::string::npos) << get.body;
    // libcurl adds some of these by itself, Accept for one, so their absence shows that the host
    // takes them out.
    for (const char* absent : {"Accept:", "Expect:", "Content-Type:", "Content-Length:"})
      EXPECT_EQ(get.body.find(absent), std::string::npos) << absent << "\n" << get.body;

    Result post = fetch("POST", server->url("/echo", family), S("{\"a\": 1}"));
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body.rfind("POST /echo\n", 0), 0u) << post.body;
    EXPECT_NE(post.body.find("Content-Type: application/json\n"), std::string::npos) << post.body;
    // {"a": 1} is 8 bytes long. The tail compared below is 10 characters: the two newlines that
    // end the echoed headers, then those 8.
    EXPECT_NE(post.body.find("Content-Length: 8\n"), std::string::npos) << post.body;
    EXPECT_EQ(post.body.find("Expect:"), std::string::npos) << post.body;
    EXPECT_EQ(post.body.substr(post.body.size() - 10), "\n\n{\"a\": 1}") << post.body;

    // An empty body is no body: no Content-Type either.
    Result empty = fetch("POST", server->url("/echo", family), S(""));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body.find("Content-Type"), std::string::npos) << empty.body;

    // A body large enough that libcurl would otherwise ask for "100-continue".
    Result large = fetch("POST", server->url("/echo", family), S(std::string(1500000, 'b')));
    EXPECT_EQ(large.status, 200);
    EXPECT_NE(large.body.find("Content-Length: 1500000\n"), std::string::npos) << large.body.substr(0, 400);
    EXPECT_EQ(large.body.find("Expect"), std::string::npos) << large.body.substr(0, 400);
    // The upload announced its full 1500000 bytes, but the echo coming back is a response like any
    // other and is cut at 262144 bytes.
    EXPECT_EQ(large.body.size(), 262144u);

    Result put = fetch("PUT", server->url("/echo", family), S("x"));
    EXPECT_EQ(put.body.rfind("PUT /echo\n", 0), 0u) << put.body;
    Result del = fetch("DELETE", server->url("/echo", family), I(7));  // non-str body: none
    EXPECT_EQ(del.body.rfind("DELETE /echo\n", 0), 0u) << del.body;
    EXPECT_EQ(del.body.find("Content-Type"), std::string::npos) << del.body;
  }
}

TEST_F(Net, StatusCodesAndBodies) {
  // HTTP errors are ordinary results with their own status and body. Status 0 is kept for requests
  // that got no usable response.
  Result r404 = fetch("GET", server->url("/status/404"));
  EXPECT_EQ(r404.status, 404);
  EXPECT_EQ(r404.body, "status 404");
  Result r500 = fetch("GET", server->url("/status/500"));
  EXPECT_EQ(r500.status, 500);
  EXPECT_EQ(r500.body, "status 500");
  // The answer to HEAD has no body, so the request must finish on the headers alone.
  Result head = fetch("HEAD", server->url("/status/200"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(Net, BodyCap) {
  // 300000 bytes are over the cap: the body is cut to the first 262144 and the status stays 200,
  // so a script sees the cut only by the length.
  Result big = fetch("GET", server->url("/big/300000"));
  EXPECT_EQ(big.status, 200);
  ASSERT_EQ(big.body.size(), 262144u);
  // Samples the digit pattern at 64 places. The step of 4099 moves the expected digit down by one
  // each time (0, 9, 8 and so on), so lost or shifted blocks show up.
  for (size_t i = 0; i < big.body.size(); i += 4099) ASSERT_EQ(big.body[i], (char)('0' + i % 10)) << i;
  // A body of exactly the cap is complete and must not be treated as an overrun.
  Result exact = fetch("GET", server->url("/big/262144"));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body.size(), 262144u);
  // An endless response stops at the cap instead of holding its slot.
  Result endless = fetch("GET", server->url("/endless"));
  EXPECT_EQ(endless.status, 200);
  EXPECT_EQ(endless.body.size(), 262144u);
  EXPECT_LT(endless.seconds, 5.0);
}

TEST_F(Net, InvalidUtf8BecomesReplacementCharacters) {
  // "ok", a lone continuation byte, 0xFF, a truncated three-byte sequence
  Result r = fetch("GET", server->url("/bytes/6f6b80ffe282"));
  EXPECT_EQ(r.status, 200);
  // Two letters and three replacements: 80, FF and the cut-off pair E2 82 give one each, 11 bytes
  // in all.
  EXPECT_EQ(r.body, "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Polled by hand this time, because wait() copies the bytes out and the str object with its
  // code-point count would be lost.
  int64_t id = start("GET", server->url("/bytes/6f6b80ffe282"));
  // 1500 rounds of 10 ms match the 15 s limit of wait().
  for (int i = 0; i < 1500; i++) {
    PyObj* t = call(g_http_poll, {I(id)});
    if (t == py_None) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    PyObj* s = AS_TUPLE(t)->items[1];
    EXPECT_EQ(AS_STR(s)->ncp, 5u);  // the code-point count matches the bytes
    break;
  }
}

TEST_F(Net, TimeoutsStallsAndDeadlines) {
  // No answer within the time-out: no response.
  Result slow = fetch("GET", server->url("/delay/3000"), nullptr, I(500));
  // The server would answer after 3 s. Being done within 2 s shows that the 500 ms time-out ended
  // the request.
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.body, "");
  EXPECT_LT(slow.seconds, 2.0);
  // A trickle never stalls for a whole time-out; the overall deadline (four
  // phases of 500 ms) ends it with the status and the bytes so far.
  Result trickle = fetch("GET", server->url("/trickle"), nullptr, I(500));
  EXPECT_EQ(trickle.status, 200);
  EXPECT_GT(trickle.body.size(), 3u);
  EXPECT_LT(trickle.body.size(), 60u);
  // Four phases of 500 ms make 2 s. The bounds of 1.5 and 3.5 s leave room for slow machines, yet
  // still rule out an end after a single time-out.
  EXPECT_GT(trickle.seconds, 1.5);
  EXPECT_LT(trickle.seconds, 3.5);
  Result closed = fetch("GET", server->url("/close"));
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.body, "");
}

TEST_F(Net, TimeoutArgumentIsClamped) {
  // Each becomes a usable time-out of at least 500 ms, so a 250 ms answer
  // arrives; an unclamped 100, 0 or an overflowed huge value would not.
  for (PyObj* t : {I(100), I(-5), F(NAN), F(-INFINITY), F(INFINITY), F(1e300), I(INT64_MAX), S("soon"), py_None,
                   py_False}) {
    // Values that are not numbers raise no TypeError here, unlike a wrong method or url: the
    // request still starts with a usable time-out.
    Result r = fetch("GET", server->url("/delay/250"), py_None, t);
    EXPECT_EQ(r.status, 200) << py_typename(t);
    EXPECT_EQ(r.body, "late");
  }
}

TEST_F(Net, Redirects) {
  Result three = fetch("GET", server->url("/redirect/3"));
  EXPECT_EQ(three.status, 200);
  EXPECT_EQ(three.body, "arrived");
  // Ten redirects are followed. The eleventh fails the whole request with status 0 and no body, so
  // a script never sees the 3xx answer in between.
  EXPECT_EQ(fetch("GET", server->url("/redirect/10")).status, 200);
  Result eleven = fetch("GET", server->url("/redirect/11"));
  EXPECT_EQ(eleven.status, 0);
  EXPECT_EQ(eleven.body, "");
  Result loop = fetch("GET", server->url("/loop"));
  EXPECT_EQ(loop.status, 0);
  // http_start checks only the first URL, so the scheme rule has to hold again for the target of a
  // redirect.
  Result ftp = fetch("GET", server->url("/toftp"));
  EXPECT_EQ(ftp.status, 0);
  EXPECT_EQ(ftp.body, "");
}

TEST_F(Net, HostileUrls) {
  std::string port = std::to_string(server->http);
  // fetch() expects an id, so these are accepted at the start, even "/relative/path", and fail
  // only in the transfer. The explicit length of 11 keeps the NUL inside the second one: cut
  // there, it would read "/echo" and succeed.
  std::vector<std::string> urls = {
      "http://127.0.0.1:" + port + "/echo with space",
      std::string("http://127.0.0.1:") + port + std::string("/echo\0/evil", 11),
      "http://127.0.0.1:" + port + "/" + std::string(100000, 'a'),
      "http://127.0.0.1:" + port + "/echo?" + std::string(1100, 'q'),
      "http://" + std::string(300, 'h') + "/",
      "http://",
      "https://",
      "/relative/path",
      "http://127.0.0.1:" + port + "/echo\r\nX-Injected: 1",
  };
  for (auto& url : urls) {
    Result r = fetch("GET", url);
    EXPECT_EQ(r.status, 0) << url.substr(0, 80);
    EXPECT_EQ(r.body, "");
    // Well below the default time-out of 8000 ms, so these fail on their own and not by waiting it
    // out.
    EXPECT_LT(r.seconds, 3.0);
  }
  // A method that is not a token cannot smuggle header lines.
  for (std::string m : std::vector<std::string>{"GET /x HTTP/1.1\r\nX: y\r\n", "", std::string("GE\0T", 4), "G T"}) {
    // An empty method does not fall back to GET, and the one with a NUL is passed at its full 4
    // bytes.
    Result r = fetch(m, server->url("/echo"));
    EXPECT_EQ(r.status, 0) << testing::PrintToString(m);
  }
}

TEST_F(Net, SelfSignedCertificateIsRefused) {
  // Without a certificate there is no HTTPS listener, and the request would fail for the wrong
  // reason.
  if (!server->https) GTEST_SKIP() << "openssl not available for the test certificate";
  Result r = fetch("GET", server->url("/echo", 's'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
}

TEST_F(Net, SixteenSlotsAndIdsKeepCounting) {
  std::vector<int64_t> ids;
  // The 1200 ms delay keeps all sixteen requests in flight while the loop runs. The table must be
  // free beforehand: one request still running from an earlier test would make a start here fail.
  for (int i = 0; i < 16; i++) {
    ids.push_back(start("GET", server->url("/delay/1200")));
    ASSERT_GE(ids.back(), 1);
    if (i) {
      EXPECT_EQ(ids[i], ids[i - 1] + 1);
    }
  }
  // A full table gives -1, as a bad URL does, and uses up no id: the next accepted start below
  // still gets ids.back() + 1.
  EXPECT_EQ(start("GET", server->url("/echo")), -1);  // the 17th
  EXPECT_EQ(call(g_http_poll, {I(ids[0])}), py_None);
  // Every result is collected once; then the id is unknown.
  for (int64_t id : ids) {
    Result r = wait(id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "late");
    // The poll inside wait() took the result, so the id now answers like one that never existed.
    PyObj* again = call(g_http_poll, {I(id)});
    ASSERT_TRUE(again && again->kind == T_TUPLE);
    EXPECT_EQ(AS_INT(AS_TUPLE(again)->items[0])->v, 0);
  }
  int64_t next = start("GET", server->url("/echo"));
  EXPECT_EQ(next, ids.back() + 1);
  EXPECT_EQ(wait(next).status, 200);
  // Collecting the last result leaves no worker counted.
  EXPECT_EQ(gfxhttp_workers(), 0);
}

TEST_F(Net, ShutdownStopsWorkersAndFreesUncollected) {
  // Still transferring, finished but never polled: shutdown ends the
  // first quickly and frees both.
  int64_t running = start("GET", server->url("/trickle"), nullptr, I(30000));
  int64_t unpolled = start("GET", server->url("/echo"));
  ASSERT_GE(running, 1);
  while (gfxhttp_workers() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One worker is left, the trickle, so the echo has finished and its result is waiting
  // uncollected.
  auto t0 = std::chrono::steady_clock::now();
  gfxhttp_shutdown();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(gfxhttp_workers(), 0);
  // Both ids are forgotten, including the one whose result was ready.
  for (int64_t id : {running, unpolled}) {
    PyObj* r = call(g_http_poll, {I(id)});
    ASSERT_TRUE(r && r->kind == T_TUPLE);
    EXPECT_EQ(AS_INT(AS_TUPLE(r)->items[0])->v, 0);
  }
  // Requests work again afterwards.
  EXPECT_EQ(fetch("GET", server->url("/status/201")).status, 201);
}
