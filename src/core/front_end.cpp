// The front end of the run-time: the table through which the message row,
// the True/False question and the screen lines reach the screens, and the
// stand-in used while no screens are installed.
#include "core/core.h"
#include "core/core_internal.h"

namespace kelm::core {
namespace {

bool NoMessageRow(const char*, uint8_t) { return false; }
uint16_t AnswerFalse(const char*) { return 0; }
void ShowNoScreen(uint16_t, uint16_t, int, int) {}

constexpr FrontEnd kNoFrontEnd = {NoMessageRow, AnswerFalse, ShowNoScreen};

}  // namespace

const FrontEnd* InstalledFrontEnd = &kNoFrontEnd;

void InstallFrontEnd(const FrontEnd* front_end) {
  InstalledFrontEnd = front_end != nullptr ? front_end : &kNoFrontEnd;
}

}  // namespace kelm::core
