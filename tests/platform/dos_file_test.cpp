// DOS file services: handles, create modes, seek and size, delete and
// rename rules, attributes, region locks between handles and processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosHandle;

// Lock offsets start far past the data of these tests. Record n is locked as one byte at kLockBase
// + n. The whole-file lock covers bytes 1000000000 to 1999999999, which includes the record locks
// and still fits in 32 bits.
constexpr uint32_t kLockBase = 1000000000;

class DosFileTest : public DosDrives {
 protected:
  // Rewinds and then reads once, so a file over 256 bytes would come back cut. The handle's
  // position ends after the last byte read, and a test that checks the position has to seek again
  // first.
  std::string ReadAll(DosHandle handle) {
    char buffer[256];
    uint32_t done = 0;
    platform::DosSeek(handle, 0, platform::DosSeekFrom::kStart, &done);
    EXPECT_EQ(platform::DosRead(handle, buffer, sizeof buffer, &done), platform::kDosOk);
    return std::string(buffer, done);
  }
};

TEST_F(DosFileTest, WriteSeekReadAndSize) {
  DosHandle handle = -1;
  ASSERT_EQ(platform::DosCreate("C:\\NOTE.TXT", &handle), platform::kDosOk);
  uint32_t done = 0, position = 0;
  ASSERT_EQ(platform::DosWrite(handle, "hello world", 11, &done), platform::kDosOk);
  EXPECT_EQ(done, 11u);
  // Five back from the end at 11 is 6, where "world" starts, so the next write replaces those five
  // bytes and the length stays 11.
  ASSERT_EQ(platform::DosSeek(handle, -5, platform::DosSeekFrom::kEnd, &position), platform::kDosOk);
  EXPECT_EQ(position, 6u);
  platform::DosWrite(handle, "WORLD", 5, &done);
  EXPECT_EQ(ReadAll(handle), "hello WORLD");

  // Growing fills with zeros; cutting keeps the start.
  ASSERT_EQ(platform::DosSetSize(handle, 13), platform::kDosOk);
  // The length 13 is given because a string built from the literal alone would stop at the first
  // zero and hold 11 characters.
  EXPECT_EQ(ReadAll(handle), std::string("hello WORLD\0\0", 13));
  platform::DosSetSize(handle, 5);
  uint32_t size = 0;
  platform::DosFileSize(handle, &size);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(ReadAll(handle), "hello");

  // Before the start and past 32 bits are refused and the position stays.
  platform::DosSeek(handle, 2, platform::DosSeekFrom::kStart, &position);
  // From position 2 this would land on -1.
  EXPECT_NE(platform::DosSeek(handle, -3, platform::DosSeekFrom::kCurrent, &position), platform::kDosOk);
  // The largest 32-bit offset is 4294967295, and this is one more. The cast comes before the shift
  // because a 32-bit int cannot be shifted by 32.
  EXPECT_NE(platform::DosSeek(handle, int64_t(1) << 32, platform::DosSeekFrom::kStart, &position),
            platform::kDosOk);
  // A seek by zero from the current place reports the position without moving it, so 2 shows that
  // neither refused seek had an effect.
  platform::DosSeek(handle, 0, platform::DosSeekFrom::kCurrent, &position);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(platform::DosFlush(handle), platform::kDosOk);
  EXPECT_EQ(platform::DosClose(handle), platform::kDosOk);
  EXPECT_EQ(ReadFile(Host("NOTE.TXT")), "hello");
}

TEST_F(DosFileTest, PositionedReadAndWriteLeaveThePosition) {
  DosHandle handle = -1;
  ASSERT_EQ(platform::DosCreate("REC.DAT", &handle), platform::kDosOk);
  uint32_t done = 0, position = 0;
  platform::DosWrite(handle, "0123456789", 10, &done);
  platform::DosSeek(handle, 2, platform::DosSeekFrom::kStart, &position);
  // The file holds bytes 0 to 9. Six bytes written at 6 replace "6789" and add two more, which
  // gives the twelve bytes "012345abcdef".
  ASSERT_EQ(platform::DosWriteAt(handle, 6, "abcdef", 6, &done), platform::kDosOk);   // grows the file
  EXPECT_EQ(done, 6u);
  char buffer[16] = {};
  // Sixteen bytes are asked for, but from offset 4 only eight remain. A short read still succeeds,
  // and the count is what tells how much of the buffer is valid.
  ASSERT_EQ(platform::DosReadAt(handle, 4, buffer, sizeof buffer, &done), platform::kDosOk);
  EXPECT_EQ(std::string(buffer, done), "45abcdef");
  platform::DosSeek(handle, 0, platform::DosSeekFrom::kCurrent, &position);
  EXPECT_EQ(position, 2u);
  // Reading past the end is no error. The count drops from the 8 of the read before to 0, so the
  // call must set it.
  EXPECT_EQ(platform::DosReadAt(handle, 100, buffer, 4, &done), platform::kDosOk);   // past the end
  EXPECT_EQ(done, 0u);
  platform::DosClose(handle);
}

TEST_F(DosFileTest, OpenAndCreateModes) {
  MakeFile("old.dbf", "old contents");
  MakeDir("sub");
  DosHandle handle = -1;
  // A missing last name gives "file not found", while a missing folder on the way, as in NODIR
  // below, gives "path not found". The handle keeps its -1 after a failed open.
  EXPECT_EQ(platform::DosOpen("MISSING.DBF", platform::DosAccess::kRead, &handle),
            platform::kDosFileNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(platform::DosOpen("NODIR\\X.DBF", platform::DosAccess::kRead, &handle),
            platform::kDosPathNotFound);
  EXPECT_EQ(platform::DosOpen("SUB", platform::DosAccess::kRead, &handle), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosOpen("Z:X.DBF", platform::DosAccess::kRead, &handle), platform::kDosInvalidDrive);
  // The name collides although the host spells it in lower case. The contents are read afterwards
  // because a refused create must not have emptied the file first.
  EXPECT_EQ(platform::DosCreateNew("OLD.DBF", &handle), platform::kDosFileExists);
  EXPECT_EQ(ReadFile(Host("old.dbf")), "old contents");

  ASSERT_EQ(platform::DosOpen("OLD.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
  EXPECT_EQ(ReadAll(handle), "old contents");
  platform::DosClose(handle);
  ASSERT_EQ(platform::DosCreate("OLD.DBF", &handle), platform::kDosOk);   // replaces, keeps host name
  platform::DosClose(handle);
  EXPECT_EQ(ReadFile(Host("old.dbf")), "");
  // A host that tells case apart could hold both spellings. The emptied old.dbf and the absence of
  // OLD.DBF together show that the existing file was reused.
  EXPECT_FALSE(FileExists(Host("OLD.DBF")));

  ASSERT_EQ(platform::DosCreateNew("NEW.DBF", &handle), platform::kDosOk);
  platform::DosClose(handle);
  EXPECT_TRUE(FileExists(Host("NEW.DBF")));
}

TEST_F(DosFileTest, AFullDiskIsReportedWithTheBytesTaken) {
  // A drive reaches no device, so the full disk is the operator's printer target.
  Configure({}, "/dev/full");
  DosHandle handle = -1;
  ASSERT_EQ(platform::PrinterOpen("PRN", &handle), platform::kDosOk);
  // Starting at 99 proves that the failed write itself stores the 0. Linux's /dev/full opens
  // normally and refuses each write with "no space left".
  uint32_t done = 99;
  EXPECT_EQ(platform::DosWrite(handle, "data", 4, &done), platform::kDosDiskFull);
  EXPECT_EQ(done, 0u);
  platform::DosClose(handle);
}

// What each sync of the host saw: a file or the folder, and what the name
// being replaced held at that moment.
std::vector<std::string> syncs;
// Host path that NotingSync reads at each sync, so it has to be set before the hook is installed.
std::string replaced_name;
// Zero lets NotingSync go on to the real fsync; another value is the errno with which it fails
// instead.
int sync_error = 0;

// Takes the place of fsync through platform::HostSync. It reads the file by name and not through
// fd, because the point is what the name leads to at that moment: the old file before the
// replacement, the new one after. The note is made before a failure is returned, so failed syncs
// are recorded too.
int NotingSync(int fd) {
  struct stat st;
  fstat(fd, &st);
  syncs.push_back(std::string(S_ISDIR(st.st_mode) ? "folder" : "file") + ": " + ReadFile(replaced_name));
  if (sync_error != 0) {
    errno = sync_error;
    return -1;
  }
  return fsync(fd);
}

TEST_F(DosFileTest, AFileThatReplacesAnotherIsOnTheDiskBeforeItTakesTheName) {
  MakeFile("DATA.DBF", "old");
  replaced_name = Host("DATA.DBF");
  syncs.clear();
  sync_error = 0;
  platform::HostSync = NotingSync;
  // Writes a whole new file and returns the result of giving it the name. The checks inside are
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  auto replace = [&](const char* contents) {
    DosHandle handle = -1;
    uint32_t done = 0;
    EXPECT_EQ(platform::DosCreateUnnamed("C:\\DATA.DBF", &handle), platform::kDosOk);
    EXPECT_EQ(platform::DosWrite(handle, contents, uint32_t(std::strlen(contents)), &done), platform::kDosOk);
    // The file takes its final name after the write, so DATA.DBF never shows half-written
    // contents. If naming fails, the handle is still held and is given up with DosDiscardUnnamed;
    // otherwise DosClose ends it.
    platform::DosError named = platform::DosNameFile(handle, "C:\\DATA.DBF");
    if (named != platform::kDosOk) platform::DosDiscardUnnamed(handle);
    else platform::DosClose(handle);
    return named;
  };
  EXPECT_EQ(replace("new"), platform::kDosOk);
  // The order is the rule under test. The file is synced while the name still gives "old", then
  // the folder once it gives "new". Renaming first would make the first entry "file: new", and a
  // crash at that point could leave the name on data that never reached the disk.
  EXPECT_EQ(syncs, (std::vector<std::string>{"file: old", "folder: new"}));
  // A file whose data cannot be made durable does not take the name.
  sync_error = ENOSPC;
  EXPECT_NE(replace("newer"), platform::kDosOk);
  // The hook is a global, so the real fsync goes back before later tests run.
  platform::HostSync = fsync;
  EXPECT_EQ(ReadFile(Host("DATA.DBF")), "new");
  EXPECT_FALSE(FileExists(Host("DATA.DBF.kelm-new")));
}

TEST_F(DosFileTest, InvalidHandlesAreRefused) {
  uint32_t done = 0;
  char byte = 0;
  // On the host 0, 1 and 2 are normally open descriptors, so refusing them shows that an open
  // descriptor alone does not make a valid DosHandle.
  for (DosHandle handle : {-1, 0, 1, 2, 4, 5, 100000}) {
    EXPECT_EQ(platform::DosRead(handle, &byte, 1, &done), platform::kDosInvalidHandle) << handle;
    EXPECT_EQ(platform::DosClose(handle), platform::kDosInvalidHandle) << handle;
  }
  DosHandle handle = -1;
  platform::DosCreate("A.TXT", &handle);
  platform::DosClose(handle);
  // A handle that has been closed is refused like one that was never opened.
  EXPECT_EQ(platform::DosWrite(handle, "x", 1, &done), platform::kDosInvalidHandle);
}

TEST_F(DosFileTest, TemporaryFilesGetUniqueNames) {
  MakeDir("work");
  std::string first, second;
  DosHandle a = -1, b = -1;
  // The folder is given once with a trailing backslash and once without. In both cases the
  // returned name must be a full path with exactly one separator after WORK.
  ASSERT_EQ(platform::DosCreateTemp("C:\\WORK\\", &first, &a), platform::kDosOk);
  ASSERT_EQ(platform::DosCreateTemp("C:\\WORK", &second, &b), platform::kDosOk);
  EXPECT_NE(first, second);
  // With a start of 0, rfind can match only at the front, so this tests for a prefix.
  EXPECT_EQ(first.rfind("C:\\WORK\\", 0), 0u) << first;
  EXPECT_EQ(second.rfind("C:\\WORK\\", 0), 0u) << second;
  platform::DosClose(a);
  platform::DosClose(b);
  EXPECT_EQ(platform::DosDelete(first.c_str()), platform::kDosOk);
  EXPECT_EQ(platform::DosCreateTemp("C:\\NOWHERE\\", &first, &a), platform::kDosPathNotFound);
}

TEST_F(DosFileTest, DeleteRenameAndAttributes) {
  MakeFile("a.txt");
  MakeFile("b.txt");
  MakeFile("locked.txt");
  // A host file without write permission is what DOS programs see as read-only.
  chmod(Host("locked.txt").c_str(), 0444);
  MakeDir("dir");
  TempDir other;
  Configure({{'D', other.path()}});

  uint16_t attributes = 0;
  EXPECT_EQ(platform::DosGetAttributes("A.TXT", &attributes), platform::kDosOk);
  // The attribute word is a sum of DOS bits: 32 for archive, 1 for read-only, 16 for a directory.
  // The locked file therefore gives 32 + 1 = 33.
  EXPECT_EQ(attributes, 32);
  platform::DosGetAttributes("LOCKED.TXT", &attributes);
  EXPECT_EQ(attributes, 33);
  platform::DosGetAttributes("C:\\DIR", &attributes);
  EXPECT_EQ(attributes, 16);
  EXPECT_EQ(platform::DosGetAttributes("NONE.TXT", &attributes), platform::kDosFileNotFound);

  // Unlike a POSIX rename, this one never replaces an existing target, and a target spelled in
  // another case counts as existing.
  EXPECT_EQ(platform::DosRename("A.TXT", "B.TXT"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosRename("A.TXT", "b.Txt"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosRename("A.TXT", "D:\\A.TXT"), platform::kDosNotSameDevice);
  EXPECT_EQ(platform::DosRename("NONE.TXT", "X.TXT"), platform::kDosFileNotFound);
  // A rename may move a file between folders of one drive. DIR finds the host's "dir", while the
  // new last name keeps the spelling given.
  ASSERT_EQ(platform::DosRename("a.txt", "DIR\\MOVED.TXT"), platform::kDosOk);
  EXPECT_TRUE(FileExists(Host("dir/MOVED.TXT")));
  EXPECT_FALSE(FileExists(Host("a.txt")));
  EXPECT_EQ(ReadFile(Host("b.txt")), "x");

  // The host decides a delete by the folder's permissions, not the file's, so this refusal has to
  // come from the DOS rule for read-only files.
  EXPECT_EQ(platform::DosDelete("LOCKED.TXT"), platform::kDosAccessDenied);
  DosHandle handle = -1;
  EXPECT_EQ(platform::DosCreate("LOCKED.TXT", &handle), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosOpen("LOCKED.TXT", platform::DosAccess::kReadWrite, &handle),
            platform::kDosAccessDenied);
  ASSERT_EQ(platform::DosOpen("LOCKED.TXT", platform::DosAccess::kRead, &handle), platform::kDosOk);
  platform::DosClose(handle);
  EXPECT_EQ(ReadFile(Host("locked.txt")), "x");
  EXPECT_EQ(platform::DosDelete("DIR"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosDelete("NONE.TXT"), platform::kDosFileNotFound);
  EXPECT_EQ(platform::DosDelete("b.TXT"), platform::kDosOk);
  EXPECT_FALSE(FileExists(Host("b.txt")));
}

TEST_F(DosFileTest, MakeAndRemoveDirectories) {
  EXPECT_EQ(platform::DosMakeDirectory("C:\\NEW"), platform::kDosOk);
  // An existing folder gives "access denied" here, not the "file exists" code that DosCreateNew
  // returns for files.
  EXPECT_EQ(platform::DosMakeDirectory("c:\\new"), platform::kDosAccessDenied);
  EXPECT_EQ(platform::DosMakeDirectory("C:\\NO\\DEEP"), platform::kDosPathNotFound);
  ASSERT_EQ(platform::DosMakeDirectory("C:\\NEW\\INNER"), platform::kDosOk);
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\NEW"), platform::kDosAccessDenied);   // not empty
  ASSERT_EQ(platform::DosChangeDirectory("C:\\NEW\\INNER"), platform::kDosOk);
  // The folder is empty by now, so being the current directory is the sole reason for the refusal.
  // Changing to the root makes the same call succeed.
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\NEW\\INNER"), platform::kDosCurrentDirectory);
  platform::DosChangeDirectory("\\");
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\NEW\\INNER"), platform::kDosOk);
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\NEW\\INNER"), platform::kDosPathNotFound);
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\"), platform::kDosAccessDenied);
  // The parent of the root is the root itself. Followed on the host, ".." would climb out of the
  // folder mapped as C, so the next check makes sure that folder is still there.
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\.."), platform::kDosAccessDenied);
  EXPECT_TRUE(FileExists(drive_c.path()));
}

TEST_F(DosFileTest, RegionLocksExcludeOtherHandles) {
  MakeFile("shared.dbf");
  // Two handles in one process are the hard case: classic POSIX record locks belong to the process
  // and would not keep these two apart. The test requires locks that belong to the handle.
  DosHandle first = -1, second = -1;
  ASSERT_EQ(platform::DosOpen("SHARED.DBF", platform::DosAccess::kReadWrite, &first), platform::kDosOk);
  ASSERT_EQ(platform::DosOpen("SHARED.DBF", platform::DosAccess::kReadWrite, &second), platform::kDosOk);

  ASSERT_EQ(platform::DosLockRegion(first, kLockBase + 7, 1), platform::kDosOk);
  EXPECT_EQ(platform::DosLockRegion(second, kLockBase + 7, 1), platform::kDosLockViolation);
  // The neighbouring byte is free, so locks on different records do not disturb each other.
  EXPECT_EQ(platform::DosLockRegion(second, kLockBase + 8, 1), platform::kDosOk);
  // The whole-file lock overlaps every record lock.
  EXPECT_EQ(platform::DosLockRegion(second, kLockBase, kLockBase), platform::kDosLockViolation);
  EXPECT_EQ(platform::DosUnlockRegion(first, kLockBase + 7, 1), platform::kDosOk);
  // The first handle has no lock left, but the second still holds record 8, which lies inside the
  // whole-file range.
  EXPECT_EQ(platform::DosLockRegion(first, kLockBase, kLockBase), platform::kDosLockViolation);
  EXPECT_EQ(platform::DosUnlockRegion(second, kLockBase + 8, 1), platform::kDosOk);
  EXPECT_EQ(platform::DosLockRegion(first, kLockBase, kLockBase), platform::kDosOk);

  // Locks never stand in the way of reading and writing the data.
  uint32_t done = 0;
  EXPECT_EQ(platform::DosWrite(second, "y", 1, &done), platform::kDosOk);
  // Closing a handle releases its locks.
  platform::DosClose(first);
  // Record 7 lies in the whole-file range that the first handle still held when it was closed, so
  // this succeeds only if closing gave that range back.
  EXPECT_EQ(platform::DosLockRegion(second, kLockBase + 7, 1), platform::kDosOk);
  platform::DosClose(second);
}

TEST_F(DosFileTest, RegionLocksExcludeOtherProcesses) {
  MakeFile("shared.dbf");
  // One pipe carries the child's result, the other the parent's permission to end. They are made
  // before the fork so that both processes have them.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosHandle handle = -1;
    // The lock is taken before the reply is sent, so once the parent reads 'L' the lock is
    // certainly in place.
    char reply = platform::DosOpen("SHARED.DBF", platform::DosAccess::kReadWrite, &handle) == 0 &&
                         platform::DosLockRegion(handle, kLockBase, 1) == 0
                     ? 'L' : 'F';
    char go = 0;
    // Waiting for the parent's byte keeps the child alive, and its lock held, while the parent
    // makes its checks.
    if (write(to_parent[1], &reply, 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
    // Leaving through _exit also skips the fixture's cleanup, which must run in the parent alone.
    _exit(0);   // the lock goes with the process
  }
  char reply = 0;
  ASSERT_EQ(read(to_parent[0], &reply, 1), 1);
  ASSERT_EQ(reply, 'L');
  DosHandle handle = -1;
  ASSERT_EQ(platform::DosOpen("SHARED.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
  EXPECT_EQ(platform::DosLockRegion(handle, kLockBase, 1), platform::kDosLockViolation);
  EXPECT_EQ(platform::DosLockRegion(handle, kLockBase + 1, 1), platform::kDosOk);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  // The child has to be gone before the last check, because its lock may stand until the process
  // has ended.
  waitpid(child, &status, 0);
  EXPECT_EQ(platform::DosLockRegion(handle, kLockBase, 1), platform::kDosOk);
  platform::DosClose(handle);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(DosFileTest, ProcessesUpdatingUnderALockLoseNothing) {
  DosHandle handle = -1;
  ASSERT_EQ(platform::DosCreate("COUNTER.DAT", &handle), platform::kDosOk);
  uint32_t counter = 0, done = 0;
  platform::DosWrite(handle, &counter, 4, &done);
  platform::DosClose(handle);
  constexpr int kProcesses = 3, kRounds = 200;
  pid_t children[kProcesses];
  // The file was closed before the forks, so each child opens a handle of its own and no lock is
  // shared through an inherited one.
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    // The parent goes on to start the next child. A child leaves through _exit below and so never
    // forks again.
    if (child != 0) continue;
    DosHandle own = -1;
    if (platform::DosOpen("COUNTER.DAT", platform::DosAccess::kReadWrite, &own) != 0) _exit(2);
    for (int round = 0; round < kRounds; ++round) {
      // Only a lock violation is tried again. Another error ends the loop and is caught below, so
      // a broken lock call cannot spin for ever.
      platform::DosError locked;
      while ((locked = platform::DosLockRegion(own, kLockBase, 1)) == platform::kDosLockViolation) usleep(50);
      uint32_t value = 0, bytes = 0;
      // Reading, adding and writing all happen under the lock. Without it two processes could both
      // read 41 and both write 42, and one update would be lost.
      if (locked != 0 || platform::DosReadAt(own, 0, &value, 4, &bytes) != 0) _exit(3);
      ++value;
      // The write has to be done before the unlock, and || keeps that order. After an early
      // unlock, another process could still read the old value.
      if (platform::DosWriteAt(own, 0, &value, 4, &bytes) != 0 ||
          platform::DosUnlockRegion(own, kLockBase, 1) != 0) {
        // The exit code names the step that failed: 2 for opening, 3 for locking or reading, 4 for
        // writing or unlocking.
        _exit(4);
      }
    }
    _exit(0);
  }
  for (pid_t child : children) {
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string contents = ReadFile(Host("COUNTER.DAT"));
  ASSERT_EQ(contents.size(), 4u);
  std::memcpy(&counter, contents.data(), 4);
  // Three processes with 200 rounds each must leave exactly 600; a smaller number means updates
  // were lost.
  EXPECT_EQ(counter, uint32_t(kProcesses * kRounds));
}

TEST_F(DosFileTest, PrinterGoesToItsTarget) {
  // Opens, writes and closes on each call, so printing twice to one device shows whether the
  // second job is appended or replaces the first.
  auto print = [](const char* device, const char* text) {
    DosHandle handle = -1;
    ASSERT_EQ(platform::PrinterOpen(device, &handle), platform::kDosOk) << device;
    uint32_t done = 0;
    EXPECT_EQ(platform::DosWrite(handle, text, uint32_t(std::strlen(text)), &done), platform::kDosOk);
    platform::DosClose(handle);
  };
  // Without --printer: files in the root of C, appended.
  platform::DosChangeDirectory("\\");
  // A device name is matched without regard to case and gets a file named after it with .TXT; the
  // colon in "LPT2:" is dropped. A name that is no device, such as REPORT.TXT, is used as it
  // stands.
  print("PRN", "one\r\n");
  print("prn", "two\r\n");
  print("LPT2:", "three\r\n");
  print("REPORT.TXT", "four\r\n");
  print("NUL", "gone\r\n");
  EXPECT_EQ(ReadFile(Host("PRN.TXT")), "one\r\ntwo\r\n");
  EXPECT_EQ(ReadFile(Host("LPT2.TXT")), "three\r\n");
  EXPECT_EQ(ReadFile(Host("REPORT.TXT")), "four\r\n");

  TempDir out;
  Configure({}, out.File("printer.txt"));
  print("LPT1", "to file\r\n");
  EXPECT_EQ(ReadFile(out.File("printer.txt")), "to file\r\n");

  // A target that starts with "|" is a command that receives the printed text on its standard
  // input.
  Configure({}, "|tr a-z A-Z > " + out.File("piped.txt"));
  print("PRN", "to pipe\r\n");
  EXPECT_EQ(ReadFile(out.File("piped.txt")), "TO PIPE\r\n");   // the command has ended at close
}

// What the installed critical-error handler was called with.
struct CriticalCall {
  int calls = 0;
  uint16_t code = 0;
  bool printer_write_fault = false;
};
// The handler gets no context argument, so it leaves its findings in this global. A test clears it
// before installing the handler.
CriticalCall critical_seen;
void RecordCriticalError(uint16_t code, bool printer_write_fault) {
  ++critical_seen.calls;
  critical_seen.code = code;
  critical_seen.printer_write_fault = printer_write_fault;
}

TEST_F(DosFileTest, APrinterCommandThatStopsReadingIsAPrinterFault) {
  // The command "true" ends at once without reading its input, so the pipe soon has no reader.
  Configure({}, "|true");
  critical_seen = {};
  platform::SetCriticalErrorHandler(RecordCriticalError);
  DosHandle handle = -1;
  ASSERT_EQ(platform::PrinterOpen("LPT1", &handle), platform::kDosOk);
  // Writes go into the pipe until the command has gone; then they fail.
  const std::string page(4096, 'x');
  platform::DosError result = platform::kDosOk;
  uint32_t done = 0;
  for (int i = 0; i < 1000 && result == platform::kDosOk; ++i) {
    result = platform::DosWrite(handle, page.data(), uint32_t(page.size()), &done);
  }
  EXPECT_EQ(result, platform::kDosFailOnCritical);
  // The loop stops at the first failed write, so one failure means one call of the handler.
  EXPECT_EQ(critical_seen.calls, 1);
  EXPECT_EQ(critical_seen.code, platform::kCriticalWriteFault);
  EXPECT_TRUE(critical_seen.printer_write_fault);

  // Without a handler the call fails all the same.
  platform::SetCriticalErrorHandler(nullptr);
  EXPECT_EQ(platform::DosWrite(handle, page.data(), uint32_t(page.size()), &done), platform::kDosFailOnCritical);
  // The count stays at 1, which shows that the removed handler was not called again.
  EXPECT_EQ(critical_seen.calls, 1);
  platform::DosClose(handle);
}

TEST(CriticalErrorText, NamesEachDosCodeAndNothingPastThem) {
  EXPECT_STREQ(platform::CriticalErrorText(platform::kCriticalWriteProtect), "Write protect error");
  EXPECT_STREQ(platform::CriticalErrorText(platform::kCriticalWriteFault), "Write fault");
  EXPECT_STREQ(platform::CriticalErrorText(platform::kCriticalGeneralFailure), "General Failure");
  // A code without a text gives null, so a caller has to check before printing it.
  EXPECT_EQ(platform::CriticalErrorText(13), nullptr);
}

TEST_F(DosFileTest, RunCommandInTheDosCurrentDirectory) {
  MakeDir("work");
  platform::DosChangeDirectory("WORK");
  int status = -1;
  // A true result means that the command could be run; its own exit code, here 3, comes back
  // separately in status. The relative out.txt lands in the host folder behind the DOS current
  // directory.
  ASSERT_TRUE(platform::RunCommand("echo made > out.txt; exit 3", &status));
  EXPECT_EQ(status, 3);
  EXPECT_EQ(ReadFile(Host("work/out.txt")), "made\n");

  // COMSPEC names the interpreter. One that cannot be started makes the call return false, unlike
  // a command that runs and fails.
  setenv("COMSPEC", "/no/such/interpreter", 1);
  EXPECT_FALSE(platform::RunCommand("true", &status));
  setenv("COMSPEC", "/bin/bash", 1);
  // The [[ ]] test is bash syntax that a plain POSIX shell need not know, so status 0 points to
  // the interpreter named in COMSPEC.
  EXPECT_TRUE(platform::RunCommand("[[ -n x ]]", &status));
  EXPECT_EQ(status, 0);
  unsetenv("COMSPEC");
}

TEST_F(DosFileTest, CountrySettingsTakeTheOptions) {
  platform::HostOptions options;
  options.drives.push_back({'C', drive_c.path()});
  options.date_format = 3;
  options.date_sep = '.';
  options.time_sep = 'h';
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error));
  platform::CountryInfo info = platform::GetCountryInfo();
  // The option counts from 1 and CountryInfo from 0, so option 3 comes back as 2, year first.
  EXPECT_EQ(info.date_format, 2);
  EXPECT_EQ(info.date_separator, '.');
  EXPECT_EQ(info.time_separator, 'h');
}

TEST(DosCountry, OrderAndSeparatorsFromTheLocaleFormats) {
  struct Case {
    const char* date;
    const char* time;
    // 0 is month first, 1 day first, 2 year first.
    int format;
    char date_separator, time_separator;
  };
  // Short forms count as what they stand for: %F is %Y-%m-%d and %D is %m/%d/%y. A month given by
  // name (%b) still counts as the month. A separator has to fit in one char, so the formats with
  // three-byte UTF-8 characters fall back to '/' and ':', as do empty formats.
  const Case cases[] = {
      {"%m/%d/%y", "%H:%M:%S", 0, '/', ':'},
      {"%d.%m.%Y", "%H:%M:%S", 1, '.', ':'},
      {"%d/%m/%Y", "%T", 1, '/', ':'},
      {"%Y-%m-%d", "%H.%M.%S", 2, '-', '.'},
      {"%F", "%r", 2, '-', ':'},
      {"%D", "%I:%M:%S %p", 0, '/', ':'},
      {"%e-%b-%Y", "%H:%M", 1, '-', ':'},
      {"%Ey\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H\xe6\x99\x82%M", 2, '/', ':'},
      {"", "", 0, '/', ':'},
  };
  for (const Case& c : cases) {
    platform::CountryInfo info = platform::dos_internal::CountryFromFormats(c.date, c.time);
    EXPECT_EQ(info.date_format, c.format) << c.date;
    EXPECT_EQ(info.date_separator, c.date_separator) << c.date;
    EXPECT_EQ(info.time_separator, c.time_separator) << c.time;
  }
}

TEST_F(DosFileTest, CountrySettingsOfThePlainLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because the setenv below may invalidate the text that getenv returned. Afterwards the
  // old pointer serves only to tell whether the variable was set.
  std::string previous = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  platform::CountryInfo info = platform::GetCountryInfo();   // "%m/%d/%y", "%H:%M:%S"
  // Restored before the checks. A variable that was unset is removed again, since setting it to an
  // empty string would not be the same state.
  if (saved) setenv("LC_ALL", previous.c_str(), 1); else unsetenv("LC_ALL");
  EXPECT_EQ(info.date_format, 0);
  EXPECT_EQ(info.date_separator, '/');
  EXPECT_EQ(info.time_separator, ':');
}

}  // namespace
}  // namespace kelm::test
