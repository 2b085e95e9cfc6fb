// Builds an index with the xbase64 library (Debian libxbase64-dev), written
// independently of kelm, so the tests can check that kelm opens and keeps
// an index another program made.
//
//   xbase64_index DATA.DBF INDEX.NDX EXPRESSION [--unique]
//
// Exit status 0 when the index was written; otherwise 1 with the library's
// reason on standard error.
#include <xbase64/xbase64.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xbase64_fixes.h"

namespace {

int Fail(const char* what, int rc) {
  std::fprintf(stderr, "xbase64_index: %s: %s\n", what, xbXBase::GetErrorMessage(rc));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unique = argc == 5 && std::strcmp(argv[4], "--unique") == 0;
  if (argc != 4 && !unique) {
    std::fprintf(stderr, "usage: xbase64_index DATA.DBF INDEX.NDX EXPRESSION [--unique]\n");
    return 2;
  }
  xbXBase base;
  xbDbf data(&base);
  data.AutoLockOff();
  if (int rc = data.OpenDatabase(argv[1])) return Fail(argv[1], rc);
  // The key length is taken by evaluating the expression on the record
  // buffer, which opening leaves unset: load a record first.
  if (data.NoOfRecords() > 0) data.GetRecord(1);
  xbNdx index(&data);
  if (int rc = index.CreateIndex(argv[2], argv[3], unique ? XB_UNIQUE : XB_NOT_UNIQUE, XB_OVERLAY)) {
    return Fail(argv[2], rc);
  }
  if (int rc = index.ReIndex()) return Fail(argv[2], rc);
  data.CloseDatabase();
  return 0;
}
