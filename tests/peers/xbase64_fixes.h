// Included once by each program built on the xbase64 library (Debian
// libxbase64-dev): the library's 64-bit build reads 4-byte numbers into an
// 8-byte long and leaves the upper half unset; calls inside the library go
// through the PLT, so these definitions take the place of its own.
#ifndef KELM_TESTS_PEERS_XBASE64_FIXES_H_
#define KELM_TESTS_PEERS_XBASE64_FIXES_H_

#include <xbase64/xbase64.h>

#include <cstdint>
#include <cstring>

xbLong xbXBase::GetLong(const char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
xbULong xbXBase::GetULong(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

#endif  // KELM_TESTS_PEERS_XBASE64_FIXES_H_
