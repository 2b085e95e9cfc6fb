// Calls built-ins in-process and checks the one-result rule on every call.
#include "builtin_harness.h"

#include <cstdlib>

#include "builtins/builtins.h"
#include "builtins/builtins_state.h"
#include "core/core_internal.h"
#include "ui/ui_state.h"

namespace kelm::builtins::test {
namespace {

// The list that shown messages go to, owned by whoever runs the action; while it is null, Capture
// drops them.
std::vector<std::string>* captured = nullptr;

void Capture(const char* text, uint8_t) {
  if (captured != nullptr) captured->push_back(text);
}

}  // namespace

TestArray::TestArray(uint8_t type, uint16_t dim1, uint16_t dim2, uint16_t dim3) {
  var_.type = type;
  var_.dim1 = dim1;
  var_.dim2 = dim2;
  var_.dim3 = dim3;
  count_ = (type & core::kVarArrayFlag) ? core::ElementCount(var_) : 1;
  // A plain string keeps its text in the cell itself, a string array one pointer per element, and
  // other types one double.
  const size_t cell = type == core::kVarString ? core::kStringSize
                      : type == core::kVarStringArray ? sizeof(char*) : sizeof(double);
  // Zeroed cells make numbers start at 0 and string slots at null; a count of 0 still asks for one
  // cell.
  var_.storage = std::calloc(count_ == 0 ? 1 : count_, cell);
}

TestArray::~TestArray() { std::free(var_.storage); }

void BuiltinTest::SetUp() {
  core::ResetCoreState();
  ui::ResetUiState();
  ResetBuiltinsState();
  core::MessageSinkForTests = Capture;
  core::InstallEngineHost();
}

void BuiltinTest::TearDown() {
  core::MessageSinkForTests = nullptr;
  // An exception leaving a built-in skips the reset in Call, so the pointer to its dead outcome is
  // cleared here.
  captured = nullptr;
  core::SetExactStringCompare(false);
}

Outcome BuiltinTest::Call(std::string_view name, const std::vector<Arg>& args) {
  Outcome outcome;
  const core::BuiltinInfo* info = core::FindBuiltin(name);
  if (info == nullptr) {
    ADD_FAILURE() << "no built-in " << name;
    return outcome;
  }
  // Taken before the arguments are pushed, so a built-in given two numbers must go from depth 0 to
  // 1, not 3.
  const core::StackDepths before = core::GetStackDepths();
  for (const Arg& arg : args) {
    if (arg.kind == 's') core::PushString(arg.text.c_str());
    else if (arg.kind == 'a') core::PushRef(arg.ref);
    else core::PushNumber(arg.number);
  }
  captured = &outcome.messages;
  BuiltinTable[info->number]();
  captured = nullptr;
  const core::StackDepths after = core::GetStackDepths();
  // The two depths are summed because the result may be a number or a text.
  EXPECT_EQ(after.numbers + after.strings, before.numbers + before.strings + 1)
      << name << " must leave exactly one value";
  EXPECT_EQ(after.refs, before.refs) << name << " must take its array references";
  // EXPECT_EQ does not stop the test, so a wrong depth empties the stacks here to keep leftovers
  // out of the next call.
  if (after.numbers + after.strings != before.numbers + before.strings + 1) {
    core::ClearValueStacks();
    return outcome;
  }
  outcome.is_string = core::PeekType() == core::kTagString;
  if (outcome.is_string) outcome.text = core::PopString();
  else outcome.number = core::PopNumber();
  return outcome;
}

std::vector<std::string> BuiltinTest::Messages(const std::function<void()>& action) {
  std::vector<std::string> shown;
  captured = &shown;
  action();
  captured = nullptr;
  return shown;
}

std::string ErrorText(uint16_t number) {
  // A std::string must not be built from null, so a number without a text gives an empty one.
  const char* text = core::RuntimeErrorText(number);
  return text != nullptr ? text : "";
}

}  // namespace kelm::builtins::test
