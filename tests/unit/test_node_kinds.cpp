// The node kinds exist once in C++ (src/bundle/node_kinds.def) and twice in
// the compiler's tools; the three lists must agree on every kind, its code,
// its field count and its field names.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bundle/bundle.h"

namespace {

// Compares the interpreter's kind tables with those in two Python tools, which it reads as source
// text and never runs. read_text() loads a tool, block() cuts out one table, and a parser for each
// table turns it into the same container type as the C++ side, so that a plain equality check
// covers names, counts and order. Because the parsers depend on how the tables are laid out,
// reformatting a tool can break these tests without any kind having changed.
std::string read_text(const std::string& rel) {
  std::ifstream f(std::string(QM_SOURCE_DIR) + "/" + rel);
  std::stringstream ss;
  // A file that can't be opened adds nothing here and yields an empty string, which the tests
  // check for first.
  ss << f.rdbuf();
  return ss.str();
}

// The text between the first `open` after `start` and the next `close`.
std::string block(const std::string& text, const std::string& start, const std::string& close) {
  size_t a = text.find(start);
  if (a == std::string::npos) return "";
  // The result begins right after the start marker. If either marker is missing, the result is
  // empty.
  a += start.size();
  size_t b = text.find(close, a);
  return b == std::string::npos ? "" : text.substr(a, b - a);
}

using KindList = std::vector<std::pair<std::string, int>>;

KindList cpp_kinds() {
  KindList out;
  // A kind's code is its position in the list, so comparing lists in order also compares the
  // codes.
  for (int k = 0; k < NK_COUNT; k++) out.emplace_back(kinds[k].name, kinds[k].nfields);
  return out;
}

// KINDS = [('Module', 2), ...] of tools/qmbc_lib/bundle.py.
KindList compiler_kinds(const std::string& src) {
  KindList out;
  std::string body = block(src, "KINDS = [", "]\n");
  // Captures the name and the count: ('Module', 2) gives "Module" and 2.
  std::regex item(R"(\('(\w+)',\s*(\d+)\))");
  for (std::sregex_iterator it(body.begin(), body.end(), item), end; it != end; ++it)
    out.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
  return out;
}

// KIND_TABLE = """Module 2 Expr 1 ...""" of tools/qmb_reader.py.
KindList reader_kinds(const std::string& src) {
  KindList out;
  // Words are read in pairs, so line breaks inside the table don't matter.
  std::istringstream words(block(src, "KIND_TABLE = \"\"\"", "\"\"\""));
  std::string name, count;
  while (words >> name >> count) out.emplace_back(name, std::stoi(count));
  return out;
}

// FIELD_NAMES = {'Module': ('body', 'f1'), ...} of tools/qmbc_lib/bundle.py.
std::map<std::string, std::vector<std::string>> compiler_fields(const std::string& src) {
  std::map<std::string, std::vector<std::string>> out;
  std::string body = block(src, "FIELD_NAMES = {", "\n}\n");
  // The tuple part takes anything up to the next closing parenthesis, including line breaks, so a
  // long entry may span lines.
  std::regex entry(R"('(\w+)':\s*\(([^)]*)\))");
  std::regex word(R"('(\w+)')");
  for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) {
    // Must be a named string: the iterator below keeps pointing into it, and a temporary would be
    // gone by then.
    std::string names = (*it)[2].str();
    // Creates the entry even for an empty tuple, whereas the C++ map only gets kinds that have at
    // least one name.
    std::vector<std::string>& v = out[(*it)[1].str()];
    for (std::sregex_iterator w(names.begin(), names.end(), word); w != end; ++w)
      v.push_back((*w)[1].str());
  }
  return out;
}

}  // namespace

TEST(NodeKinds, CompilerAndReaderTablesMatchTheInterpreter) {
  KindList cpp = cpp_kinds();
  std::string compiler = read_text("tools/qmbc_lib/bundle.py");
  std::string reader = read_text("tools/qmb_reader.py");
  ASSERT_FALSE(compiler.empty());
  ASSERT_FALSE(reader.empty());
  EXPECT_EQ(compiler_kinds(compiler), cpp) << "tools/qmbc_lib/bundle.py KINDS";
  EXPECT_EQ(reader_kinds(reader), cpp) << "tools/qmb_reader.py KIND_TABLE";
  for (int k = 0; k < NK_COUNT; k++) EXPECT_EQ(nk_lookup(kinds[k].name), k) << kinds[k].name;
}

TEST(NodeKinds, FieldNamesMatchTheCompilersAndTheCounts) {
  auto expected = compiler_fields(read_text("tools/qmbc_lib/bundle.py"));
  ASSERT_FALSE(expected.empty());
  std::map<std::string, std::vector<std::string>> cpp;
  for (int i = 0; i < node_field_count; i++) {
    const NodeFieldName& f = node_field_names[i];
    std::vector<std::string>& v = cpp[kinds[f.kind].name];
    // v.size() is the next free index, so a kind's rows must be in field order: its first row has
    // index 0, its second 1.
    EXPECT_EQ(f.index, v.size()) << kinds[f.kind].name << "." << f.name << " out of order";
    v.push_back(f.name);
  }
  EXPECT_EQ(cpp, expected);
  // A kind with names has one per field.
  for (const auto& [kind, names] : cpp)
    EXPECT_EQ(static_cast<int>(names.size()), kinds[nk_lookup(kind.c_str())].nfields) << kind;
  EXPECT_EQ(NF_BinOp_right, 2);
  EXPECT_EQ(NF_Name_slot, 2);
}
