// Fixture of the run-time core's in-process tests: message windows are
// recorded instead of drawn, images are loaded from a temporary file, and
// every test starts from core's reset state with an empty pool.
#ifndef KELM_TESTS_CORE_CORE_FIXTURE_H_
#define KELM_TESTS_CORE_CORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/builtin_catalog.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/image_builder.h"
#include "support/test_support.h"

namespace kelm::test {

struct ShownMessage {
  std::string text;
  int attribute;
  bool operator==(const ShownMessage&) const = default;
};

// The call opcode's table in the core's own tests: every entry pushes the
// number of the built-in it was called as.
inline void PushCalledNumber() { core::PushNumber(core::RunningBuiltin); }
inline constexpr std::array<core::BuiltinFunction, core::kBuiltinCount> kCallRecorder = [] {
  std::array<core::BuiltinFunction, core::kBuiltinCount> table{};
  table.fill(PushCalledNumber);
  return table;
}();

// A front end that records what core asks of it: the message rows it shows
// (while it has a screen), the questions (answered with `answer`) and the
// screen lines.
struct FrontEndRecord {
  std::vector<std::string> calls;
  bool answer = false;
  bool has_screen = true;
};
inline FrontEndRecord& Recorded() {
  static FrontEndRecord record;
  return record;
}
inline constexpr core::FrontEnd kRecordingFrontEnd = {
    [](const char* text, uint8_t attribute) {
      if (Recorded().has_screen) Recorded().calls.push_back("row " + std::string(text) + " @" + std::to_string(attribute));
      return Recorded().has_screen;
    },
    [](const char* name) {
      Recorded().calls.push_back(std::string("ask ") + (name != nullptr ? name : "(none)"));
      return uint16_t(Recorded().answer ? 1 : 0);
    },
    [](uint16_t screen, uint16_t kind, int column, int row) {
      Recorded().calls.push_back("screen " + std::to_string(screen) + " kind " + std::to_string(kind) + " at " +
                                 std::to_string(column) + "," + std::to_string(row));
    },
};

inline std::vector<ShownMessage>& Shown() {
  static std::vector<ShownMessage> shown;
  return shown;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::ResetCoreState();
    Shown().clear();
    core::MessageSinkForTests = [](const char* text, uint8_t attribute) {
      Shown().push_back({text, attribute});
    };
    core::InstallEngineHost();
    core::InstallBuiltinTable(kCallRecorder.data(), core::kBuiltinCount);
    core::InstallFrontEnd(nullptr);
    Recorded() = FrontEndRecord();
    core::PoolReset();
    if (core::RuleStack == nullptr)
      core::RuleStack = static_cast<core::RuleLine**>(
          core::CheckedAlloc(core::kRuleStackSize * sizeof(core::RuleLine*)));
  }
  void TearDown() override {
    core::InstallFrontEnd(nullptr);
    core::ReleaseApplication();
    core::MessageSinkForTests = nullptr;
  }

  static void ResetStacks() {
    core::ClearValueStacks();
    while (core::GetStackDepths().refs > 0) core::PopRef();
  }

  // Loads `image`; returns the loader's fault, or "" when it loaded.
  std::string Load(const Image& image) { return LoadBytes(image.Build()); }
  std::string LoadBytes(const Bytes& bytes) {
    core::ReleaseApplication();
    const std::string path = dir_.File("app.kvi");
    WriteFile(path, AsString(bytes));
    const char* fault = core::LoadImageFile(path.c_str());
    return fault == nullptr ? "" : fault;
  }
  // Loads `image`, places the variables and proves the main rule.
  int Prove(const Image& image) {
    const std::string fault = Load(image);
    EXPECT_EQ(fault, "");
    if (!fault.empty()) return -1;
    EXPECT_TRUE(core::AllocateVariableStorage());
    core::RuleDepth = 0;
    return core::RunRule(core::MainRule);
  }
  static double NumberVar(uint16_t var) {
    return *static_cast<double*>(core::VariableTable[var].storage);
  }
  static const char* StringVar(uint16_t var) {
    return static_cast<const char*>(core::VariableTable[var].storage);
  }

  TempDir dir_;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_CORE_CORE_FIXTURE_H_
