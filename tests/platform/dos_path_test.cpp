// DOS names mapped to host paths: case-insensitive lookup, new names, "..",
// absolute paths, unmapped drives and per-drive current directories.
#include <string>

#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosError;

// Turns DOS names into host paths on two fresh host folders, drive_c behind drive C and other
// behind drive D, and checks the error codes, current directories and drive table that go with
// them. SetUp lays out a small mixed-case tree on C and then maps the drives. The tests work
// through free functions whose current drive and directories outlive a call, so each step in a
// test builds on the ones before it. The base class's TearDown restores the default table, which
// keeps those changes from the next test.
class DosPathTest : public DosDrives {
 protected:
  // Replaces the base SetUp, which would map C alone. The mixed-case host names make both
  // upper-case and lower-case DOS names depend on the case-insensitive lookup.
  void SetUp() override {
    MakeDir("Data");
    MakeFile("Data/Cust.dbf");
    MakeDir("Data/Old");
    Configure({{'D', other.path()}});
  }
  TempDir other;
};

struct MappingCase {
  const char* dos_name;
  DosError error;
  // Null when the mapping must fail, which skips the comparison. An empty string is a real
  // expectation: the drive's root folder itself.
  const char* host;   // below drive C's folder
};

TEST_F(DosPathTest, MapsNamesBelowTheDriveRoot) {
  const MappingCase cases[] = {
      {"C:\\DATA\\CUST.DBF", platform::kDosOk, "/Data/Cust.dbf"},
      {"c:/data/cust.dbf", platform::kDosOk, "/Data/Cust.dbf"},
      {"\\Data\\OLD\\", platform::kDosOk, "/Data/Old"},
      {"DATA\\NEW.DBF", platform::kDosOk, "/Data/NEW.DBF"},          // new name as written
      {"C:DATA\\.\\CUST.DBF", platform::kDosOk, "/Data/Cust.dbf"},
      {"C:\\DATA\\..\\..\\..\\X.TXT", platform::kDosOk, "/X.TXT"},   // ".." stops at the root
      {"..\\..", platform::kDosOk, ""},
      {"C:\\..\\etc\\passwd", platform::kDosPathNotFound, nullptr},
      {"C:\\NOPE\\X.DBF", platform::kDosPathNotFound, nullptr},
      {"C:\\DATA\\CUST.DBF\\X", platform::kDosPathNotFound, nullptr},  // a file is no directory
      {"C:\\DATA\\*.DBF", platform::kDosPathNotFound, nullptr},      // no wildcards in new names
      {"C:\\A|B", platform::kDosPathNotFound, nullptr},
      {"", platform::kDosPathNotFound, nullptr},
      {"Q:\\X.DBF", platform::kDosInvalidDrive, nullptr},
      {"a:X.DBF", platform::kDosInvalidDrive, nullptr},
  };
  for (const MappingCase& c : cases) {
    std::string host;
    EXPECT_EQ(platform::MapDosPath(c.dos_name, &host), c.error) << c.dos_name;
    if (c.host != nullptr) {
      EXPECT_EQ(host, drive_c.path() + c.host) << c.dos_name;
    }
  }
}

TEST_F(DosPathTest, AnExactHostNameWinsOverOneThatDiffersInCase) {
  MakeFile("Data/CUST.DBF", "upper");
  std::string host;
  ASSERT_EQ(platform::MapDosPath("C:\\DATA\\CUST.DBF", &host), platform::kDosOk);
  EXPECT_EQ(host, Host("Data/CUST.DBF"));
  ASSERT_EQ(platform::MapDosPath("C:\\DATA\\Cust.dbf", &host), platform::kDosOk);
  EXPECT_EQ(host, Host("Data/Cust.dbf"));
}

// Two numberings meet here. DosGetCurrentDirectory takes 0 for the current drive and then counts
// from A as 1, so D is 4. DosGetCurrentDrive and DosSetCurrentDrive count from A as 0, so C is 2
// and D is 3.
TEST_F(DosPathTest, EveryDriveKeepsItsOwnCurrentDirectory) {
  mkdir((other.path() + "/Sub").c_str(), 0777);
  std::string dir;
  ASSERT_EQ(platform::DosGetCurrentDirectory(0, &dir), platform::kDosOk);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(platform::DosGetCurrentDrive(), 2);

  // Changing D's directory does not make D current, so drive 0 still answers for C.
  ASSERT_EQ(platform::DosChangeDirectory("data\\old"), platform::kDosOk);
  ASSERT_EQ(platform::DosChangeDirectory("D:\\SUB"), platform::kDosOk);
  platform::DosGetCurrentDirectory(0, &dir);
  EXPECT_EQ(dir, "DATA\\OLD");
  platform::DosGetCurrentDirectory(4, &dir);
  EXPECT_EQ(dir, "SUB");
  EXPECT_EQ(platform::DosGetCurrentDirectory(17, &dir), platform::kDosInvalidDrive);

  // From DATA\OLD the ".." leads to DATA. "D:NEW.TXT" has no backslash after the colon, so it
  // starts in D's SUB and not at its root.
  std::string host;
  platform::MapDosPath("..\\CUST.DBF", &host);
  EXPECT_EQ(host, Host("Data/Cust.dbf"));
  platform::MapDosPath("D:NEW.TXT", &host);
  EXPECT_EQ(host, other.path() + "/Sub/NEW.TXT");

  platform::DosSetCurrentDrive(3);
  EXPECT_EQ(platform::DosGetCurrentDrive(), 3);
  platform::DosSetCurrentDrive(16);   // unmapped: ignored
  EXPECT_EQ(platform::DosGetCurrentDrive(), 3);
  platform::MapDosPath("NEW.TXT", &host);
  EXPECT_EQ(host, other.path() + "/Sub/NEW.TXT");
}

// A failed change must also leave the current directory alone, hence the last check that C, number
// 3 here, is still at its root.
TEST_F(DosPathTest, ChangeDirectoryNeedsAnExistingDirectory) {
  EXPECT_EQ(platform::DosChangeDirectory("C:\\DATA\\CUST.DBF"), platform::kDosPathNotFound);
  EXPECT_EQ(platform::DosChangeDirectory("C:\\MISSING"), platform::kDosPathNotFound);
  EXPECT_EQ(platform::DosChangeDirectory("K:\\"), platform::kDosInvalidDrive);
  std::string dir;
  platform::DosGetCurrentDirectory(3, &dir);
  EXPECT_EQ(dir, "");
}

// These calls count drives from A as 0, so 26 is one past Z. An unmapped drive has an empty root.
TEST_F(DosPathTest, DriveTableFollowsTheOptions) {
  EXPECT_TRUE(platform::DosDriveMapped(2));
  EXPECT_TRUE(platform::DosDriveMapped(3));
  EXPECT_FALSE(platform::DosDriveMapped(0));
  EXPECT_FALSE(platform::DosDriveMapped(26));
  EXPECT_EQ(platform::DosMappedDriveCount(), 2);
  EXPECT_EQ(platform::DosFloppyDriveCount(), 0);
  EXPECT_EQ(platform::DosDriveRoot(3), other.path());
  EXPECT_EQ(platform::DosDriveRoot(5), "");

  // The floppy count reaches up to the highest mapped letter of A and B: B alone gives 2, A alone
  // gives 1. The drop to 1 also shows that a new configuration replaces the old table.
  Configure({{'B', other.path()}});
  EXPECT_EQ(platform::DosFloppyDriveCount(), 2);
  Configure({{'A', other.path()}});
  EXPECT_EQ(platform::DosFloppyDriveCount(), 1);

  platform::HostOptions bad;
  bad.drives.push_back({'E', drive_c.path() + "/no-such-folder"});
  std::string error;
  EXPECT_FALSE(platform::ConfigureDos(bad, &error));
  EXPECT_NE(error.find("E:"), std::string::npos) << error;
}

// Drive 0 is the current one and 1 is A, which is unmapped. The sizes depend on the host's disk,
// so the test checks just their relation.
TEST_F(DosPathTest, DiskSpaceOfMappedDrivesOnly) {
  uint64_t free_bytes = 0, total_bytes = 0;
  ASSERT_EQ(platform::DosDiskSpace(0, &free_bytes, &total_bytes), platform::kDosOk);
  EXPECT_GT(total_bytes, 0u);
  EXPECT_LE(free_bytes, total_bytes);
  EXPECT_EQ(platform::DosDiskSpace(1, &free_bytes, &total_bytes), platform::kDosInvalidDrive);
}

}  // namespace
}  // namespace kelm::test
