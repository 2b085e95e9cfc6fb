// A GlusterFS volume on loopback mounted twice: one file server seen by two
// client machines. Tests that need it skip with the reason when GlusterFS,
// FUSE or root is missing.
#ifndef KELM_TESTS_SUPPORT_SHARED_VOLUME_H_
#define KELM_TESTS_SUPPORT_SHARED_VOLUME_H_

#include <string>

#include "support/test_support.h"

namespace kelm::test {

class SharedVolume {
 public:
  // mode: "coherent" (client caches off, direct I/O), "sizes" (the same but
  // for the sizes of files, which the client keeps for a second) or
  // "default".
  explicit SharedVolume(const std::string& mode);
  ~SharedVolume();
  SharedVolume(const SharedVolume&) = delete;
  SharedVolume& operator=(const SharedVolume&) = delete;

  bool up() const { return up_; }
  // Why the volume is not up: the tool's words, for GTEST_SKIP or a failure.
  const std::string& reason() const { return reason_; }
  bool skipped() const { return skipped_; }
  // The two mounts of the one volume.
  std::string Mount(int n) const { return root_.path() + (n == 1 ? "/m1" : "/m2"); }

 private:
  TempDir root_;
  int turn_ = -1;              // the machine-wide lock file, held while up
  bool up_ = false;
  bool skipped_ = false;
  std::string reason_;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_SHARED_VOLUME_H_
