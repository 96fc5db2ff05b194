// Save slots and the game file list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/gfx/services.h"
#include "host_test_util.h"

namespace fs = std::filesystem;

namespace {

// Drives the save-slot, checksum, atomic-write and game-file natives through call(), which hands
// script objects straight to a native and turns a raised exception into text a test can compare.
// The fixtures work in a temporary folder and point a global path prefix at it, G_prefdir for
// slots and G_root for game files, then empty the prefix again before the folder goes. Slot tests
// either save through the native or plant raw bytes with spit, then compare the file or what the
// reader returns. Game file tests must put their files in place before gfx_files_build, because
// listing and existence checks answer from the list it built.
Vm* saves_vm() { return host_test_vm(); }

// A file that cannot be opened gives an empty string, so a missing slot shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces any existing file. The unnamed stream closes at the end of the statement, so the bytes
// are readable by the next line.
void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Lowest byte first whatever the host order: 9 gives 09 00 00 00.
std::string le32(uint32_t v) {
  std::string s(4, 0);
  for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
  return s;
}

// Builds a valid slot file independently of the writer: 8 bytes of magic, the payload's checksum
// at offset 8, its length at 12 and the payload from 16. The explicit 8 keeps the magic's closing
// NUL, which a plain C string would lose.
std::string slot_bytes(const std::string& payload) {
  return std::string("QMSAVE1\0", 8) + le32(gfx_crc32((const uint8_t*)payload.data(), payload.size())) +
         le32((uint32_t)payload.size()) + payload;
}

// Calls a native and gives its result; an exception is turned into its text
// in *err and cleared.
PyObj* call(NativeFn fn, std::vector<PyObj*> args, std::string* err = nullptr) {
  Vm* vm = saves_vm();
  PyObj* r = fn(vm, nullptr, (int32_t)args.size(), args.data(), nullptr);
  if (!r) {
    // The message is added only when the exception holds exactly one string argument, giving
    // "OSError: save too large"; otherwise the text is the class name alone.
    PyObj* args = vm->exc ? dict_gets(vm, AS_INST(vm->exc)->dict, "args") : nullptr;
    std::string text = vm->exc ? py_typename(vm->exc) : "(none)";
    if (args && args->kind == T_TUPLE && AS_TUPLE(args)->len == 1 && is_str(AS_TUPLE(args)->items[0]))
      text += ": " + std::string(str_data(AS_TUPLE(args)->items[0]), str_len(AS_TUPLE(args)->items[0]));
    // The exception stays pending in the shared VM until cleared here, and would otherwise still
    // be set during the next call.
    vm->exc = nullptr;
    if (err) *err = text;
  } else if (err) {
    // Empties text left by an earlier failure, since tests reuse one err across calls.
    err->clear();
  }
  return r;
}

// The length is passed along, so a name such as "a\0b" reaches the native with its NUL.
PyObj* s(const std::string& text) { return py_strn(saves_vm(), text.data(), text.size()); }
PyObj* b(const std::string& bytes) { return py_bytesn(saves_vm(), bytes.data(), bytes.size()); }
std::string text_of(PyObj* o) { return std::string(str_data(o), str_len(o)); }

// Keeps the list's order, so comparing the result also checks sorting.
std::vector<std::string> strs(PyObj* list) {
  std::vector<std::string> out;
  EXPECT_EQ(list->kind, T_LIST);
  for (uint64_t i = 0; i < AS_LIST(list)->len; i++) out.push_back(text_of(AS_LIST(list)->items[i]));
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = host_temp_dir("qm_saves");
    // A fatal failure in SetUp keeps the test body from running without a folder.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

class Slots : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // The trailing slash makes this a plain prefix: the natives then reach slots at the same
    // dir/saves/name that slot() builds.
    snprintf(G_prefdir, sizeof G_prefdir, "%s/", dir.c_str());
    // Saving needs this folder to exist already; without it a write returns False.
    fs::create_directories(dir / "saves");
  }
  void TearDown() override {
    G_prefdir[0] = 0;
    TempDir::TearDown();
  }
  fs::path slot(const std::string& name) { return dir / "saves" / name; }
  // save_read's payload, or "<None>".
  std::string read(const std::string& name) {
    // None becomes "<None>" so that a refused slot differs from a slot with an empty payload.
    PyObj* r = call(g_save_read, {s(name)});
    if (r == py_None) return "<None>";
    EXPECT_EQ(r->kind, T_BYTES);
    return text_of(r);
  }
  // Separates two kinds of failure: an exception fails the test with its text, while an ordinary
  // False is passed back for the caller to judge.
  bool write(const std::string& name, const std::string& payload) {
    std::string err;
    PyObj* r = call(g_save_write, {s(name), b(payload)}, &err);
    EXPECT_NE(r, nullptr) << err;
    return r == py_True;
  }
};

TEST(Crc32, StandardCheckValues) {
  EXPECT_EQ(gfx_crc32((const uint8_t*)"123456789", 9), 0xCBF43926u);
  // A null pointer is fine with length zero, and the result 0 is what an empty slot's header
  // holds.
  EXPECT_EQ(gfx_crc32(nullptr, 0), 0u);
}

TEST_F(Slots, FormatRoundTrip) {
  ASSERT_TRUE(write("A.b_c-9", std::string("hel\0lo", 6)));
  std::string raw = slurp(slot("A.b_c-9"));
  // The payload has a NUL in fourth place, so a writer that stopped there would store 3 bytes
  // instead of 6.
  EXPECT_EQ(raw, std::string("QMSAVE1\0", 8) + le32(gfx_crc32((const uint8_t*)"hel\0lo", 6)) + le32(6) +
                     std::string("hel\0lo", 6));
  EXPECT_EQ(read("A.b_c-9"), std::string("hel\0lo", 6));

  // empty payload: a bare header with zero checksum and length
  ASSERT_TRUE(write("empty", ""));
  EXPECT_EQ(slurp(slot("empty")), std::string("QMSAVE1\0", 8) + le32(0) + le32(0));
  EXPECT_EQ(read("empty"), "");

  // a str payload is stored as its UTF-8 bytes
  ASSERT_EQ(call(g_save_write, {s("u"), s("caf\xC3\xA9")}), py_True);
  // The two bytes of the accented letter come back as bytes, not as a str, even though a str was
  // saved.
  EXPECT_EQ(read("u"), "caf\xC3\xA9");

  // no temporary is left behind
  for (const auto& e : fs::directory_iterator(dir / "saves"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Slots, SizeLimit) {
  std::string err;
  // One byte over the 64 MiB limit, which counts the payload without its 16-byte header.
  std::string big(67108864 + 1, 'z');
  EXPECT_EQ(call(g_save_write, {s("big"), b(big)}, &err), nullptr);
  EXPECT_EQ(err, "OSError: save too large");
  EXPECT_FALSE(fs::exists(slot("big")));
  // Dropping one byte lands exactly on the limit, which is still accepted.
  big.pop_back();
  big[12345] = 'q';
  ASSERT_TRUE(write("big", big));
  EXPECT_EQ(read("big"), big);
}

TEST_F(Slots, DamagedFilesAreRejected) {
  std::string good = slot_bytes("payload!");
  std::string flipped = good;
  // Offset 20 is the fifth payload byte, past the 16-byte header, so the stored checksum no longer
  // matches.
  flipped[20] ^= 0x01;
  std::string foreign = good;
  // Offset 6 is the "1" that ends the visible magic.
  foreign[6] = '2';
  // The length field is bytes 12 to 15. The payload has 8 bytes, so 9 claims one too many and 7
  // one too few, while magic and checksum stay valid.
  std::string longer = good.substr(0, 12) + le32(9) + good.substr(16);
  std::string shorter = good.substr(0, 12) + le32(7) + good.substr(16);
  // Adding the 16 header bytes to this length in 32 bits would wrap round to 15, so the size check
  // has to hold without that wrap.
  std::string huge_len = good.substr(0, 12) + le32(0xFFFFFFFFu) + good.substr(16);
  std::string bad_crc = good.substr(0, 8) + le32(0x12345678) + good.substr(12);
  const struct {
    const char* what;
    std::string bytes;
    // True where the magic is right but length or checksum disagrees; a file with another magic or
    // under 16 bytes is passed over silently.
    bool message;
  } cases[] = {
      {"flipped payload byte", flipped, true},
      {"foreign magic", foreign, false},
      {"shorter than the header", good.substr(0, 15), false},
      {"empty file", "", false},
      {"length beyond the size", longer, true},
      {"length short of the size", shorter, true},
      {"length of 4 GiB", huge_len, true},
      {"wrong checksum", bad_crc, true},
      {"payload cut off", good.substr(0, good.size() - 1), true},
  };
  for (const auto& c : cases) {
    spit(slot("x"), c.bytes);
    ::testing::internal::CaptureStderr();
    int64_t n = -1;
    // Loading directly keeps the captured stderr to a single load, so the message must appear
    // exactly once.
    uint8_t* p = save_load("x", &n);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, nullptr) << c.what;
    // The caller owns the buffer; freeing null is harmless in the expected case.
    free(p);
    EXPECT_EQ(out, c.message ? "save x: checksum mismatch, ignored\n" : "") << c.what;
    // Through the native the same damage reads as None, not as an exception.
    EXPECT_EQ(read("x"), "<None>") << c.what;
  }

  // a file of 16 + 64 MiB + 1 bytes is refused before anything is read
  // (sparse, so the test does not write 64 MiB)
  {
    // Opened without O_CREAT, so this relies on the file the loop above left behind.
    int fd = open(slot("x").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    // The length field agrees with the file's real size, which leaves the size limit as the reason
    // for refusal.
    std::string head = std::string("QMSAVE1\0", 8) + le32(0) + le32(67108865);
    ASSERT_EQ(::write(fd, head.data(), head.size()), 16);
    ASSERT_EQ(ftruncate(fd, 16 + 67108865), 0);
    close(fd);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read("x"), "<None>");
    // Silence shows the file was not reported as a checksum mismatch.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // a folder in the slot's place, and a missing slot
  fs::remove(slot("x"));
  fs::create_directory(slot("x"));
  EXPECT_EQ(read("x"), "<None>");
  EXPECT_EQ(read("missing"), "<None>");

  // a good file still reads after all that
  spit(slot("ok"), good);
  EXPECT_EQ(read("ok"), "payload!");
}

TEST_F(Slots, Names) {
  // Covers a leading dot, separators, spaces, non-ASCII letters, an embedded NUL, a trailing
  // newline and 97 characters, one over the limit. The NUL case needs its explicit length to stay
  // 3 bytes long.
  const std::string bad[] = {"", ".hidden", "a/b", "a b", std::string(97, 'n'), "..", "a\\b", "caf\xC3\xA9",
                             std::string("a\0b", 3), "a:b", "-\n"};
  for (const std::string& name : bad) {
    std::string err;
    // Only saving raises for a bad name; read, delete and mtime answer as they do for a slot that
    // is not there.
    EXPECT_EQ(call(g_save_write, {s(name), b("x")}, &err), nullptr) << name;
    EXPECT_EQ(err, "OSError: bad save name") << name;
    EXPECT_EQ(call(g_save_read, {s(name)}), py_None) << name;
    EXPECT_EQ(call(g_save_delete, {s(name)}), py_False) << name;
    EXPECT_EQ(call(g_save_mtime, {s(name)}), py_None) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "saves"));
  // 96 characters is the longest accepted name, and a dot is allowed anywhere but in front.
  for (const std::string& name : {std::string(96, 'n'), std::string("A.b_c-9"), std::string("x.")}) {
    EXPECT_TRUE(write(name, "ok")) << name;
    EXPECT_EQ(read(name), "ok");
  }

  // argument shapes
  std::string err;
  PyObj* i = py_int(saves_vm(), 3);
  for (auto args : std::vector<std::vector<PyObj*>>{{}, {s("a")}, {s("a"), b("x"), b("y")}, {i, b("x")},
                                                     {s("a"), i}, {s("a"), py_None}}) {
    EXPECT_EQ(call(g_save_write, args, &err), nullptr);
    EXPECT_EQ(err, "TypeError: save_write(name, data)");
  }
  // With wrong arguments read raises like write does, while delete and mtime still return False
  // and None.
  for (auto args : std::vector<std::vector<PyObj*>>{{}, {i}, {s("a"), s("b")}}) {
    EXPECT_EQ(call(g_save_read, args, &err), nullptr);
    EXPECT_EQ(err, "TypeError: save_read(name)");
    EXPECT_EQ(call(g_save_delete, args), py_False);
    EXPECT_EQ(call(g_save_mtime, args), py_None);
  }
}

TEST_F(Slots, ListDeleteMtime) {
  EXPECT_TRUE(strs(call(g_save_list, {})).empty());
  ASSERT_TRUE(write("b", "2"));
  ASSERT_TRUE(write("a", "1"));
  ASSERT_TRUE(write("B", "3"));
  spit(slot("not a slot"), "x");
  spit(slot(".hidden"), "x");
  // Order is by byte value, so "B" (66) precedes "a" (97). The two planted files are left out
  // because their names are not valid slot names.
  EXPECT_EQ(strs(call(g_save_list, {py_None})), (std::vector<std::string>{"B", "a", "b"}));

  PyObj* m = call(g_save_mtime, {s("a")});
  ASSERT_EQ(m->kind, T_FLOAT);
  // The time is in seconds since the epoch; 5 seconds of slack allow for a slow machine.
  EXPECT_NEAR(AS_FLOAT(m)->v, (double)time(nullptr), 5.0);

  EXPECT_EQ(call(g_save_delete, {s("a")}), py_True);
  // Deleting again finds nothing to remove and says so with False.
  EXPECT_EQ(call(g_save_delete, {s("a")}), py_False);
  EXPECT_EQ(call(g_save_mtime, {s("a")}), py_None);
  EXPECT_EQ(strs(call(g_save_list, {})), (std::vector<std::string>{"B", "b"}));

  fs::remove_all(dir / "saves");
  // A missing folder counts as an empty list, not as an error.
  EXPECT_TRUE(strs(call(g_save_list, {})).empty());
  EXPECT_FALSE(write("a", "1"));  // no folder: the write fails, reported as False
}

// A slot named like a temporary is an ordinary slot, and the temporary of
// another slot never touches it.
TEST_F(Slots, TemporariesNeverCollideWithSlots) {
  // The temporary for slot x is ".x.tmp", and its leading dot can never occur in a slot name, so
  // "x.tmp" is free for ordinary use.
  ASSERT_TRUE(write("x.tmp", "first"));
  ASSERT_TRUE(write("x", "second"));
  EXPECT_EQ(read("x.tmp"), "first");
  EXPECT_EQ(read("x"), "second");
  EXPECT_EQ(strs(call(g_save_list, {})), (std::vector<std::string>{"x", "x.tmp"}));

  // a stale temporary from a crash is never listed or read, and the next
  // write replaces it
  spit(slot(".y.tmp"), slot_bytes("stale"));
  ASSERT_TRUE(write("y", "old"));
  spit(slot(".y.tmp"), "half-writ");
  EXPECT_EQ(read("y"), "old");
  EXPECT_EQ(strs(call(g_save_list, {})), (std::vector<std::string>{"x", "x.tmp", "y"}));
  ASSERT_TRUE(write("y", "new"));
  EXPECT_EQ(read("y"), "new");
  EXPECT_FALSE(fs::exists(slot(".y.tmp")));
}

TEST_F(Slots, FailedWriteKeepsTheOldSlot) {
  ASSERT_TRUE(write("keep", "old contents"));

  // the temporary cannot be made
  fs::create_directories(slot(".keep.tmp") / "in_the_way");
  // A folder with something in it now holds the temporary's name, so it can be neither opened for
  // writing nor simply unlinked.
  EXPECT_FALSE(write("keep", "new contents"));
  EXPECT_EQ(read("keep"), "old contents");
  // Cleared so that the next case fails for its own reason.
  fs::remove_all(slot(".keep.tmp"));

  // the disk fills up halfway through the payload: a child process with a
  // file-size limit gets a short write
  std::string payload(1 << 20, 'n');
  // The limit is set in a child because it would otherwise hamper every later write of the test
  // process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGXFSZ would kill the child by default; ignored, the write returns short or with an error
    // for the code to handle.
    signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is far below the 16 + 1 MiB to be written, so the write stops partway.
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // This header lacks the magic, so if it ever replaced the slot the later read would give None.
    uint8_t head[16] = {0};
    std::string path = slot("keep").string();
    // The result travels as the exit status, 0 meaning failure. _exit skips the exit handlers and
    // buffered output inherited from the parent.
    _exit(gfx_write_atomic(path.c_str(), head, 16, (const uint8_t*)payload.data(), payload.size()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a reported failure apart from a child killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a short write must fail";
  EXPECT_EQ(read("keep"), "old contents");
  EXPECT_FALSE(fs::exists(slot(".keep.tmp")));
}

// A process rewriting a slot is killed at random moments; the slot always
// reads back whole, as the old or the new payload.
TEST_F(Slots, SurvivesKillDuringWrite) {
  // Equal lengths and a single letter each make any mixture of the two visible, and 2 MiB gives
  // the kill time to land inside a write.
  const std::string a(2 << 20, 'a'), bb(2 << 20, 'b');
  ASSERT_TRUE(write("crash", a));
  // A fixed seed repeats the same delays on each run, from 5 to 64 ms.
  std::mt19937 rng(12345);
  for (int round = 0; round < 8; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string head_a = slot_bytes(a).substr(0, 16), head_b = slot_bytes(bb).substr(0, 16);
      std::string path = slot("crash").string();
      // The loop has no exit, so the child never runs on into the parent's checks; only the kill
      // ends it.
      for (int i = 0;; i++) {
        const std::string& p = (i & 1) ? a : bb;
        const std::string& h = (i & 1) ? head_a : head_b;
        gfx_write_atomic(path.c_str(), (const uint8_t*)h.data(), 16, (const uint8_t*)p.data(), p.size());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    kill(pid, SIGKILL);
    // Waiting until the child is gone ensures nothing is still writing when the slot is read.
    waitpid(pid, nullptr, 0);
    std::string got = read("crash");
    EXPECT_TRUE(got == a || got == bb) << "round " << round << ": " << got.size() << " bytes";
  }
}

// ---------------------------------------------------------------------------
// Game files

class GameFiles : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    snprintf(G_root, sizeof G_root, "%s/", dir.c_str());
    fs::create_directories(dir / "game");
  }
  void TearDown() override {
    // The list is global and would otherwise carry over into the next test.
    gfx_files_free();
    G_root[0] = 0;
    TempDir::TearDown();
  }
  std::vector<std::string> listed() { return strs(call(g_list_files, {})); }
  bool exists(const std::string& p) { return call(g_exists, {s(p)}) == py_True; }
};

TEST_F(GameFiles, FromManifest) {
  // 396 letters plus ".png" make 400 bytes, the longest entry kept; the 401-byte one below is
  // dropped.
  std::string line400 = std::string(396, 'l') + ".png";
  std::string line401 = "m" + line400;
  // Mixes CRLF endings, blank lines and a last line without a newline, which are handled, with
  // entries that must be dropped: parent or absolute paths, backslash, colon, tab and invalid
  // UTF-8.
  std::string manifest = "b.png\r\n\r\n\na/c.ogg\n../x\n/abs\nback\\slash\nco:lon\nta\tb\n" + line401 + "\n" +
                         line400 + "\nmissing/but/listed.png\nA.png\nbad\xFF.png\ncaf\xC3\xA9.png\nlast";
  spit(dir / "game/files.txt", manifest);
  spit(dir / "game/unlisted.png", "x");
  gfx_files_build();
  // Listed names are taken on trust: none of these files is on disk.
  std::vector<std::string> want = {"A.png", "a/c.ogg", "b.png", "caf\xC3\xA9.png", line400, "last",
                                   "missing/but/listed.png"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed(), want);
  for (const std::string& p : want) EXPECT_TRUE(exists(p)) << p;
  // "unlisted.png" is on disk but not in the manifest, "a" is only the folder part of an entry,
  // and "B.png" differs in case.
  for (const char* p : {"unlisted.png", "files.txt", "../x", "b.png\r", "", "a", "B.png", "zzz"})
    EXPECT_FALSE(exists(p)) << p;
  EXPECT_EQ(call(g_exists, {}), py_False);
  EXPECT_EQ(call(g_exists, {py_int(saves_vm(), 1)}), py_False);
  EXPECT_EQ(call(g_exists, {s("b.png"), s("b.png")}), py_False);
  // a new list each call: changing it does not change the next one
  PyObj* l = call(g_list_files, {});
  AS_LIST(l)->len = 0;
  EXPECT_EQ(listed().size(), want.size());
}

TEST_F(GameFiles, FromWalk) {
  spit(dir / "game/b.png", "x");
  spit(dir / "game/B.png", "x");
  spit(dir / "game/sub/a.ogg", "x");
  spit(dir / "game/.git/config", "x");
  spit(dir / "game/sub/.hidden", "x");
  spit(dir / "game/caf\xC3\xA9.png", "x");
  spit(dir / "game/bad\xFF.png", "x");  // not UTF-8: left out
  fs::path deep = dir / "game";
  std::string rel;
  // Each level gets its own file, so d1/f lies one folder down and the last one thirteen. rel ends
  // up as the path of the deepest folder.
  for (int i = 1; i <= 13; i++) {
    char name[8];
    snprintf(name, sizeof name, "d%d", i);
    deep /= name;
    rel += name;
    rel += '/';
    spit(deep / "f", "x");
  }
  // Seen from sub, ".." is the game folder itself, so following this link would walk in circles;
  // nothing below it may be listed.
  fs::create_directory_symlink("..", dir / "game/sub/loop");
  // A link to a real file is listed under its own name, the dangling one is not.
  fs::create_symlink(dir / "game/b.png", dir / "game/link.png");
  fs::create_symlink(dir / "nowhere", dir / "game/dangling.png");
  gfx_files_build();

  std::vector<std::string> want = {"B.png", "b.png", "caf\xC3\xA9.png"};
  std::string d;
  for (int i = 1; i <= 12; i++) {  // files 12 folders down are found, 13 are not
    char name[8];
    snprintf(name, sizeof name, "d%d/", i);
    d += name;
    want.push_back(d + "f");
  }
  want.push_back("link.png");
  want.push_back("sub/a.ogg");
  std::sort(want.begin(), want.end());
  // Names starting with a dot are absent, and so is everything inside a folder with such a name.
  EXPECT_EQ(listed(), want);
  EXPECT_FALSE(exists(rel + "f"));

  // a manifest, once present, replaces the walk
  spit(dir / "game/files.txt", "only.png\n");
  // Files added later are not noticed until the list is built again.
  gfx_files_build();
  EXPECT_EQ(listed(), (std::vector<std::string>{"only.png"}));
  gfx_files_free();
  // Once freed, the list stays empty; asking for it does not start a new walk.
  EXPECT_TRUE(listed().empty());
}

TEST_F(GameFiles, ReadFile) {
  spit(dir / "game/a/b.bin", std::string("\0\x01\xFF", 3));
  // Lies beside the game folder, so the paths that climb out would find a real file if they were
  // followed.
  spit(dir / "secret", "s");
  gfx_files_build();
  PyObj* r = call(g_read_file, {s("a/b.bin")});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, T_BYTES);
  EXPECT_EQ(text_of(r), std::string("\0\x01\xFF", 3));  // need not be listed

  std::string err;
  // Besides the climbing paths: a missing file, a folder, and a name that would match a real file
  // if cut at its NUL.
  for (const std::string& p : {std::string("../secret"), std::string("a/../../secret"), std::string("nope"),
                               std::string("a"), std::string("a/b.bin\0x", 9), std::string("")}) {
    EXPECT_EQ(call(g_read_file, {s(p)}, &err), nullptr) << p;
    // The message stops at the first NUL, so the expected text is cut the same way.
    EXPECT_EQ(err, "OSError: no file " + std::string(p.c_str())) << p;
  }
  // A bytes name is refused, although the contents are returned as bytes.
  for (auto args : std::vector<std::vector<PyObj*>>{{}, {b("a/b.bin")}, {s("a/b.bin"), s("x")}}) {
    EXPECT_EQ(call(g_read_file, args, &err), nullptr);
    EXPECT_EQ(err, "TypeError: read_file(name)");
  }
}

}  // namespace
