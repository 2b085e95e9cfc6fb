// The kelm program: reads its command line, opens the host, installs the
// tables through which each floor reaches the ones above it (as a DOS
// program set its interrupt vectors before it began), and runs the
// application.
#include <string>

#include "builtins/builtins.h"
#include "builtins/builtins_state.h"
#include "core/core.h"
#include "core/startup.h"
#include "platform/platform.h"
#include "ui/front_end.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screens.h"
#include "ui/ui_state.h"
#include "ui/video.h"

int main(int argc, char** argv) {
  using namespace kelm;
  core::ResetCoreState();
  ui::ResetUiState();
  builtins::ResetBuiltinsState();
  const core::CommandLine line = core::ParseCommandLine(argc, argv);
  if (line.status >= 0) {
    platform::WriteStdout(line.out.c_str());
    platform::WriteStderr(line.err.c_str());
    return line.status;
  }
  std::string error;
  if (!core::OpenHost(line, &error)) {
    platform::WriteStderr((error + "\n").c_str());
    return 2;
  }
  platform::SetCriticalErrorHandler(core::OnCriticalError);
  core::InstallEngineHost();
  builtins::InstallBuiltins();
  ui::InstallFrontEnd();
  ui::InstallLockWaitNotice();

  ui::SaveConsoleState();
  ui::StartKeyboard();
  ui::InitVideo();
  ui::InitScreens();
  core::LoadRun(line);
  platform::AtExit(ui::RestoreConsoleState);
  ui::PushCursorShape();
  ui::SetCursorShape(ui::kHiddenCursor);
  const int status = core::Run();
  ui::PopCursorShape();
  core::ExitProgram(status);
}
