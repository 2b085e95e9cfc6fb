// The reference of the built-in functions (docs/builtins.md), made from the
// built-in catalogue and the descriptions beside it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/builtin_catalog.h"
#include "core/builtin_docs.h"
#include "kelmc/kelmc.h"

namespace kelm::kelmc {
namespace {

// Turns an argument's kind letter from the catalogue into the words the table shows. A letter
// without a case here comes out as "?", so a new kind needs its own line.
std::string_view KindName(char kind) {
  switch (kind) {
    case 'n': return "number";
    case 'i': return "integer";
    case 'l': return "long integer";
    case 't': return "truth value";
    case 's': return "string";
    case 'v': return "number or string";
    case 'a': return "array";
  }
  return "?";
}

// Results have their own letters: '1' and '-' occur only here, while 'i', 'l', 'v' and 'a' would
// give "?".
std::string_view ResultName(char kind) {
  switch (kind) {
    case 'n': return "number";
    case 't': return "truth value";
    case 's': return "string";
    case '1': return "1";
    case '-': return "does not return";
  }
  return "?";
}

// "name (kind), ..." from the argument names and kinds.
std::string Arguments(std::string_view names, std::string_view kinds) {
  // The kinds set the count: names "row, column" with kinds "ii" give "row (integer), column
  // (integer)". Names beyond the last kind are dropped, and a kind without a name gets an empty
  // one.
  std::string text;
  for (char kind : kinds) {
    size_t comma = names.find(", ");
    text += (text.empty() ? "" : ", ") + std::string(names.substr(0, comma)) + " (" + std::string(KindName(kind)) + ")";
    // Skips the two characters of ", ", so names must be separated by exactly that. After the last
    // name the view becomes empty.
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  return text.empty() ? "none" : text;
}

}  // namespace

std::string BuiltinReference() {
  using core::BuiltinGroup;
  std::string text =
      "# Built-in functions\n\n"
      "Made by `kelmc --list-builtins` from the run-time's built-in catalogue; do not\n"
      "edit it by hand (a test compares the two). A call is written `NAME(arg, ...)`, with\n"
      "the parentheses also when there are no arguments (docs/language.md, section 6).\n"
      "The number is the built-in's number in the application image.\n\n"
      "Arguments: a *number* is any number; an *integer* is taken as 16 bits (the\n"
      "fraction dropped, above 65535 taken as 65535, -1 as 65535); a *long integer* as\n"
      "32 bits; a *truth value* is true when not 0; a *string* is at most 80\n"
      "characters for the string functions; an *array* is the bare name of an array\n"
      "variable. Results: a truth value is 1 or 0.\n";
  // The order here is the order of the sections; a built-in whose group is not listed is left out
  // of the reference.
  for (BuiltinGroup group : {BuiltinGroup::kNumbers, BuiltinGroup::kStrings, BuiltinGroup::kArrays,
                             BuiltinGroup::kDates, BuiltinGroup::kDatabase, BuiltinGroup::kScreen,
                             BuiltinGroup::kSystem}) {
    std::vector<const core::BuiltinInfo*> members;
    for (const core::BuiltinInfo& info : core::kBuiltinCatalog) {
      // The descriptions are indexed by the built-in's number, not by its place in the catalogue.
      if (core::kBuiltinDocs[info.number].group == group) members.push_back(&info);
    }
    // Only the pointers are sorted, so the catalogue keeps its order.
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->name < b->name; });
    text += "\n## " + std::string(core::BuiltinGroupTitle(group)) + "\n\n";
    text += "| built-in | number | arguments | result | what it does |\n|---|---|---|---|---|\n";
    for (const core::BuiltinInfo* info : members) {
      const core::BuiltinDoc& doc = core::kBuiltinDocs[info->number];
      // The texts go in unescaped: a '|' or line break in a description would split the table row.
      text += "| `" + std::string(info->name) + "(" + std::string(doc.arguments) + ")` | " +
              std::to_string(info->number) + " | " + Arguments(doc.arguments, info->args) + " | " +
              std::string(ResultName(info->result)) + " | " + std::string(doc.description) + " |\n";
    }
  }
  return text;
}

}  // namespace kelm::kelmc
