// Every program the project compiles (compiler fixtures and script tests) is
// compiled with the real compiler and must be accepted by the player's
// loader, so that the two sides of the format cannot drift apart.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "core_env.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Every script test (they all run) and the compiler's corpus program, one
// bundle per folder so that the compiler starts only twice.
std::vector<std::vector<fs::path>> corpus() {
  fs::path src(QM_SOURCE_DIR);
  std::vector<fs::path> scripts;
  for (auto& e : fs::directory_iterator(src / "tests" / "scripts"))
    if (e.path().extension() == ".py") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  return {scripts, {src / "tests" / "compiler" / "cases" / "program.py"}};
}

TEST(Corpus, CompilerOutputLoads) {
  fs::path tmp = fs::temp_directory_path() / ("qm_corpus_" + std::to_string(getpid()));
  fs::create_directories(tmp);
  int n = 0;
  for (const auto& group : corpus()) {
    ASSERT_FALSE(group.empty());
    fs::path out = tmp / ("corpus" + std::to_string(n++) + ".qmb");
    std::string cmd = "python3 '" + std::string(QM_SOURCE_DIR) + "/tools/qmbc' -o '" + out.string() +
                      "' --root '" + group[0].parent_path().string() + "'";
    for (const auto& f : group) cmd += " '" + f.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto bytes = read_all(out);
    Bundle b{};
    char msg[256] = {0};
    int rc = bundle_load(core_vm(), &b, bytes.data(), bytes.size(), msg, sizeof msg);
    ASSERT_EQ(rc, 0) << out << ": " << msg;
    ASSERT_EQ(b.body.tag, BV_NODE);
    EXPECT_EQ(b.body.node->kind, NK_Bundle);
    // One File per module, each with a name and a body list.
    const BundleVal* files = node_field(b.body.node, 2);
    ASSERT_EQ(files->tag, BV_LIST);
    EXPECT_EQ(files->list.n, group.size());
    for (uint32_t i = 0; i < files->list.n; i++) {
      Node* f = files->list.items[i].tag == BV_NODE ? files->list.items[i].node : nullptr;
      ASSERT_TRUE(f && f->kind == NK_File);
      EXPECT_TRUE(field_str(f, 0));
      EXPECT_EQ(node_field(f, 1)->tag, BV_LIST);
    }
    bundle_free(&b);
  }
  fs::remove_all(tmp);
}

}  // namespace
