// Brings the loopback GlusterFS volume up and down through
// gluster_volume.sh. Its glusterd must listen on the standard port, so the
// volumes of all test processes on the machine take turns on a lock file.
#include "support/shared_volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelm::test {
namespace {

const std::string kScript = std::string(KELM_SOURCE_DIR) + "/tests/dfs/gluster_volume.sh";

}  // namespace

SharedVolume::SharedVolume(const std::string& mode) {
  turn_ = open("/tmp/kelm-gluster-volume.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (turn_ >= 0) flock(turn_, LOCK_EX);
  ProcessResult result = RunProgram({"/bin/bash", kScript, "up", root_.path(), mode});
  up_ = result.status == 0;
  skipped_ = result.status == 77;
  reason_ = result.out + result.err;
}

SharedVolume::~SharedVolume() {
  RunProgram({"/bin/bash", kScript, "down", root_.path()});
  if (turn_ >= 0) close(turn_);
}

}  // namespace kelm::test
