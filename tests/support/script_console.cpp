// Unit tests that read keys: a headless console that plays a key script,
// installed in place of whatever console was there.
#include "support/script_console.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/console_internal.h"

namespace kelm::test {

void InstallScriptConsole(const std::string& script) {
  std::vector<platform::ScriptEntry> entries;
  std::string error;
  ASSERT_TRUE(platform::ParseKeyScript(script, &entries, &error)) << error;
  const platform::ConsoleOps* ops = nullptr;
  ASSERT_TRUE(platform::OpenHeadlessConsole(std::move(entries), "", false, &ops, &error)) << error;
  platform::InstallConsole(platform::ConsoleKind::kHeadless, ops);
}

}  // namespace kelm::test
