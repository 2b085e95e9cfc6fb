// The start of a run as the program drives it: the command line read, the
// host opened, the image loaded and the main rule run. The program installs
// the tables of every floor between opening the host and loading the image.
#ifndef KELM_CORE_STARTUP_H_
#define KELM_CORE_STARTUP_H_

#include <string>

#include "platform/platform.h"

namespace kelm::core {

// The command line read: either a run (status -1) or an immediate end with
// `status` after writing `out` and `err`.
struct CommandLine {
  int status = -1;
  std::string out, err;
  std::string application_file;   // a host path; the program's own when none is given
  bool own_program = false;       // no APPFILE given
  platform::HostOptions options;
};
CommandLine ParseCommandLine(int argc, char** argv);

// The host side of a run from its command line: the memory budget, the log,
// the trace, the drives, the console, --strict and the engine's lock
// settings. False, with the reason (starting "kelm: ") in *error, when one
// cannot be had: the run then ends with status 2.
bool OpenHost(const CommandLine& line, std::string* error);
// The country's date and time conventions, the image and the rule stack;
// ends the run when the image cannot be loaded or the stack allocated.
void LoadRun(const CommandLine& line);
// The run sequence: storage, the engine, the main rule, release; returns the
// exit status.
int Run();

}  // namespace kelm::core

#endif  // KELM_CORE_STARTUP_H_
