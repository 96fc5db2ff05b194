// Raising, recorded locations and tracebacks, and the one-line exception text.
#include <cstring>
#include <vector>

// Set ahead of core_env.h, because a macro defined after the include could not affect what that
// header declares.
#define CORE_WITH_BUILTINS 1
#include "core_env.h"

// Looks only in the instance's own dictionary, so a nullptr result means the name was not recorded
// on this exception. The argument has to be an instance, since AS_INST is applied to it directly.
static PyObj* attr(Vm* vm, PyObj* e, const char* name) {
  return dict_gets(vm, AS_INST(e)->dict, name);
}

// A chain of frames, innermost first, as the evaluator would leave it.
struct FrameChain {
  // Sized once in the constructor and not to be resized or copied afterwards: the back pointers
  // hold the addresses of these elements.
  std::vector<Frame> frames;
  FrameChain(size_t n) : frames(n) {
    for (size_t i = 0; i < n; i++) {
      memset(&frames[i], 0, sizeof(Frame));
      frames[i].back = i + 1 < n ? &frames[i + 1] : nullptr;
    }
  }
  // Needs a chain built with n of at least 1.
  Frame* inner() { return &frames[0]; }
};

static PyObj* globals_named(Vm* vm, const char* name) {
  PyObj* g = py_dict(vm);
  EXPECT_GE(dict_sets(vm, g, "__name__", py_str(vm, name)), 0);
  return g;
}

TEST(Exc, RaiseMakesInstanceWithMessage) {
  Vm* vm = core_vm();
  vm->exc = py_exc_new(vm, exc_KeyError, nullptr);  // replaced, not chained
  EXPECT_EQ(py_raise(vm, exc_ValueError, "bad %s %d", "thing", 7), nullptr);
  ASSERT_TRUE(pending_is(vm, exc_ValueError));
  PyObj* args = attr(vm, vm->exc, "args");
  ASSERT_EQ(args->kind, T_TUPLE);
  EXPECT_EQ(AS_TUPLE(args)->len, 1u);
  EXPECT_EQ(pending_msg(vm), "bad thing 7");
  EXPECT_EQ(attr(vm, vm->exc, "__line__"), nullptr);  // no frame, no location

  // A null message yields an empty args tuple rather than a missing entry, so readers of args can
  // rely on it being there.
  PyObj* bare = py_exc_new(vm, exc_RuntimeError, nullptr);
  EXPECT_EQ(AS_TUPLE(attr(vm, bare, "args"))->len, 0u);
  EXPECT_EQ(AS_INST(bare)->cls, exc_RuntimeError);
}

TEST(Exc, MessageCutAt599BytesOnCharacterBoundary) {
  Vm* vm = core_vm();
  std::string a(1000, 'a');
  py_raise(vm, exc_ValueError, "%s", a.c_str());
  EXPECT_EQ(pending_msg(vm), a.substr(0, 599));
  // 598 + 3 = 601 bytes. A plain cut at 599 would keep the lone lead byte 0xE2, so the whole
  // character has to go and 598 bytes remain.
  std::string b(598, 'b');
  b += "\xE2\x82\xAC";  // three-byte character across the limit
  py_raise(vm, exc_ValueError, "%s", b.c_str());
  EXPECT_EQ(pending_msg(vm), b.substr(0, 598));
}

TEST(Exc, OnlyBaseExceptionDerivativesRaise) {
  Vm* vm = core_vm();
  PyObj* plain = py_class(vm, "NotAnError", nullptr, nullptr);
  // The instance of a plain class shows that being an instance is not enough; its class has to
  // descend from BaseException.
  PyObj* bad[] = {py_int(vm, 3), py_None, py_inst(vm, plain), py_str(vm, "x")};
  for (PyObj* o : bad) {
    // Cleared on each pass, so the TypeError checked below comes from this object and not from the
    // one before.
    vm->exc = nullptr;
    EXPECT_EQ(py_raise_obj(vm, o), nullptr);
    EXPECT_TRUE(pending_is(vm, exc_TypeError)) << py_typename(o);
    EXPECT_EQ(pending_msg(vm), "exceptions must derive from BaseException");
  }
  PyObj* mine = py_class(vm, "MyError", py_tuple(vm, 1, &exc_ValueError), nullptr);
  PyObj* e = py_exc_new(vm, mine, py_str(vm, "m"));
  EXPECT_EQ(py_raise_obj(vm, e), nullptr);
  // Compared by pointer: the given instance itself becomes pending, not a copy.
  EXPECT_EQ(vm->exc, e);
}

TEST(Exc, RaisingAClassRaisesANewInstance) {
  Vm* vm = core_vm();
  EXPECT_EQ(py_raise_obj(vm, exc_ValueError), nullptr);
  ASSERT_TRUE(pending_is(vm, exc_ValueError));
  PyObj* args = attr(vm, vm->exc, "args");
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(AS_TUPLE(args)->len, 0u);
}

// Walks one chain whose frames differ in how they can be named: a dotted module, "store" with a
// file of its own, and a frame with neither globals nor file, which prints as "?".
TEST(Exc, RecordsLineFileAndTraceback) {
  Vm* vm = core_vm();
  vm->trace_mode = 1;
  FrameChain fc(3);
  fc.frames[0].globals = globals_named(vm, "game.inner");
  fc.frames[0].line = 12;
  fc.frames[1].globals = globals_named(vm, "store");
  fc.frames[1].file = "game/script.rpy";
  fc.frames[1].line = 5;
  fc.frames[2].file = nullptr;
  fc.frames[2].line = 1;

  vm->frame = fc.inner();
  py_raise(vm, exc_KeyError, "k");
  PyObj* e = vm->exc;
  // This is a pointer comparison, which works because py_int hands out one shared object for a
  // small value such as 12. A large line number would have to be compared by value.
  EXPECT_EQ(attr(vm, e, "__line__"), py_int(vm, 12));
  // The module name keeps its dots and just gains ".py".
  EXPECT_EQ(str_of(attr(vm, e, "__file__")), "game.inner.py");
  EXPECT_EQ(str_of(attr(vm, e, "__tb__")), " <- game.inner:12 <- store:5 <- ?:1");

  // In "store" the file comes from the frame; without one there is none.
  vm->frame = &fc.frames[1];
  // Recording starts at vm->frame, so frame 0, further in, no longer shows up in the traceback.
  py_raise(vm, exc_KeyError, "k");
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__file__")), "game/script.rpy");
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__tb__")), " <- store:5 <- ?:1");
  fc.frames[1].globals = globals_named(vm, "store.menus");
  py_raise(vm, exc_KeyError, "k");
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__file__")), "game/script.rpy");
  fc.frames[1].globals = globals_named(vm, "storefront");  // not "store."
  py_raise(vm, exc_KeyError, "k");
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__file__")), "storefront.py");
  fc.frames[1].file = nullptr;
  fc.frames[1].globals = globals_named(vm, "store");
  py_raise(vm, exc_KeyError, "k");
  // A missing file does not stop the line from being recorded.
  EXPECT_EQ(attr(vm, vm->exc, "__file__"), nullptr);
  EXPECT_EQ(attr(vm, vm->exc, "__line__"), py_int(vm, 5));

  vm->frame = &fc.frames[2];
  py_raise(vm, exc_KeyError, "k");
  EXPECT_EQ(attr(vm, vm->exc, "__file__"), nullptr);
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__tb__")), " <- ?:1");
  vm->trace_mode = 0;
}

// The switch governs only __tb__; line and file are recorded either way.
TEST(Exc, TraceModeZeroRecordsNoTraceback) {
  Vm* vm = core_vm();
  vm->trace_mode = 0;
  FrameChain fc(2);
  fc.frames[0].globals = globals_named(vm, "m");
  fc.frames[0].line = 3;
  vm->frame = fc.inner();
  py_raise(vm, exc_ValueError, "v");
  EXPECT_EQ(attr(vm, vm->exc, "__line__"), py_int(vm, 3));
  EXPECT_EQ(str_of(attr(vm, vm->exc, "__file__")), "m.py");
  EXPECT_EQ(attr(vm, vm->exc, "__tb__"), nullptr);
}

TEST(Exc, TracebackLimits) {
  Vm* vm = core_vm();
  vm->trace_mode = 1;
  // At most 24 frames.
  FrameChain deep(30);
  PyObj* g = globals_named(vm, "f");
  for (int i = 0; i < 30; i++) {
    deep.frames[i].globals = g;
    deep.frames[i].line = i;
  }
  vm->frame = deep.inner();
  py_raise(vm, exc_RecursionError, "r");
  std::string tb = str_of(attr(vm, vm->exc, "__tb__"));
  size_t n = 0;
  for (size_t p = tb.find(" <- "); p != std::string::npos; p = tb.find(" <- ", p + 1)) n++;
  EXPECT_EQ(n, 24u);
  EXPECT_EQ(tb.substr(tb.size() - 8), " <- f:23");

  // No frame is added once the text has reached 944 bytes.
  std::string name(100, 'n');
  FrameChain wide(20);
  PyObj* gw = globals_named(vm, name.c_str());
  for (int i = 0; i < 20; i++) {
    wide.frames[i].globals = gw;
    wide.frames[i].line = 1;
  }
  vm->frame = wide.inner();
  py_raise(vm, exc_ValueError, "w");
  tb = str_of(attr(vm, vm->exc, "__tb__"));
  EXPECT_EQ(tb.size(), 9u * 106);  // 8 frames = 848 < 944, the 9th reaches 954

  // The whole text stops at 1023 bytes, never inside a character.
  std::string wname;
  // 150 two-byte characters make 300 bytes, so an entry takes 306. Three entries give 918 < 944
  // and a fourth is begun; its name starts at byte 922 with 101 bytes left, an odd number, so the
  // cut has to fall back to 1022.
  for (int i = 0; i < 150; i++) wname += "\xC3\xA9";
  PyObj* gm = globals_named(vm, wname.c_str());
  for (int i = 0; i < 20; i++) wide.frames[i].globals = gm;
  py_raise(vm, exc_ValueError, "w");
  PyObj* t = attr(vm, vm->exc, "__tb__");
  EXPECT_LE(str_len(t), 1023u);
  EXPECT_GT(str_len(t), 1010u);
  unsigned char last = static_cast<unsigned char>(str_data(t)[str_len(t) - 1]);
  EXPECT_EQ(last, 0xA9);  // ends with a complete two-byte character
  // Long module names are cut for __file__ (159 bytes) the same way.
  PyObj* f = attr(vm, vm->exc, "__file__");
  EXPECT_LE(str_len(f), 159u);
  // The limit of 159 is odd, so an even length shows that no half character was kept.
  EXPECT_EQ(str_len(f) % 2, 0u);
  vm->trace_mode = 0;
}

TEST(Exc, ReRaiseKeepsFirstLocation) {
  Vm* vm = core_vm();
  vm->trace_mode = 1;
  FrameChain a(1), b(2);
  a.frames[0].globals = globals_named(vm, "first");
  a.frames[0].line = 5;
  b.frames[0].globals = globals_named(vm, "second");
  b.frames[0].line = 9;
  vm->frame = a.inner();
  py_raise(vm, exc_ValueError, "once");
  PyObj* e = vm->exc;
  // Kept as a pointer, to show below that raising again does not even rebuild the text.
  PyObj* tb = attr(vm, e, "__tb__");
  vm->exc = nullptr;
  // The second raise happens in another module at another line, so overwriting any of the three
  // entries would show.
  vm->frame = b.inner();
  py_raise_obj(vm, e);
  EXPECT_EQ(vm->exc, e);
  EXPECT_EQ(attr(vm, e, "__line__"), py_int(vm, 5));
  EXPECT_EQ(str_of(attr(vm, e, "__file__")), "first.py");
  EXPECT_EQ(attr(vm, e, "__tb__"), tb);
  vm->trace_mode = 0;
}

TEST(Exc, Matches) {
  Vm* vm = core_vm();
  EXPECT_EQ(py_exc_matches(vm, exc_Exception), 0);  // nothing pending
  py_raise(vm, exc_KeyError, "k");
  PyObj* e = vm->exc;
  // Only the second entry matches a KeyError, through its base class, so the tuple test has to
  // look past the first.
  PyObj* pair[2] = {exc_ValueError, exc_LookupError};
  EXPECT_EQ(py_exc_matches(vm, exc_KeyError), 1);
  EXPECT_EQ(py_exc_matches(vm, exc_LookupError), 1);
  EXPECT_EQ(py_exc_matches(vm, exc_BaseException), 1);
  EXPECT_EQ(py_exc_matches(vm, py_tuple(vm, 2, pair)), 1);
  EXPECT_EQ(py_exc_matches(vm, exc_IndexError), 0);
  EXPECT_EQ(py_exc_matches(vm, py_int(vm, 1)), 0);  // a failing test is no match
  EXPECT_EQ(vm->exc, e);                            // and leaves the exception as it was
}

TEST(Exc, TextWithoutException) {
  Vm* vm = core_vm();
  char buf[64];
  EXPECT_STREQ(py_exc_text(vm, nullptr, buf, sizeof buf), "(no exception)");
  // Five bytes hold four characters and the terminator.
  char small[5];
  EXPECT_STREQ(py_exc_text(vm, nullptr, small, sizeof small), "(no ");
}

TEST(Exc, TextForms) {
  Vm* vm = core_vm();
  char buf[2048];
  // Native raise outside any frame: class and message only.
  py_raise(vm, exc_ImportError, "no module named %s", "rp_boot");
  PyObj* e = vm->exc;
  EXPECT_STREQ(py_exc_text(vm, e, buf, sizeof buf), "ImportError: no module named rp_boot");
  EXPECT_EQ(vm->exc, e);  // the pending exception is kept

  // Raised inside script code, with and without the traceback line.
  vm->trace_mode = 1;
  FrameChain fc(2);
  fc.frames[0].globals = globals_named(vm, "game.start");
  fc.frames[0].line = 12;
  fc.frames[1].globals = globals_named(vm, "rp_boot");
  fc.frames[1].line = 3;
  vm->frame = fc.inner();
  py_raise(vm, exc_ValueError, "boom");
  // With no current frame, the location in the text can only come from what the raise stored on
  // the exception.
  vm->frame = nullptr;
  EXPECT_STREQ(py_exc_text(vm, vm->exc, buf, sizeof buf),
               "ValueError: boom (game.start.py:12)\n  tb: <- game.start:12 <- rp_boot:3");
  vm->trace_mode = 0;
  vm->frame = fc.inner();
  py_raise(vm, exc_ValueError, "boom");
  vm->frame = nullptr;
  EXPECT_STREQ(py_exc_text(vm, vm->exc, buf, sizeof buf), "ValueError: boom (game.start.py:12)");

  // A line without a file follows the message directly.
  PyObj* k = py_exc_new(vm, exc_KeyError, py_str(vm, "msg"));
  // Planted by hand, since this exception was never raised and so has no location of its own.
  EXPECT_GE(dict_sets(vm, AS_INST(k)->dict, "__line__", py_int(vm, 7)), 0);
  EXPECT_STREQ(py_exc_text(vm, k, buf, sizeof buf), "KeyError: msg:7");

  // A short buffer is cut on a character boundary.
  PyObj* u = py_exc_new(vm, exc_ValueError, py_str(vm, "\xC3\xA9\xC3\xA9\xC3\xA9"));
  // "ValueError: " takes 12 of the 15 usable bytes. One two-byte character makes 14, and the last
  // byte stays unused because it would split the next one.
  char small[16];
  EXPECT_STREQ(py_exc_text(vm, u, small, sizeof small), "ValueError: \xC3\xA9");
}
