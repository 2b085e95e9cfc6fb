// Walks every entry of the built-in table with a typical and an error
// argument set: each must take its arguments, push exactly one value of its
// catalogue kind and leave the code position alone.
#include <set>

#include "builtin_harness.h"
#include "builtins/builtins.h"
#include "ui/ui.h"

namespace kelm::builtins::test {
namespace {

// Entries that do not return, or that wait for keys or hand over the
// terminal: an in-process walk cannot run them without blocking. The
// end-to-end tests drive them in a headless run.
const std::set<std::string_view> kNotWalked = {
    "QUIT",      // ends the program
    "RUN",       // replaces the program when it starts
    "SHELL",     // hands the terminal to a command
    "GETKEY", "KEYWAIT", "INPUTNUM", "INPUTSTR", "SCREEN",   // wait for keys
};
// Waits its argument in real time outside a headless run: typical set only.
const std::set<std::string_view> kTypicalOnly = {"DELAY"};

// A file name on a drive that is not mapped, so that the file, directory and
// database built-ins fail without touching the host.
constexpr char kNowhere[] = "Q:\\KELMWALK.TXT";

class TableWalkTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    saved_ = {core::DateFormat, core::DateSeparator, core::TimeSeparator,
              ui::EscapePromptEnabled, ui::HelpEnabled};
  }
  void TearDown() override {
    core::DateFormat = saved_.format;
    core::DateSeparator = saved_.date_separator;
    core::TimeSeparator = saved_.time_separator;
    ui::EscapePromptEnabled = saved_.escape;
    ui::HelpEnabled = saved_.help;
    Call("PRINTER", {S("PRN")});
    Call("DBEXACT", {N(1)});
    BuiltinTest::TearDown();
  }

  std::vector<Arg> Arguments(const core::BuiltinInfo& info, bool errors) {
    std::vector<Arg> args;
    for (char kind : info.args) {
      switch (kind) {
        case 's': args.push_back(S(errors ? "" : kNowhere)); break;
        case 'a': args.push_back(R(errors ? plain_.var() : array_.var())); break;
        case 'v': args.push_back(errors ? S("") : N(1)); break;
        case 'i': args.push_back(N(errors ? 65535 : 1)); break;
        case 'l': args.push_back(N(errors ? 0 : 1)); break;
        case 't': args.push_back(N(errors ? 0 : 1)); break;
        default: args.push_back(N(errors ? -1 : 1)); break;
      }
    }
    return args;
  }

  void Walk(bool errors) {
    for (const core::BuiltinInfo& info : core::kBuiltinCatalog) {
      if (kNotWalked.count(info.name) || (errors && kTypicalOnly.count(info.name))) continue;
      const uint8_t code[1] = {0};
      core::CodePointer = code;
      const Outcome out = Call(info.name, Arguments(info, errors));
      EXPECT_EQ(core::CodePointer, code) << info.name;
      EXPECT_EQ(out.is_string, info.result == 's') << info.name;
      if (info.result == '1') {
        EXPECT_EQ(out.number, 1) << info.name;
      }
      core::ErrorDisplayEnabled = true;   // ERRSHOW(0) turned it off
    }
    core::CodePointer = nullptr;
  }

 private:
  TestArray array_{core::kVarNumberArray, 10};
  TestArray plain_{core::kVarNumber, 0};
  struct {
    uint8_t format;
    char date_separator, time_separator;
    bool escape, help;
  } saved_{};
};

TEST_F(TableWalkTest, TypicalArguments) { Walk(false); }
TEST_F(TableWalkTest, ErrorArguments) { Walk(true); }

TEST(BuiltinCatalog, NumbersAreTheTableOrderAndNamesAreUnique) {
  std::set<std::string_view> names;
  for (int n = 0; n < core::kBuiltinCount; ++n) {
    EXPECT_EQ(core::kBuiltinCatalog[n].number, n);
    EXPECT_TRUE(names.insert(core::kBuiltinCatalog[n].name).second) << core::kBuiltinCatalog[n].name;
    EXPECT_EQ(core::FindBuiltin(core::kBuiltinCatalog[n].name), &core::kBuiltinCatalog[n]);
  }
  EXPECT_EQ(core::FindBuiltin("NOSUCH"), nullptr);
}

}  // namespace
}  // namespace kelm::builtins::test
