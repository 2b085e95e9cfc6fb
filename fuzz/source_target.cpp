// Coverage-guided target: any text as Kelm source. What the compiler
// accepts must list and load; anything else is a fault worth a crash report.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_internal.h"
#include "kelmc/kelmc.h"
#include "target_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  fuzz::StartRunTime();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> image;
  std::string messages;
  if (!kelmc::Compile("fuzz.kelm", text, 0, &image, &messages)) return 0;
  kelmc::AppendTrailer(0, &image);
  std::string listing;
  if (!kelmc::Disassemble(image, &listing)) __builtin_trap();
  static const std::string path = fuzz::OnDriveC("app.kvi");
  fuzz::WriteHostFile(path, image.data(), image.size());
  if (core::LoadImageFile(path.c_str()) != nullptr) __builtin_trap();
  core::ReleaseApplication();
  return 0;
}
