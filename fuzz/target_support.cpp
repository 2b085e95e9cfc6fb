// Shared set-up of the coverage-guided targets: a private drive C in memory,
// the engine and the screens started once, message windows swallowed.
#include "target_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "builtins/builtins.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "db/db.h"
#include "platform/console.h"
#include "platform/console_internal.h"
#include "platform/dos.h"
#include "platform/platform.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::fuzz {

const std::string& DriveC() {
  static const std::string path = [] {
    // Memory-backed when the host has it: every input is written to a file.
    char pattern[] = "/dev/shm/kelm-fuzz-XXXXXX";
    char fallback[] = "/tmp/kelm-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) made = mkdtemp(fallback);
    return std::string(made != nullptr ? made : ".");
  }();
  return path;
}

std::string OnDriveC(const char* name) { return DriveC() + "/" + name; }

void WriteHostFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, data + done, size - done);
    if (written <= 0) break;
    done += size_t(written);
  }
  if (ftruncate(fd, off_t(done)) != 0) std::perror(path.c_str());
  close(fd);
}

void StartRunTime() {
  static bool started = false;
  if (started) return;
  started = true;
  // Inputs may call the built-ins that run host commands, with any text.
  setenv("COMSPEC", "/bin/true", 1);
  platform::HostOptions options;
  options.drives.push_back({'C', DriveC()});
  std::string error;
  if (!platform::ConfigureDos(options, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  platform::SetClockDate(2026, 12, 22);
  builtins::InstallBuiltins();
  core::MessageSinkForTests = [](const char*, uint8_t) {};
  core::InstallEngineHost();
  core::ErrorDisplayEnabled = true;
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  platform::ResetMemory();
  ui::InitVideo();
  ui::InitScreens();
}

void TypeKeysForInput() {
  // Far more keys than the fields of one input can read: field code runs no
  // loops, and a record holds at most 128 fields.
  static const std::vector<platform::ScriptEntry> keys = [] {
    std::string script, error;
    for (int n = 0; n < 8192; ++n) script += "<Enter>";
    std::vector<platform::ScriptEntry> entries;
    if (!platform::ParseKeyScript(script, &entries, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return entries;
  }();
  const platform::ConsoleOps* ops = nullptr;
  std::string error;
  if (platform::OpenHeadlessConsole(keys, "", false, &ops, &error)) {
    platform::InstallConsole(platform::ConsoleKind::kHeadless, ops);
  } else {
    std::fprintf(stderr, "%s\n", error.c_str());
  }
}

bool MayCallQuit(const uint8_t* data, size_t size) {
  static constexpr uint8_t kQuitCall[] = {22, 160, 0};
  return size >= sizeof kQuitCall &&
         std::search(data, data + size, kQuitCall, kQuitCall + sizeof kQuitCall) != data + size;
}

}  // namespace kelm::fuzz
