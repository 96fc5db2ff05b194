// The JSON reader on hostile bytes (exact-size buffers with no terminator,
// every truncation, random mutations) and the class its errors are raised
// with before and after the module is registered.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "core_env.h"
#include "lib/lib.h"

namespace {

Vm* jvm() { return core_vm_builtins(); }

// Parses from a heap block of exactly the text's size, so a read past the
// end is a real overrun (and is caught in sanitizer builds).
PyObj* parse_exact(Vm* vm, const std::string& text) {
  std::unique_ptr<char[]> buf(new char[text.size() ? text.size() : 1]);
  memcpy(buf.get(), text.data(), text.size());
  return json_loads(vm, buf.get(), text.size());
}

// The outcome of one parse: "ok" or the pending exception's class; clears it.
std::string outcome(Vm* vm, PyObj* r) {
  if (r) {
    EXPECT_EQ(vm->exc, nullptr);
    return "ok";
  }
  EXPECT_NE(vm->exc, nullptr);
  std::string s = vm->exc ? py_typename(vm->exc) : "?";
  vm->exc = nullptr;
  return s;
}

const std::string kDoc =
    "\xEF\xBB\xBF{\"a\": [1, -2.5e+3, true, false, null, NaN, -Infinity, Infinity],"
    " \"s\\u00e9\": \"x\\ud83d\\ude00\\n\\\"\\\\\", \"n\": {\"m\": [[], {}]}, \"z\": 0.001}";

TEST(JsonReader, EveryTruncationFailsCleanly) {
  Vm* vm = jvm();
  EXPECT_EQ(outcome(vm, parse_exact(vm, kDoc)), "ok");
  // No proper prefix of an object is a whole document; none may crash or
  // read past the end.
  for (size_t n = 0; n < kDoc.size(); n++) {
    std::string o = outcome(vm, parse_exact(vm, kDoc.substr(0, n)));
    EXPECT_EQ(o, "ValueError") << "prefix " << n;
  }
}

TEST(JsonReader, MutatedInputNeverCrashes) {
  Vm* vm = jvm();
  std::mt19937 gen(2024);
  const char alphabet[] = "{}[]\",:\\u0123456789abcdefE+-. \t\nntfINa\x01\x7f\xc3\xff";
  int ok = 0, failed = 0;
  for (int trial = 0; trial < 3000; trial++) {
    std::string t = kDoc;
    int edits = 1 + gen() % 4;
    for (int e = 0; e < edits; e++) {
      size_t at = gen() % (t.size() + 1);
      switch (gen() % 3) {
        case 0: t.insert(at, 1, alphabet[gen() % (sizeof alphabet - 1)]); break;
        case 1: if (at < t.size()) t.erase(at, 1); break;
        default: if (at < t.size()) t[at] = alphabet[gen() % (sizeof alphabet - 1)]; break;
      }
    }
    std::string o = outcome(vm, parse_exact(vm, t));
    ASSERT_TRUE(o == "ok" || o == "ValueError" || o == "OverflowError") << o;
    (o == "ok" ? ok : failed)++;
  }
  // Both paths were exercised.
  EXPECT_GT(ok, 0);
  EXPECT_GT(failed, 0);
}

// Many distinct short keys (so cache slots collide) and repeated ones: every
// key still reads back as its own text with its own value.
TEST(JsonReader, RepeatedAndCollidingKeys) {
  Vm* vm = jvm();
  std::string t = "[";
  for (int rep = 0; rep < 3; rep++) {
    t += rep ? ",{" : "{";
    for (int i = 0; i < 300; i++) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i * 10 + rep);
    t += ",\"" + std::string(41, 'q') + "\":1}";
  }
  t += "]";
  PyObj* r = parse_exact(vm, t);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(AS_LIST(r)->len, 3u);
  for (int rep = 0; rep < 3; rep++) {
    PyObj* d = AS_LIST(r)->items[rep];
    ASSERT_EQ(AS_DICT(d)->t.used, 301u);
    for (int i = 0; i < 300; i++) {
      PyObj* v = dict_gets(vm, d, ("k" + std::to_string(i)).c_str());
      ASSERT_NE(v, nullptr) << i;
      EXPECT_EQ(AS_INT(v)->v, i * 10 + rep);
    }
  }
}

TEST(JsonReader, ErrorClassFollowsTheModuleTable) {
  Vm* vm = jvm();
  // Not imported yet: plain ValueError.
  EXPECT_EQ(parse_exact(vm, "[1,]"), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_ValueError));
  EXPECT_EQ(pending_msg(vm), "Expecting value: char 3");
  vm->exc = nullptr;

  PyObj* mod = mod_json_init(vm);
  ASSERT_NE(mod, nullptr);
  EXPECT_GE(dict_sets(vm, vm->modules, "json", mod), 0);
  PyObj* cls = dict_gets(vm, AS_MODULE(mod)->dict, "JSONDecodeError");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(parse_exact(vm, "{\"a\" 1}"), nullptr);
  EXPECT_TRUE(pending_is(vm, cls));
  EXPECT_EQ(pending_msg(vm), "Expecting ':' delimiter: char 5");
  vm->exc = nullptr;

  // A script that rebinds the name to something that is not an exception
  // class gets ValueError rather than a crash.
  EXPECT_GE(dict_sets(vm, AS_MODULE(mod)->dict, "JSONDecodeError", py_int(vm, 5)), 0);
  EXPECT_EQ(parse_exact(vm, "x"), nullptr);
  EXPECT_TRUE(pending_is(vm, exc_ValueError));
  vm->exc = nullptr;
  EXPECT_GE(dict_sets(vm, AS_MODULE(mod)->dict, "JSONDecodeError", cls), 0);
  EXPECT_GE(dict_del(vm, vm->modules, py_str(vm, "json")), 0);
}

}  // namespace
