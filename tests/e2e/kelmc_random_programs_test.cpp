// End-to-end: random but valid applications (expressions of every operator,
// built-in calls with arguments of their kinds, elements, fields, screens of
// every field kind) compile and run under kelm to an orderly end.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>

#include "core/builtin_catalog.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

// Built-ins left out: they wait, change the host or end the run on purpose.
const std::set<std::string_view> kLeftOut = {
    "QUIT", "SHELL", "RUN", "POKE", "POKEW", "SETDATE", "SETTIME", "DELETEFILE", "RMDIR", "MKDIR", "RENAME",
    "COPYFILE", "CHDIR", "KEYWAIT", "GETKEY", "DELAY", "SOUND", "INPUTNUM", "INPUTSTR", "SCREEN", "PRINTER"};

// Builds one random source per object by recursive descent: Program strings together rules made of
// Line, Line asks Number and Text for typed expressions, and both reach built-ins through Call.
// Keeping number and text generators apart is what makes the result pass the compiler's type
// checks.
class ProgramMaker {
 public:
  explicit ProgramMaker(unsigned seed) : random_(seed) {}

  std::string Program() {
    // Every name the generators use comes from here or from the rule loop; a name or dimension
    // changed here must change in Line, Number, Text, Call and the screen as well.
    std::string source = "number n, a[5], m[3, 4]\nstring s, b[4]\n";
    const int rules = 1 + Pick(5);
    for (int r = 0; r < rules; ++r) {
      source += "rule r" + std::to_string(r) + (Pick(5) == 0 ? " \"Question " + std::to_string(r) + "?\"" : "") + "\n";
      // r0 is never cut short, so each program has at least one rule with lines. The header's text
      // is drawn separately, so a rule without lines may also lack a question.
      if (r > 0 && Pick(5) == 0) {   // a question
        source += "end\n";
        continue;
      }
      const int lines = 1 + Pick(6);
      // The first line takes no connective; later ones join with "or" about one time in three.
      // Passing the rule count lets a line name any rule, including a later one or its own.
      for (int i = 0; i < lines; ++i) source += "  " + std::string(i == 0 ? "" : Pick(3) == 0 ? "or " : "and ") + Line(rules) + "\n";
      source += "end\n";
    }
    // The fixed screen has one field of each kind, bound to the variables declared at the top, and
    // is always present because Line may refer to sc.
    return source +
           "screen sc at 5, 5 attr 0x1F\n  picture\n    |\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510|\n"
           "    |\u2502        \u2502|\n    |\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518|\n  end\n"
           "  input n at 1, 1 width 4\n  choice s at 5, 1 width 3 choices \"a\", \"b\"\n  check b[1] at 1, 3\n"
           "  radio a[2] at 9, 0 buttons 2\n  output m[2, 3] at 0, 0 width 3 decimals 1\nend\n";
  }

 private:
  // Gives 0 to n - 1; n must be above zero.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  std::string Line(int rules) {
    const std::string rule = "r" + std::to_string(Pick(rules));
    switch (Pick(10)) {
      case 0: case 1: case 2: return "test " + Number(0);
      case 3: case 4: return "let n = " + Number(0);
      case 5: return "let s = " + Text(0);
      // Indexes run from 0 to 6 although a is declared with 5, so run-time index handling is
      // exercised too.
      case 6: return "let a[" + std::to_string(Pick(7)) + "] = " + Number(0);
      case 7: return "call " + rule;
      case 8: {
        static constexpr const char* kScreens[] = {"display sc", "dialog sc", "print sc", "help sc"};
        return kScreens[Pick(4)];
      }
      default: {
        static constexpr const char* kRuleLines[] = {"call not ", "forget ", "cache on ", "cache off "};
        return kRuleLines[Pick(4)] + rule;
      }
    }
  }

  // Each nested operand gets depth + 1, and depth 4 yields only a leaf, which bounds the
  // recursion. Parentheses around every operation keep the nesting as drawn, whatever the
  // operators' precedence.
  std::string Number(int depth) {
    if (depth > 3) {
      static constexpr const char* kLeaves[] = {"n", "a[1]", "255", "-2.5", "LEN(s)", "70000"};
      return kLeaves[Pick(6)];
    }
    static constexpr const char* kArithmetic[] = {"+", "-", "*", "/", "^"};
    static constexpr const char* kComparisons[] = {"<", ">", "=", "<>", "<=", ">="};
    switch (Pick(8)) {
      case 0: return "(" + Number(depth + 1) + " " + kArithmetic[Pick(5)] + " " + Number(depth + 1) + ")";
      case 1: return "(" + Number(depth + 1) + " " + kComparisons[Pick(6)] + " " + Number(depth + 1) + ")";
      case 2: return "(" + Text(depth + 1) + " " + kComparisons[Pick(6)] + " " + Text(depth + 1) + ")";
      case 3: return "(not " + Number(depth + 1) + ")";
      case 4: return "(" + Number(depth + 1) + (Pick(2) ? " and " : " or ") + Number(depth + 1) + ")";
      case 5: return Call(false, depth);
      case 6: {
        static constexpr const char* kCells[] = {"#AGE", "#AGE@n", "m[1, 2]", "a[4]"};
        return kCells[Pick(4)];
      }
      // Reaches 69999, past what 16 bits hold.
      default: return std::to_string(Pick(70000));
    }
  }

  // Shares Number's depth limit. Literals run from empty to 89 characters.
  std::string Text(int depth) {
    if (depth > 3) return Pick(2) ? "s" : "b[2]";
    switch (Pick(5)) {
      case 0: return "(" + Text(depth + 1) + " + " + Text(depth + 1) + ")";
      case 1: return Call(true, depth);
      case 2: return Pick(2) ? "$NAME" : "$NAME@n";
      case 3: return "\"" + std::string(static_cast<size_t>(Pick(90)), 'z') + "\"";
      default: return Pick(2) ? "s" : "b[0]";
    }
  }

  // Draws catalogue entries until one has the wanted result kind and is not left out; the loop
  // ends only because both kinds have such entries. Each letter of args then yields one argument:
  // "sv" at depth 1 gives Text(2), then Number(2) or Text(2).
  std::string Call(bool text, int depth) {
    const core::BuiltinInfo* info = nullptr;
    while (info == nullptr) {
      const core::BuiltinInfo& candidate = core::kBuiltinCatalog[Pick(core::kBuiltinCount)];
      if ((candidate.result == 's') == text && kLeftOut.count(candidate.name) == 0) info = &candidate;
    }
    std::string call = std::string(info->name) + "(";
    for (size_t i = 0; i < info->args.size(); ++i) {
      if (i != 0) call += ", ";
      const char kind = info->args[i];
      static constexpr const char* kArrays[] = {"a", "b", "m"};
      if (kind == 'a') call += kArrays[Pick(3)];
      else if (kind == 's') call += Text(depth + 1);
      else if (kind == 'v') call += Pick(2) ? Number(depth + 1) : Text(depth + 1);
      else call += Number(depth + 1);
    }
    return call + ")";
  }

  // One stream feeds every choice, so adding or removing a single Pick changes the programs of all
  // seeds from that point on.
  std::mt19937 random_;
};

// Fixed seeds with a fresh ProgramMaker each let a failure be repeated from its seed alone. A
// program that does not compile stops the test, while a bad run is recorded and the next seed
// still tried.
TEST(KelmcRandomPrograms, CompileAndRunToAnOrderlyEnd) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    TempDir dir;
    const std::string source = ProgramMaker(seed).Program();
    std::string errors;
    const std::string app = CompileKelm(dir, source, &errors);
    ASSERT_FALSE(app.empty()) << "seed " << seed << "\n" << errors << "\n" << source;
    const KelmRun run = RunKelm(dir, app, "y1<Tab><Enter>yxnxy<Enter>x<Enter>yn",
                                {"--printer=" + dir.File("printer.txt")});
    // 0: the main rule was decided; 1: the run-time's own ends; 3: the script ran out.
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3)
        << "seed " << seed << ": status " << run.status << "\n" << run.err << "\n" << source;
    // A screen dump is expected after all three accepted statuses, not just after 0.
    EXPECT_FALSE(run.screen.empty()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kelm::test
