// Directory search: DOS wildcard matching, 8.3 names, the search attribute,
// "." and "..", the date and time words, and whether a name exists.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

TEST(DosWildcard, MatchesLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Pattern and name compare as eight plus three positions, padded with blanks, and "*" fills the
  // rest of its part with "?". In "CU?T" against "CUT" the "?" takes the T, and the pattern's T
  // then meets a blank and fails. "?.*" fails on "AB.TXT" because its second position is blank
  // where the name has B.
  const Case cases[] = {
      {"*.*", "CUST.DBF", true},
      {"*.*", "README", true},
      {"*.DBF", "cust.dbf", true},
      {"*.DBF", "CUST.NDX", false},
      {"*.DBF", "CUST", false},
      {"*", "README", true},
      {"*", "CUST.DBF", false},          // "*" leaves the extension blank
      {"C*.D?F", "CUST.DBF", true},
      {"C*.DB?", "CUST.DB", true},        // "?" also matches the blank past the end
      {"CU?T.DBF", "CUT.DBF", false},
      {"CU?T.DBF", "CUST.DBF", true},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"?.*", "AB.TXT", false},
      {"CUSTOMERS.DBF", "CUSTOMER.DBF", true},   // past eight characters nothing counts
      {"*X.DBF", "ANY.DBF", true},               // nor after "*"
      {"CUST.DBF", "CUST.DBF", true},
      {"CUST.DBF", "CUST.DB", false},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.DBF", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(DosWildcard, ShortNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // A valid name has one to eight characters, then optionally one dot with one to three more.
  // Spaces, "+" and bytes outside ASCII are refused; lower case is accepted.
  const Case cases[] = {
      {"CUST.DBF", true}, {"cust.dbf", true}, {"README", true}, {"A", true},
      {"ABCDEFGH.IJK", true}, {"ABCDEFGHI.TXT", false}, {"A.TEXT", false}, {".profile", false},
      {"A.B.C", false}, {"A.", false}, {"MY FILE", false}, {"A+B.TXT", false},
      {"caf\xc3\xa9.txt", false}, {"$~1#.@_!", true},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DosIsShortName(c.name), c.valid) << c.name;
}

class DosFindTest : public DosDrives {
 protected:
  // Runs a search to its end and returns the names. An empty list can mean no match or a refused
  // search, so the result of the first call is handed out through first.
  std::vector<std::string> Find(const char* pattern, uint16_t attributes, platform::DosError* first = nullptr) {
    std::vector<std::string> names;
    platform::DosFindData data;
    platform::DosError result = platform::DosFindFirst(pattern, attributes, &data);
    if (first) *first = result;
    while (result == platform::kDosOk) {
      names.push_back(data.name);
      result = platform::DosFindNext(&data);
    }
    // Once a search fails or runs out, no state is left and no DosFindClose is needed.
    EXPECT_EQ(data.state, nullptr);
    return names;
  }
};

TEST_F(DosFindTest, ListsMatchingEntriesInNameOrder) {
  MakeDir("Data");
  MakeFile("Data/cust.dbf");
  MakeFile("Data/ORDERS.DBF", "12345");
  MakeFile("Data/orders.ndx");
  MakeFile("Data/customers-2024.dbf");   // no DOS name: not listed
  MakeDir("Data/old");
  using V = std::vector<std::string>;
  // Names come back in upper case and sorted, however the host spells them. With attribute 0 the
  // folder OLD is left out.
  EXPECT_EQ(Find("C:\\DATA\\*.DBF", 0), (V{"CUST.DBF", "ORDERS.DBF"}));
  EXPECT_EQ(Find("C:\\DATA\\*.*", 0), (V{"CUST.DBF", "ORDERS.DBF", "ORDERS.NDX"}));
  // Attribute 16 adds folders to the files and does not limit the list to folders. Forward slashes
  // and lower case work in the pattern too.
  EXPECT_EQ(Find("c:/data/*.*", 16), (V{".", "..", "CUST.DBF", "OLD", "ORDERS.DBF", "ORDERS.NDX"}));
  EXPECT_EQ(Find("C:\\*.*", 16), (V{"DATA"}));   // no "." and ".." in a root

  platform::DosChangeDirectory("DATA");
  EXPECT_EQ(Find("ORDERS.*", 0), (V{"ORDERS.DBF", "ORDERS.NDX"}));
  // A drive letter without a backslash means the current directory of that drive, here DATA.
  EXPECT_EQ(Find("C:O*.*", 16), (V{"OLD", "ORDERS.DBF", "ORDERS.NDX"}));

  platform::DosError error = platform::kDosOk;
  EXPECT_EQ(Find("*.XYZ", 0, &error), V{});
  // A pattern without a match in an existing folder gives "no more files", not "file not found".
  EXPECT_EQ(error, platform::kDosNoMoreFiles);
  Find("C:\\NONE\\*.*", 0, &error);
  EXPECT_EQ(error, platform::kDosPathNotFound);
  Find("Q:\\*.*", 0, &error);
  EXPECT_EQ(error, platform::kDosInvalidDrive);
}

TEST_F(DosFindTest, HostNamesThatDifferInCaseGiveOneEntry) {
  MakeFile("Cust.dbf", "lower");
  MakeFile("CUST.DBF", "upper!");
  MakeFile("cust.dbf", "x");
  platform::DosFindData data;
  ASSERT_EQ(platform::DosFindFirst("*.*", 0, &data), platform::kDosOk);
  EXPECT_STREQ(data.name, "CUST.DBF");
  // The three files have 5, 6 and 1 bytes, so the size tells which was chosen: the one whose host
  // name is already in upper case.
  EXPECT_EQ(data.size, 6u);   // the file that the name opens
  EXPECT_EQ(platform::DosFindNext(&data), platform::kDosNoMoreFiles);
}

TEST_F(DosFindTest, EntriesCarrySizeAttributesAndStamp) {
  MakeFile("report.txt", "twelve bytes");
  chmod(Host("report.txt").c_str(), 0444);
  SetLocalFileTime(Host("report.txt"), 2024, 3, 15, 13, 45, 31);

  platform::DosFindData data;
  ASSERT_EQ(platform::DosFindFirst("REPORT.TXT", 0, &data), platform::kDosOk);
  EXPECT_STREQ(data.name, "REPORT.TXT");
  EXPECT_EQ(data.size, 12u);
  EXPECT_EQ(data.attributes, 33);
  // The date word holds the years since 1980 from bit 9 up, the month from bit 5 and the day
  // below: 44, 3 and 15 give 22639.
  EXPECT_EQ(data.date, ((2024 - 1980) << 9) | (3 << 5) | 15);
  // Seconds are stored in steps of two, so 31 becomes 15 and the odd second is lost.
  EXPECT_EQ(data.time, (13 << 11) | (45 << 5) | 15);
  // This search was not run to its end, so its state has to be released here.
  platform::DosFindClose(&data);
  EXPECT_EQ(data.state, nullptr);

  // Stamps before 1980 are shown as the first day DOS knows.
  struct utimbuf old_times = {0, 0};
  // Time 0 is the start of 1970, which would need a negative year in the date word. It becomes 1
  // January 1980 at midnight instead.
  utime(Host("report.txt").c_str(), &old_times);
  ASSERT_EQ(platform::DosFindFirst("REPORT.TXT", 0, &data), platform::kDosOk);
  EXPECT_EQ(data.date, (1 << 5) | 1);
  EXPECT_EQ(data.time, 0);
  platform::DosFindClose(&data);
}

// A name exists when its attributes can be read: on a mapped drive only.
TEST(DosFileExists, AsksForTheAttributes) {
  TempDir drive_c;
  WriteFile(drive_c.File("REPORT.TXT"), "x");
  platform::HostOptions options;
  options.drives.push_back({'C', drive_c.path()});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  EXPECT_TRUE(platform::DosFileExists("C:\\report.txt"));
  // Without a drive letter the path is taken on the current drive, which is C here.
  EXPECT_TRUE(platform::DosFileExists("\\REPORT.TXT"));
  EXPECT_FALSE(platform::DosFileExists("C:\\missing.txt"));
  EXPECT_FALSE(platform::DosFileExists("Q:\\REPORT.TXT")) << "an unmapped drive";
  // The drive table outlives this test, so it is emptied again; otherwise C would still point at
  // this test's temporary folder.
  platform::ConfigureDos(platform::HostOptions{}, &error);
}


}  // namespace
}  // namespace kelm::test
