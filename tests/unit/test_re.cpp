// Regular expressions from native code: the matcher keeps the native stack
// flat at its depth limit, its shortcuts draw exactly the steps of the plain
// walk, and Match objects keep their subject alive across collections.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/re.h"
#include "vm/vm.h"
#include "gc_scan.h"

namespace {

Vm vm;

Vm* re_vm() {
  static bool ready = false;
  if (!ready) {
    py_init(&vm);
    ready = true;
  }
  vm.exc = nullptr;
  vm.frame = nullptr;
  vm.gc_auto = 0;
  vm.gc_hold = 0;
  return &vm;
}

PyObj* compile(const char* pattern, int flags = 0) {
  PyObj* p = pattern_of(re_vm(), py_str(&vm, pattern), py_int(&vm, flags));
  EXPECT_NE(p, nullptr) << pattern;
  return p;
}

std::string repeat(const char* unit, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += unit;
  return s;
}

// One search run directly on the matcher: 1 match, 0 none, -1 error.
struct Outcome {
  int result;
  int64_t start, end;
  uint64_t steps;
  std::string error;
};

Outcome run_search(PyObj* pat, PyObj* subject, int anchored, int full, bool plain = false) {
  ReState st;
  Outcome o{-1, -1, -1, 0, ""};
  if (search_begin(&vm, &st, pat, subject) == 0) {
    if (plain) st.lead = nullptr;
    o.result = search_from(&vm, &st, 0, anchored, full);
    o.steps = st.steps;
    if (o.result > 0) {
      o.start = st.slots[0];
      o.end = st.slots[1];
    }
  }
  if (vm.exc) {
    PyObj* args = dict_gets(&vm, AS_INST(vm.exc)->dict, "args");
    if (args && args->kind == T_TUPLE && AS_TUPLE(args)->len == 1 && is_str(AS_TUPLE(args)->items[0]))
      o.error = str_data(AS_TUPLE(args)->items[0]);
    vm.exc = nullptr;
  }
  search_end(&st);
  return o;
}

// ---------------------------------------------------------------------------
// The depth limit on a small native stack

struct DeepCase {
  const char* pattern;
  std::string subject;
  int result;  // expected search result
};

struct ThreadJob {
  std::vector<DeepCase>* cases;
  std::vector<PyObj*>* pats;
  std::vector<PyObj*>* subjects;
  std::vector<Outcome> out;
};

void* deep_thread(void* arg) {
  ThreadJob* job = static_cast<ThreadJob*>(arg);
  for (size_t i = 0; i < job->cases->size(); i++)
    job->out.push_back(run_search((*job->pats)[i], (*job->subjects)[i], 1, 0));
  return nullptr;
}

TEST(ReMatcher, DepthLimitOnASmallNativeStack) {
  re_vm();
  std::vector<DeepCase> cases = {
      {"(?:ab)*", repeat("ab", 5998), 1},   // 5999 levels: the deepest that passes
      {"(?:ab)*", repeat("ab", 7000), -1},  // one level per iteration: too deep
      {"(a)*", repeat("a", 1999), 1},       // three levels per iteration
      {"(a)*", repeat("a", 7000), -1},
      {"(?:a|b)*c", repeat("ab", 1000) + "c", 1},  // two levels per iteration
      {"(?:(?=a)a)*", repeat("a", 5000), 1},
      {"(?:a*)*b", repeat("a", 3000) + "b", 1},
      {"a*", repeat("a", 200000), 1},  // simple repeats take no level per character
      {"(?:a)*b", repeat("a", 200000) + "b", 1},
      // Assertions nest natively, as deep as the pattern's groups allow.
      {"", "", 1},
  };
  std::string nested = repeat("(?=", 99) + "a" + repeat(")", 99) + "a";
  cases.back() = {nested.c_str(), "a", 1};
  std::vector<PyObj*> pats, subjects;
  for (const DeepCase& c : cases) {
    pats.push_back(compile(c.pattern));
    subjects.push_back(py_str(&vm, c.subject.c_str()));
  }
  ThreadJob job{&cases, &pats, &subjects, {}};
  // Far less than 6000 nested native frames of any recursive walker need.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, deep_thread, &job), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(job.out[i].result, cases[i].result) << cases[i].pattern;
    if (cases[i].result < 0)
      EXPECT_EQ(job.out[i].error, "regular expression is too complex for this input") << cases[i].pattern;
    else
      EXPECT_EQ(job.out[i].end, static_cast<int64_t>(utf8_count(cases[i].subject.data(), cases[i].subject.size())))
          << cases[i].pattern;
  }
}

// ---------------------------------------------------------------------------
// Shortcuts: skipping start positions the first test rejects, and counts of a
// greedy repeat that the following literal rejects, must draw exactly the
// steps the plain walk draws (the budget is part of the behaviour).

void clear_literal_skips(PyObj* pat) {
  ReProg* prog = re_prog(pat);
  for (size_t i = 0; i < prog->nnodes; i++) prog->nodes[i]->lit = nullptr;
}

TEST(ReMatcher, ShortcutsDrawThePlainWalksSteps) {
  re_vm();
  struct Case {
    const char* pattern;
    const char* subject;
    int anchored, full;
  } cases[] = {
      {"fox", "the quick brown fox jumps", 0, 0},
      {"(\\w+)@(\\w+)\\.com", "mail bob@home.com and ann@work.org now", 0, 0},
      {"[A-Z][a-z]+", "some Words In here", 0, 0},
      {"\\d+x", "12 345 6789x", 0, 0},
      {"a.*b", "xxaxxxxxxxxxxxxxb", 0, 0},
      {".*a", "bbbbbbbbbbbb", 0, 0},
      {"(a*)b", "aaaaaaaaaaac", 0, 0},
      {"\"[^\"]*\"", "say \"hello\" and \"bye", 0, 0},
      {"(?:x)yz", "xxyxxyzz", 0, 0},
      {"q", "no such letter", 0, 0},
      {"é+ß", "aéébéééß", 0, 0},
      {"a*c", "aaaaaaab", 1, 1},
      {"(x+x+)+y", "xxxxxxxxxxxxxxx", 0, 0},
  };
  for (const Case& c : cases) {
    PyObj* pat = compile(c.pattern);
    PyObj* subject = py_str(&vm, c.subject);
    Outcome fast = run_search(pat, subject, c.anchored, c.full);
    clear_literal_skips(pat);
    Outcome plain = run_search(pat, subject, c.anchored, c.full, true);
    EXPECT_EQ(fast.result, plain.result) << c.pattern;
    EXPECT_EQ(fast.start, plain.start) << c.pattern;
    EXPECT_EQ(fast.end, plain.end) << c.pattern;
    EXPECT_EQ(fast.steps, plain.steps) << c.pattern;
    EXPECT_GT(plain.steps, 0u) << c.pattern;
  }
}

TEST(ReMatcher, StepBudgetEndsAPathologicalSearch) {
  re_vm();
  PyObj* pat = compile("(?:a|a)*b");
  Outcome o = run_search(pat, py_str(&vm, repeat("a", 40).c_str()), 0, 0);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, "regular expression is too complex for this input");
  EXPECT_EQ(o.steps, RE_MAX_STEPS + 1);
  // Each search has its own budget: the next one on the same pattern works.
  o = run_search(pat, py_str(&vm, "aab"), 0, 0);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.end, 3);
}

// ---------------------------------------------------------------------------
// Collector

uintptr_t g_subject;
PyObj* g_matches;  // rooted list holding the Match objects

// The subject is referred to by nothing but the Match made from it.
__attribute__((noinline)) void make_matches() {
  PyObj* re = re_module(&vm);
  PyObj* search = dict_gets(&vm, AS_MODULE(re)->dict, "search");
  PyObj* subject = py_strf(&vm, "%s-%d", "key=välue", 42);
  g_subject = hide(subject);
  PyObj* argv[2] = {py_str(&vm, "(?P<k>\\w+)=(?P<v>\\w+)"), subject};
  PyObj* m = AS_BUILTIN(search)->fn(&vm, nullptr, 2, argv, nullptr);
  ASSERT_NE(m, nullptr);
  list_append(&vm, g_matches, m);
}

__attribute__((noinline)) std::string group_of(const char* name) {
  PyObj* m = AS_LIST(g_matches)->items[0];
  PyObj* fn = dict_gets(&vm, AS_CLASS(AS_INST(m)->cls)->dict, "group");
  PyObj* argv[2] = {m, py_str(&vm, name)};
  PyObj* r = AS_BUILTIN(fn)->fn(&vm, nullptr, 2, argv, nullptr);
  return r && is_str(r) ? std::string(str_data(r), str_len(r)) : "?";
}

TEST(ReCollector, MatchKeepsItsSubjectAlive) {
  re_vm();
  SCAN_UP_TO_HERE(vm);
  g_matches = py_list(&vm, 0, nullptr);
  py_root(&vm, g_matches);
  make_matches();
  collect_clean(&vm);
  collect_clean(&vm);
  EXPECT_TRUE(on_chain(&vm, g_subject));
  EXPECT_EQ(group_of("k"), "key");
  EXPECT_EQ(group_of("v"), "välue");
  // Once the Match goes, its subject goes with it (its payload is freed by
  // the Match type's hook; the sanitizer build checks that for leaks).
  AS_LIST(g_matches)->len = 0;
  collect_clean(&vm);
  EXPECT_FALSE(on_chain(&vm, g_subject));
  vm.stack_base = 0;
}

}  // namespace
