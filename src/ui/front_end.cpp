// The screens as the run-time core's front end.
#include "ui/front_end.h"

#include "core/core.h"
#include "ui/message_window.h"
#include "ui/screens.h"

namespace kelm::ui {
namespace {

constexpr core::FrontEnd kScreens = {ShowMessageRow, AskTrueFalse, RunScreenLine};

}  // namespace

void InstallFrontEnd() { core::InstallFrontEnd(&kScreens); }

}  // namespace kelm::ui
