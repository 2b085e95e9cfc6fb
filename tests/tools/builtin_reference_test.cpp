// The reference of the built-ins: the descriptions agree with the catalogue,
// every built-in is listed once, and docs/builtins.md is what kelmc makes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/builtin_catalog.h"
#include "core/builtin_docs.h"
#include "kelmc/kelmc.h"
#include "support/test_support.h"

namespace kelm::kelmc {
namespace {

// Checks the built-ins' documentation from three sides: the argument names and description against
// the catalogue, the generated table against the catalogue, and the stored document against the
// output of kelmc. The catalogue drives the first two tests, and its numbers index the table of
// descriptions. The last test runs the built kelmc and also compares it with the generator linked
// into this program.
TEST(BuiltinReference, DescriptionsNameEveryArgumentOfTheCatalogue) {
  for (const core::BuiltinInfo& info : core::kBuiltinCatalog) {
    const core::BuiltinDoc& doc = core::kBuiltinDocs[info.number];
    // A set, so a repeated name makes the count fall short. No arguments leave it empty.
    std::set<std::string> names;
    std::string_view rest = doc.arguments;
    while (!rest.empty()) {
      size_t comma = rest.find(", ");
      names.insert(std::string(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    EXPECT_EQ(names.size(), info.args.size()) << info.name << "(" << doc.arguments << ") takes " << info.args;
    EXPECT_FALSE(names.count("")) << info.name;
    EXPECT_TRUE(doc.description.size() > 1 && doc.description.back() == '.') << info.name;
  }
}

TEST(BuiltinReference, ListsEveryBuiltinOnceWithItsNumber) {
  const std::string reference = BuiltinReference();
  for (const core::BuiltinInfo& info : core::kBuiltinCatalog) {
    // The opening parenthesis keeps a name from matching a longer one that begins with it.
    const std::string row = "| `" + std::string(info.name) + "(";
    size_t at = reference.find(row);
    ASSERT_NE(at, std::string::npos) << info.name;
    EXPECT_EQ(reference.find(row, at + 1), std::string::npos) << info.name << " listed twice";
    // The separators keep 12 from matching 121.
    EXPECT_NE(reference.find(")` | " + std::to_string(info.number) + " | ", at), std::string::npos) << info.name;
  }
}

TEST(BuiltinReference, DocsFileIsWhatKelmcPrints) {
  test::ProcessResult listed = test::RunProgram({KELMC_BIN, "--list-builtins"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, BuiltinReference());
  // A missing document reads as empty and fails here too.
  EXPECT_TRUE(listed.out == test::ReadFile(std::string(KELM_SOURCE_DIR) + "/docs/builtins.md"))
      << "docs/builtins.md is out of date: build/src/kelmc --list-builtins > docs/builtins.md";
}

}  // namespace
}  // namespace kelm::kelmc
