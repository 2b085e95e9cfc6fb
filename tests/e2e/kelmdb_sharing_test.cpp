// kelmdb pack and reindex beside a kelm application holding the same file:
// the tool waits for the whole-file lock while the application stands on a
// record, says so on a terminal, and the application then finds its records
// through the rebuilt index.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

// Holds record 1 of PEOPLE; reading record 1 of GATE waits while the test
// holds that record's lock, then the application closes PEOPLE; reading
// record 2 of GATE waits likewise, then it opens PEOPLE again and seeks P19
// through NAMES.
constexpr const char* kHolder =
    "main go\nnumber r, a, g, ix, found\n"
    "rule go\n"
    "  let a = DBUSE(\"D:\\\\PEOPLE\")\n  and let ix = DBUSEINDEX(\"D:\\\\NAMES\")\n"
    "  and let r = DBGOTO(1)\n"
    "  and let g = DBUSE(\"D:\\\\GATE\")\n"
    "  and let r = DBSELECT(a)\n  and let r = DBCLOSE()\n"
    "  and let r = DBSELECT(g)\n  and let r = DBGOTO(2)\n"
    "  and let a = DBUSE(\"D:\\\\PEOPLE\")\n  and let ix = DBUSEINDEX(\"D:\\\\NAMES\")\n"
    "  and let found = DBSEEK(\"P19\")\n"
    "  and display show\n"
    "end\n"
    "screen show\n  picture\n    |                    |\n  end\n"
    "  output $NAME at 0, 0 width 8\n  output DBRECNO() at 10, 0 width 4\n  output found at 16, 0 width 2\nend\n";

// Holds the lock of record n of a data file through its own descriptor, as
// another program would.
class RecordLock {
 public:
  RecordLock(const std::string& path, int32_t n) : fd_(open(path.c_str(), O_RDWR)), n_(n) { Set(F_WRLCK); }
  ~RecordLock() {
    Release();
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_; }
  void Release() {
    if (held_) Set(F_UNLCK);
  }

 private:
  void Set(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(db::kLockBase) + n_;
    lock.l_len = 1;
    bool done = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    held_ = type == F_WRLCK ? done : held_ && !done;
  }
  int fd_;
  int32_t n_;
  bool held_ = false;
};

// PEOPLE.DBF (NAME C8): P1..P20 in record order, the even ones deleted,
// with NAMES.NDX on NAME, and GATE.DBF of two blank records, in folder dir.
void MakePeople(const std::string& dir) {
  platform::HostOptions options;
  options.drives.push_back({'C', dir});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  FailOnEngineReports();
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  db::FieldSpec name{};
  std::memcpy(name.name, "NAME", 4);
  name.type = 'C';
  name.width = 8;
  ASSERT_EQ(db::DbfCreate("PEOPLE", 1, &name, false), 0);
  ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
  for (int i = 1; i <= 20; ++i) {
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    db::DbfRecordBuffer()[0] = i % 2 == 0 ? '*' : ' ';
    std::string text = "P" + std::to_string(i);
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), text.c_str()), 0);
    ASSERT_EQ(db::DbfWrite(0), 0);
  }
  ASSERT_GE(db::NdxCreate("NAMES", "NAME", false, false), 0);
  ASSERT_EQ(db::DbfCreate("GATE", 1, &name, false), 0);
  ASSERT_GE(db::DbfOpen("GATE"), 0);
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(db::DbfWrite(0), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

// Whether another process holds the lock of record 1 of the file.
bool RecordOneHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(db::kLockBase) + 1;
  lock.l_len = 1;
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

bool WaitUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000 && !ready(); ++i) platform::WaitRealTime(10);
  return ready();
}

struct Case {
  const char* command;
  std::string out;      // kelmdb's report
  std::string screen;   // the application's row 0 afterwards: P19, its record, found
};

TEST(KelmdbSharingE2e, PackAndReindexWaitForAnApplicationAndLeaveItsIndexSound) {
  const Case cases[] = {
      {"pack", "PEOPLE.DBF: 10 records kept, 10 removed\nNAMES.NDX: rebuilt\n", "P19       10    1"},
      {"reindex", "NAMES.NDX: rebuilt\n", "P19       19    1"},
  };
  for (const Case& c : cases) {
    TempDir shared, work;
    MakePeople(shared.path());
    RecordLock go(shared.File("GATE.DBF"), 1), done(shared.File("GATE.DBF"), 2);
    ASSERT_TRUE(go.held() && done.held());
    std::string errors;
    const std::string image = CompileKelm(work, kHolder, &errors);
    ASSERT_FALSE(image.empty()) << errors;
    KelmRun app;
    // A lock wait of more than a second puts up its notice and looks at the
    // keys, typing the script's next key; the display may then need another.
    std::thread holder([&] { app = RunKelm(work, image, "<Enter><Enter>", {"--drive=D:" + shared.path()}); });
    ASSERT_TRUE(WaitUntil([&] { return RecordOneHeld(shared.File("PEOPLE.DBF")); })) << c.command;

    std::atomic<bool> finished{false};
    ProcessResult tool;
    std::thread kelmdb([&] {
      tool = RunProgram({KELMDB_BIN, c.command, "PEOPLE.DBF", "NAMES.NDX"}, shared.path());
      finished = true;
    });
    platform::WaitRealTime(800);
    EXPECT_FALSE(finished) << c.command << " did not wait for the application";
    go.Release();
    kelmdb.join();
    EXPECT_EQ(tool.status, 0) << c.command << tool.err;
    EXPECT_EQ(tool.out, c.out);
    EXPECT_EQ(tool.err, "");   // not a terminal: no word about the wait
    done.Release();
    holder.join();
    EXPECT_EQ(app.status, 0) << c.command << app.err << app.screen;
    EXPECT_EQ(ScreenRow(app.screen, 0).substr(0, c.screen.size()), c.screen) << c.command << app.screen << app.err;
    ProcessResult check = RunProgram({KELMDB_BIN, "check", "NAMES.NDX", "PEOPLE.DBF"}, shared.path());
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

TEST(KelmdbSharingE2e, WaitIsShownOnATerminal) {
  TmuxSession tmux(TmuxSession::FindProgram());
  if (TmuxSession::FindProgram().empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir shared;
  MakePeople(shared.path());
  RecordLock standing(shared.File("PEOPLE.DBF"), 1);   // as an application on record 1
  ASSERT_TRUE(standing.held());
  ASSERT_TRUE(tmux.Start("cd '" + shared.path() + "' && " + KELMDB_BIN + " reindex PEOPLE.DBF NAMES.NDX; sleep 30",
                         100, 10));
  EXPECT_TRUE(tmux.WaitForText("kelmdb: waiting for PEOPLE.DBF, in use by another program")) << tmux.Capture();
  standing.Release();
  EXPECT_TRUE(tmux.WaitForText("NAMES.NDX: rebuilt")) << tmux.Capture();
}

TEST(KelmdbSharingE2e, LockWaitGivesUpAfterItsLimit) {
  TempDir shared;
  MakePeople(shared.path());
  RecordLock standing(shared.File("PEOPLE.DBF"), 1);
  ASSERT_TRUE(standing.held());
  const std::string before = ReadFile(shared.File("PEOPLE.DBF"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{KELMDB_BIN, "pack", "--lock-wait=1", "PEOPLE.DBF"},
        std::vector<std::string>{KELMDB_BIN, "--lock-wait", "1", "export", "PEOPLE.DBF"}}) {
    ProcessResult run = RunProgram(args, shared.path());
    EXPECT_EQ(run.status, 1) << args[1] << run.out;
    EXPECT_NE(run.err.find("locking a file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("P1"), std::string::npos) << run.out;
  }
  EXPECT_EQ(ReadFile(shared.File("PEOPLE.DBF")), before);
  ProcessResult run = RunProgram({KELMDB_BIN, "export", "--lock-wait=soon", "PEOPLE.DBF"}, shared.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kelmdb: --lock-wait takes a number of seconds, not 'soon'\nTry 'kelmdb --help'.\n");
}

}  // namespace
}  // namespace kelm::test
