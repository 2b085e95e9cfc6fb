// Coverage-guided target: any text as a key script.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_internal.h"
#include "target_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  // The input has no closing zero, so `size` sets the length.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<platform::ScriptEntry> entries;
  std::string error;
  // The result is ignored: a refused script is as good an outcome as an accepted one.
  platform::ParseKeyScript(text, &entries, &error);
  return 0;
}
