// Unit tests that read keys: a headless console that plays a key script,
// installed in place of whatever console was there.
#ifndef KELM_TESTS_SUPPORT_SCRIPT_CONSOLE_H_
#define KELM_TESTS_SUPPORT_SCRIPT_CONSOLE_H_

#include <string>

namespace kelm::test {

// Installs a headless console whose keys are `script` (key script text);
// fails the test when the script does not parse.
void InstallScriptConsole(const std::string& script);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_SCRIPT_CONSOLE_H_
