// Coverage-guided target: any file as a carrier of an application image,
// through the loader, the screens it holds, and the lister.
#include <cstdint>
#include <vector>

#include "core/core.h"
#include "core/core_internal.h"
#include "fuzz/reader_drivers.h"
#include "kelmc/kelmc.h"
#include "target_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  if (fuzz::MayCallQuit(data, size)) return 0;
  fuzz::StartRunTime();
  fuzz::TypeKeysForInput();
  static const std::string path = fuzz::OnDriveC("app.kvi");
  fuzz::WriteHostFile(path, data, size);
  if (core::LoadImageFile(path.c_str()) == nullptr && core::AllocateVariableStorage()) {
    test::DrawEveryScreen();
    core::ReleaseVariableStorage();
  }
  core::ReleaseApplication();
  std::string listing;
  kelmc::Disassemble(std::vector<uint8_t>(data, data + size), &listing);
  return 0;
}
