// The kelm program: installs the tables the floors reach up through, then
// runs the application.
#include "builtins/builtins.h"
#include "core/core.h"

int main(int argc, char** argv) {
  kelm::builtins::InstallBuiltins();
  return kelm::core::KelmMain(argc, argv);
}
