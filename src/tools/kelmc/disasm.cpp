// Disassembler: lists any file that carries an application image (stub until
// the listing lands).
#include "tools/kelmc/kelmc.h"

namespace kelm::kelmc {

bool Disassemble(const std::vector<uint8_t>& file, std::string* listing) {
  listing->clear();
  return !file.empty();
}

}  // namespace kelm::kelmc
