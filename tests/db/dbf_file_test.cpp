// Data files: the bytes of created files, the checks at open, record
// reads and writes, packing, range removal and the date written at close.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/db_internal.h"
#include "db/ndx.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

using DbfFileTest = DbTest;

// A descriptor as the file holds it.
std::string Descriptor(const char* name, char type, uint16_t width, uint8_t decimals) {
  // The name is copied without its terminator; the zero bytes behind it are the padding. A C field
  // spreads its width over bytes 16 and 17, low byte first, so 300 becomes 2C 01; other types keep
  // the width in byte 16 and the decimals in byte 17.
  std::string d(32, '\0');
  std::memcpy(&d[0], name, std::strlen(name));
  d[11] = type;
  d[16] = char(width & 0xFF);
  d[17] = type == 'C' ? char(width >> 8) : char(decimals);
  return d;
}

// The year byte counts from 1900, so the default date 126, 12, 22 is the day the fixture sets. The
// header length covers this block, one 32-byte descriptor for each field and the 0D end byte: 4
// fields give 32 * 5 + 1 = 161.
std::string Header(uint8_t version, int fields, uint32_t count, uint16_t record_length,
                   uint8_t year = 126, uint8_t month = 12, uint8_t day = 22) {
  std::string h(32, '\0');
  h[0] = char(version);
  h[1] = char(year);
  h[2] = char(month);
  h[3] = char(day);
  for (int i = 0; i < 4; ++i) h[4 + i] = char(count >> (8 * i));
  uint16_t header_length = uint16_t(32 * (fields + 1) + 1);
  h[8] = char(header_length & 0xFF);
  h[9] = char(header_length >> 8);
  h[10] = char(record_length & 0xFF);
  h[11] = char(record_length >> 8);
  return h;
}

// The record length of 28 is the delete flag plus 10 + 8 + 8 + 1. Comparing the whole file also
// checks that names and the type l are stored in capitals, and that 1A follows the header at once
// while there are no records.
TEST_F(DbfFileTest, CreatesTheExactBytes) {
  std::vector<db::FieldSpec> fields = {Spec("name", 'C', 10), Spec("amount", 'N', 8, 2),
                                       Spec("born", 'D', 8), Spec("ok", 'l', 1)};
  ASSERT_EQ(db::DbfCreate("c:\\people", 4, fields.data(), false), 0);
  std::string expected = Header(0x03, 4, 0, 28) + Descriptor("NAME", 'C', 10, 0) +
                         Descriptor("AMOUNT", 'N', 8, 2) + Descriptor("BORN", 'D', 8, 0) +
                         Descriptor("OK", 'L', 1, 0) + "\x0D\x1A";
  EXPECT_EQ(Bytes("PEOPLE.DBF"), expected);
  EXPECT_EQ(db::CurrentArea(), -1);   // created, not opened
}

TEST_F(DbfFileTest, CreatingWithoutFieldsWrites34Bytes) {
  // With no fields a record is the flag alone, length 1, and the file is 32 header bytes plus 0D
  // and 1A.
  ASSERT_EQ(db::DbfCreate("empty", 0, nullptr, false), 0);
  EXPECT_EQ(Bytes("EMPTY.DBF"), Header(0x03, 0, 0, 1) + "\x0D\x1A");
  ASSERT_GE(db::DbfOpen("empty"), 0);
  EXPECT_EQ(db::DbfFieldCount(), 0);
  EXPECT_EQ(db::DbfRecCount(), 0);
}

// A name ends at the first character it may not hold, and an unknown type becomes C. Decimals are
// held to the width less 2, so an N field of 25 and 30 becomes 19 and 17; L, D and M get the fixed
// widths 1, 8 and 10. A memo field also turns the version byte into 83 hex.
TEST_F(DbfFileTest, NormalisesFieldSpecs) {
  struct Case {
    db::FieldSpec spec;
    std::string descriptor;
    uint16_t record_length;
    uint8_t version;
  };
  const Case cases[] = {
      {Spec("first name", 'c', 5), Descriptor("FIRST", 'C', 5, 0), 6, 0x03},
      {Spec("x-y", 'q', 3), Descriptor("X", 'C', 3, 0), 4, 0x03},
      {Spec("amt", 'N', 25, 30), Descriptor("AMT", 'N', 19, 17), 20, 0x03},
      {Spec("n2", 'F', 2, 5), Descriptor("N2", 'F', 2, 0), 3, 0x03},
      {Spec("n0", 'N', 0, 0), Descriptor("N0", 'N', 1, 0), 2, 0x03},
      {Spec("big", 'C', 300), Descriptor("BIG", 'C', 300, 0), 301, 0x03},
      {Spec("neg", 'C', -5), Descriptor("NEG", 'C', 1, 0), 2, 0x03},
      {Spec("memo", 'm', 4), Descriptor("MEMO", 'M', 10, 0), 11, 0x83},
      {Spec("flag", 'L', 7), Descriptor("FLAG", 'L', 1, 0), 2, 0x03},
      {Spec("day", 'd', 3), Descriptor("DAY", 'D', 8, 0), 9, 0x03},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db::DbfCreate("onefield", 1, &c.spec, false), 0);
    std::string bytes = Bytes("ONEFIELD.DBF");
    ASSERT_EQ(bytes.size(), 66u);
    EXPECT_EQ(bytes.substr(32, 32), c.descriptor) << c.spec.name;
    EXPECT_EQ(Le16(bytes, 10), c.record_length) << c.spec.name;
    EXPECT_EQ(uint8_t(bytes[0]), c.version) << c.spec.name;
  }
}

// 1022 fields give a header length of 32 * 1023 + 1 = 32737, which still fits a signed 16-bit
// number; one more would give 32769, which does not. The refusal leaves no file behind, and its
// message shows the name as the caller wrote it.
TEST_F(DbfFileTest, FieldCountLimit) {
  std::vector<db::FieldSpec> fields(1023, Spec("f", 'C', 1));
  EXPECT_EQ(db::DbfCreate("wide", 1022, fields.data(), false), 0);
  EXPECT_EQ(Bytes("WIDE.DBF").size(), 32u * 1022 + 34);
  EXPECT_EQ(db::DbfCreate("wider", 1023, fields.data(), false), -1);
  EXPECT_EQ(db::LastDbError, 700);
  EXPECT_EQ(LastMessage(), "Error creating file Too Many Fields wider");
  EXPECT_FALSE(FileExists(Host("WIDER.DBF")));
}

TEST_F(DbfFileTest, RefusesARecordThatCouldNotBeOpened) {
  std::vector<db::FieldSpec> fields = {Spec("a", 'C', 20000), Spec("b", 'C', 20000)};
  EXPECT_EQ(db::DbfCreate("huge", 2, fields.data(), false), -1);
  EXPECT_EQ(db::LastDbError, 707);
  EXPECT_FALSE(FileExists(Host("HUGE.DBF")));
}

TEST_F(DbfFileTest, SafetyRefusesExistingAndOpenFiles) {
  db::FieldSpec field = Spec("a", 'C', 1);
  ASSERT_EQ(db::DbfCreate("safe", 1, &field, true), 0);
  // The file is closed here, so its existence on the drive is enough for a refusal. The next
  // refusal is for the same file while an area holds it, and that area must stay open.
  EXPECT_EQ(db::DbfCreate("safe", 1, &field, true), -1);
  EXPECT_EQ(db::LastDbError, 700);
  int16_t area = db::DbfOpen("safe");
  ASSERT_GE(area, 0);
  EXPECT_EQ(db::DbfCreate("SAFE.DBF", 1, &field, true), -1);
  EXPECT_TRUE(db::AreaIsOpen(area));
  // Without safety the open file is closed and replaced.
  db::FieldSpec other = Spec("b", 'N', 4);
  EXPECT_EQ(db::DbfCreate("safe", 1, &other, false), 0);
  EXPECT_FALSE(db::AreaIsOpen(area));
  EXPECT_EQ(Bytes("SAFE.DBF").substr(32, 1), "B");
}

TEST_F(DbfFileTest, BadFilesAreRefusedAndLeaveNothingOpen) {
  const std::string good = Header(0x03, 1, 0, 5) + Descriptor("A", 'C', 4, 0) + "\x0D\x1A";
  std::string negative_length = good;
  // The length 65 is stored as 41 00; this makes it FF41, which is -191 as a signed 16-bit number.
  negative_length[9] = char(0xFF);
  std::string beyond = good;
  beyond[9] = 0x10;   // header length 4096 + 65
  std::string no_end = good;
  // Byte 64 is where 0D must stand, after the header block and one descriptor.
  no_end[64] = 'X';
  std::string negative_count = good;
  negative_count[7] = char(0x80);
  const std::string too_long = Header(0x03, 2, 0, 40001) + Descriptor("A", 'C', 20000, 0) +
                               Descriptor("B", 'C', 20000, 0) + "\x0D\x1A";
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t error;
  };
  const Case cases[] = {
      {"empty file", "", 705},
      {"truncated header", good.substr(0, 7), 705},
      {"truncated descriptors", good.substr(0, 40), 705},
      {"negative header length", negative_length, 705},
      {"header length beyond the file", beyond, 705},
      {"no end of descriptors", no_end, 705},
      {"negative count", negative_count, 705},
      {"record length too large", too_long, 707},
  };
  for (const Case& c : cases) {
    WriteFile(Host("BAD.DBF"), c.bytes);
    // Cleared on each round because the last code stays set; a refusal that sets no code could
    // otherwise pass on the one from the case before.
    db::LastDbError = 0;
    EXPECT_EQ(db::DbfOpen("c:\\bad"), -1) << c.what;
    EXPECT_EQ(db::LastDbError, c.error) << c.what;
    EXPECT_EQ(db::CurrentArea(), -1) << c.what;
    EXPECT_EQ(Bytes("BAD.DBF"), c.bytes) << c.what;
  }
  EXPECT_EQ(ShownMessages()[0], "Error: File is not a database: C:\\BAD.DBF");
  WriteFile(Host("BAD.DBF"), good);
  EXPECT_GE(db::DbfOpen("bad"), 0);
}

TEST_F(DbfFileTest, MissingFileGives701) {
  EXPECT_EQ(db::DbfOpen("nothere"), -1);
  EXPECT_EQ(LastMessage(), "Error opening file NOTHERE.DBF");
}

TEST_F(DbfFileTest, StoredRecordLengthIsNotRead) {
  // Two records of 5 bytes (flag and A C4); bytes 10-11 say otherwise.
  const std::string records = " abcd efgh\x1A";
  // The engine works the length out from the descriptors: the flag plus 4 is 5. The wrong value
  // must stay in the file through an append and a close, so neither may rewrite bytes 10 and 11
  // from the engine's own figure.
  for (uint16_t stored : {0, 99, 4, 6}) {
    SCOPED_TRACE(stored);
    std::string file = Header(0x03, 1, 2, stored) + Descriptor("A", 'C', 4, 0) + "\x0D" + records;
    WriteFile(Host("OTHER.DBF"), file);
    ASSERT_GE(db::DbfOpen("other"), 0);
    EXPECT_EQ(db::DbfRecordLength(), 5);
    EXPECT_EQ(db::DbfRecCount(), 2);
    ASSERT_EQ(db::DbfGo(2), 0);
    EXPECT_EQ(Record(), " efgh");
    Append({"ijkl"});
    ASSERT_EQ(db::DbfClose(), 0);
    std::string after = Bytes("OTHER.DBF");
    EXPECT_EQ(Le16(after, 10), stored);
    EXPECT_EQ(after.substr(65), " abcd efgh ijkl\x1A");
  }
}

TEST_F(DbfFileTest, OpeningKeepsTheRecordsTheFileHolds) {
  CreateAndOpen("stale", {Spec("a", 'C', 3)});
  for (const char* v : {"r1", "r2", "r3", "r4"}) Append({v});
  EXPECT_EQ(db::DbfClose(), 0);
  const std::string four = Bytes("STALE.DBF");
  struct Case {
    uint32_t header_count;
    std::string tail;   // bytes after the four records in place of the end byte
  } cases[] = {
      {2, "\x1A"}, {3, ""}, {6, "\x1A"}, {134217722, "\x1A"},
      {4, " r5"},   // a record cut short by a crash: left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_count);
    // The end byte is cut off and the tail put in its place. Records of 4 bytes start at 65, so
    // the file size yields 4 whole ones whether the header says 2, 3 or 6; the 3 bytes of the last
    // tail are too short for a fifth.
    std::string bytes = four.substr(0, four.size() - 1) + c.tail;
    for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = char(c.header_count >> (8 * i));
    WriteFile(Host("STALE.DBF"), bytes);
    ASSERT_GE(db::DbfOpen("stale"), 0);
    EXPECT_EQ(db::DbfRecCount(), 4);
    ASSERT_EQ(db::DbfGo(4), 0);
    EXPECT_EQ(Record(), " r4 ");
    ASSERT_EQ(db::DbfClose(), 0);
    std::string after = Bytes("STALE.DBF");
    // Only the count is corrected, to the records held.
    EXPECT_EQ(Le32(after, 4), 4u);
    // From byte 8 on nothing may change: a missing end byte is not added and a cut record is not
    // removed.
    EXPECT_EQ(after.substr(8), bytes.substr(8));
  }
}

TEST_F(DbfFileTest, ReadOnlyFileIsReadAndRefusesWrites) {
  CreateAndOpen("fixed", {Spec("a", 'C', 3)});
  for (const char* v : {"r1", "r2"}) Append({v});
  EXPECT_EQ(db::DbfClose(), 0);
  std::string bytes = Bytes("FIXED.DBF");
  bytes[4] = 5;   // a count to correct, which a read-only file keeps
  WriteFile(Host("FIXED.DBF"), bytes);
  ASSERT_EQ(chmod(Host("FIXED.DBF").c_str(), 0444), 0);
  ASSERT_GE(db::DbfOpen("fixed"), 0);
  EXPECT_EQ(db::DbfRecCount(), 2);
  ASSERT_EQ(db::DbfGo(2), 0);
  EXPECT_EQ(Record(), " r2 ");
  db::LastDbError = 0;
  // Putting a value changes only the record buffer, so it succeeds; the refusal comes when
  // DbfWrite takes the buffer to the file.
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("a"), "xx"), 0);
  EXPECT_EQ(db::DbfWrite(2), -1);
  EXPECT_EQ(db::LastDbError, 703);
  EXPECT_EQ(db::DbfWrite(0), -1);
  EXPECT_EQ(db::DbfDelete(1), -1);
  EXPECT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(Bytes("FIXED.DBF"), bytes);
}

// Six folder names of 8 and five backslashes are 53 characters; a backslash, ABCDE and .DBF bring
// that to 63. CompleteFileName lets longer names through, so the limit tested here belongs to
// creating and opening.
TEST_F(DbfFileTest, CreateAndOpenShareTheNameLimit) {
  // 8.3 folders make completed names of 63 and 64 characters.
  const std::string folders = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH";
  std::string host = drive_c.path();
  for (int i = 0; i < 6; ++i) {
    host += "/ABCDEFGH";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
  }
  db::FieldSpec field = Spec("a", 'C', 2);
  const std::string longest = folders + "\\ABCDE";   // 63 with .DBF
  ASSERT_EQ(db::DbfCreate(longest.c_str(), 1, &field, false), 0);
  ASSERT_GE(db::DbfOpen(longest.c_str()), 0);
  EXPECT_EQ(db::DbfClose(), 0);
  const std::string too_long = folders + "\\ABCDEF";   // 64
  db::LastDbError = 0;
  EXPECT_EQ(db::DbfCreate(too_long.c_str(), 1, &field, false), -1);
  EXPECT_EQ(db::LastDbError, 700);
  EXPECT_FALSE(FileExists(host + "/ABCDEF.DBF"));
  // Nor is a file of that name opened that another program made.
  WriteFile(host + "/ABCDEF.DBF", ReadFile(host + "/ABCDE.DBF"));
  db::LastDbError = 0;
  // The file is a copy of one that opened, so only its name can be the cause of the refusal.
  EXPECT_EQ(db::DbfOpen(too_long.c_str()), -1);
  EXPECT_EQ(db::LastDbError, 701);
}

TEST_F(DbfFileTest, OpeningAsIsLeavesTheLengthAlone) {
  CreateAndOpen("asis", {Spec("a", 'C', 3)});
  for (const char* v : {"r1", "r2"}) Append({v});
  EXPECT_EQ(db::DbfClose(), 0);
  std::string bytes = Bytes("ASIS.DBF");
  // Byte 7 is the highest of the count, so 2 becomes 02000002 hex. DbfOpen would correct this to
  // the 2 records held; DbfOpenAsIs also answers 2 but must leave the bytes in the file as they
  // are.
  bytes[7] = 0x02;   // the header claims 33,554,434 records
  WriteFile(Host("ASIS.DBF"), bytes);
  ASSERT_GE(db::DbfOpenAsIs("asis"), 0);
  EXPECT_EQ(db::DbfRecCount(), 2);
  EXPECT_EQ(db::DbfGo(2), 0);
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(Bytes("ASIS.DBF"), bytes);
}

TEST_F(DbfFileTest, AppendWriteAndRead) {
  CreateAndOpen("rec", {Spec("name", 'C', 4), Spec("n", 'N', 3)});
  Append({"ann", "7"});
  std::string one = Bytes("REC.DBF");
  // Two fields end the header at 32 * 3 + 1 = 97; then come one record of 1 + 4 + 3 bytes and the
  // end byte.
  EXPECT_EQ(one.size(), 97u + 8 + 1);
  EXPECT_EQ(one.substr(97), " ann   7\x1A");
  EXPECT_EQ(Le32(one, 4), 1u);
  Append({"bob", "12"});
  EXPECT_EQ(db::DbfRecNo(), 2);
  EXPECT_EQ(Le32(Bytes("REC.DBF"), 4), 2u);

  // Reading out of range blanks the buffer and keeps the position.
  for (int32_t n : {0, 3, -1}) {
    // An answer of 1 means there is no such record, as opposed to -1 for a failure with an error;
    // DbfDelete answers the same way.
    EXPECT_EQ(db::DbfGo(n), 1);
    EXPECT_EQ(Record(), std::string(8, ' '));
    EXPECT_EQ(db::DbfRecNo(), 2);
  }
  ASSERT_EQ(db::DbfGo(1), 0);
  EXPECT_EQ(Record(), " ann   7");
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("name"), "cy"), 0);
  // A record number rewrites in place, where 0 would append: the count stays 2 and bob is
  // untouched.
  ASSERT_EQ(db::DbfWrite(1), 0);
  std::string bytes = Bytes("REC.DBF");
  EXPECT_EQ(bytes.substr(97), " cy    7 bob  12\x1A");
  EXPECT_EQ(Le32(bytes, 4), 2u);
}

TEST_F(DbfFileTest, DeleteAndRecallMarkTheFlag) {
  CreateAndOpen("flags", {Spec("a", 'C', 1)});
  Append({"x"});
  EXPECT_EQ(db::DbfDelete(1), 0);
  // Byte 65 is the flag of record 1 in a file with one field. It is read while the area is still
  // open, so the mark must reach the file at once and not wait for the close.
  EXPECT_EQ(Bytes("FLAGS.DBF")[65], '*');
  EXPECT_EQ(db::DbfDeleted(), 1);
  EXPECT_EQ(db::DbfRecall(1), 0);
  EXPECT_EQ(Bytes("FLAGS.DBF")[65], ' ');
  EXPECT_EQ(db::DbfDeleted(), 0);
  EXPECT_EQ(db::DbfDelete(5), 1);
}

TEST_F(DbfFileTest, PackKeepsOnlyBlankFlags) {
  CreateAndOpen("pack", {Spec("a", 'C', 2)});
  for (const char* v : {"r1", "r2", "r3", "r4", "r5"}) Append({v});
  EXPECT_EQ(db::DbfDelete(2), 0);
  ASSERT_EQ(db::DbfGo(3), 0);
  db::DbfRecordBuffer()[0] = 'X';   // any flag but a blank is dropped
  EXPECT_EQ(db::DbfWrite(3), 0);
  ASSERT_EQ(db::DbfPack(), 0);
  std::string bytes = Bytes("PACK.DBF");
  EXPECT_EQ(bytes.substr(65), " r1 r4 r5\x1A");
  EXPECT_EQ(Le32(bytes, 4), 3u);
  // No record is current after packing, since the old numbers no longer fit: r4 is now record 2.
  EXPECT_EQ(db::DbfRecNo(), 0);
  EXPECT_EQ(db::DbfRecCount(), 3);
}

TEST_F(DbfFileTest, RangeRemoval) {
  struct Case {
    int32_t first, last;
    const char* left;
  };
  // The range is clipped to the records there are: 4 to 99 removes r4 and r5, and -3 to 1 removes
  // r1. A range that ends before it starts, such as 4 to 2, removes nothing.
  const Case cases[] = {
      {2, 3, " r1 r4 r5\x1A"}, {1, 5, "\x1A"},       {4, 99, " r1 r2 r3\x1A"},
      {-3, 1, " r2 r3 r4 r5\x1A"}, {4, 2, " r1 r2 r3 r4 r5\x1A"},
  };
  for (const Case& c : cases) {
    CreateAndOpen("range", {Spec("a", 'C', 2)});
    for (const char* v : {"r1", "r2", "r3", "r4", "r5"}) Append({v});
    ASSERT_EQ(db::DbfRemoveRange(c.first, c.last), 0);
    std::string bytes = Bytes("RANGE.DBF");
    EXPECT_EQ(bytes.substr(65), c.left) << c.first << ".." << c.last;
    // 65 header bytes and the end byte make 66; the rest must be whole records of 3 bytes, so r1,
    // r4 and r5 give 9 / 3 = 3.
    EXPECT_EQ(Le32(bytes, 4), (bytes.size() - 66) / 3);
    EXPECT_EQ(db::DbfClose(), 0);
  }
}

TEST_F(DbfFileTest, CloseWritesTheDateOnlyForwards) {
  CreateAndOpen("dated", {Spec("a", 'C', 1)});
  Append({"x"});
  platform::SetClockDate(2027, 1, 5);
  Append({"y"});
  EXPECT_EQ(Bytes("DATED.DBF").substr(1, 3), "\x7E\x0C\x16");   // not before the close
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(Bytes("DATED.DBF").substr(1, 3), "\x7F\x01\x05");

  // A stored date later than today stays.
  std::string bytes = Bytes("DATED.DBF");
  bytes[1] = char(130);
  WriteFile(Host("DATED.DBF"), bytes);
  ASSERT_GE(db::DbfOpen("dated"), 0);
  // The append gives the close a changed file, and the stored 130, the year 2030, must still win
  // over today's 127.
  Append({"z"});
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(uint8_t(Bytes("DATED.DBF")[1]), 130);
}

TEST_F(DbfFileTest, OpenTwiceGivesTheSameArea) {
  int16_t one = CreateAndOpen("one", {Spec("a", 'C', 1)});
  int16_t two = CreateAndOpen("two", {Spec("a", 'C', 1)});
  EXPECT_EQ(db::CurrentArea(), two);
  EXPECT_EQ(db::DbfOpen("one"), one);
  EXPECT_EQ(db::DbfOpen("C:\\ONE.DBF"), one);   // the same file by another name
  ASSERT_EQ(symlink("ONE.DBF", Host("LINK.DBF").c_str()), 0);
  EXPECT_EQ(db::DbfOpen("LINK"), one);           // or through a link inside the drive
  EXPECT_EQ(db::CurrentArea(), two);           // unchanged
  // Closing makes the newest remaining area current.
  int16_t three = CreateAndOpen("three", {Spec("a", 'C', 1)});
  // The area closed here is neither the newest nor the one that was current before; three follows
  // because it was opened last, and then two.
  db::SelectArea(one);
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(db::CurrentArea(), three);
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(db::CurrentArea(), two);
  ASSERT_EQ(db::DbfCloseAll(), 0);
  EXPECT_EQ(db::CurrentArea(), -1);
  EXPECT_EQ(db::DbfClose(), -1);
  EXPECT_EQ(db::LastDbError, 706);
}

// Count, position, buffer and length answer with a fixed value and no report, so a caller can use
// them to ask whether an area is there. DbfGo and DbfDeleted do report the error.
TEST_F(DbfFileTest, NoCurrentAreaAnswersQuietly) {
  EXPECT_EQ(db::DbfRecCount(), -1);
  EXPECT_EQ(db::DbfRecNo(), 0);
  EXPECT_EQ(db::DbfRecordBuffer(), nullptr);
  EXPECT_EQ(db::DbfRecordLength(), -1);
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_EQ(db::DbfGo(1), -1);
  EXPECT_EQ(db::DbfDeleted(), -1);
  EXPECT_EQ(LastMessage(), "Error: No open database");
}

// The lambdas capture nothing, so they convert to plain function pointers, and the casts give
// their results one type. Exactly one report is allowed, so an operation built on another must not
// report the same error twice.
TEST_F(DbfFileTest, EveryOperationOnTheAreaRefusesWithoutOne) {
  struct Case {
    const char* name;
    int (*run)();
  };
  const Case cases[] = {
      {"DbfClose", [] { return int(db::DbfClose()); }},
      {"DbfGo", [] { return int(db::DbfGo(1)); }},
      {"DbfWrite", [] { return int(db::DbfWrite(0)); }},
      {"DbfDeleted", [] { return int(db::DbfDeleted()); }},
      {"DbfPack", [] { return int(db::DbfPack()); }},
      {"DbfRemoveRange", [] { return int(db::DbfRemoveRange(1, 2)); }},
      {"DbfSetCount", [] { return int(db::DbfSetCount(3, 0)); }},
      {"DbfLock", [] { return int(db::DbfLock(1, false)); }},
      {"DbfUnlock", [] { return int(db::DbfUnlock(-1)); }},
      {"DbfTop", [] { return int(db::DbfTop()); }},
      {"DbfBottom", [] { return int(db::DbfBottom()); }},
      {"DbfSkip", [] { return int(db::DbfSkip(1)); }},
      {"DbfSeek", [] { return int(db::DbfSeek("A")); }},
      {"NdxOpen", [] { return int(db::NdxOpen("X")); }},
      {"NdxRebuild", [] { return int(db::NdxRebuild(-1)); }},
  };
  for (const Case& c : cases) {
    EngineReports() = {};
    EXPECT_EQ(c.run(), -1) << c.name;
    ASSERT_EQ(EngineReports().reports.size(), 1u) << c.name;
    EXPECT_EQ(EngineReports().reports[0].code, 706) << c.name;
  }
}


// A close at which the host reports writes it took but could not complete,
// as an NFS client does when the server's disk is full.
int FailingClose(int fd) {
  // The descriptor is closed for real, so none is left behind; only the answer is a failure.
  close(fd);
  errno = ENOSPC;
  return -1;
}

TEST_F(DbfFileTest, AWriteLostAtTheCloseIsReported) {
  for (bool index : {false, true}) {
    SCOPED_TRACE(index ? "the index" : "the data file");
    ASSERT_GE(CreateAndOpen("PEOPLE", {Spec("NAME", 'C', 8)}), 0);
    Append({"ANN"});
    const int16_t n = index ? db::NdxCreate("NAMES", "NAME", false, false) : -1;
    ASSERT_TRUE(!index || n >= 0);
    EngineReports() = {};
    platform::HostClose = FailingClose;
    const int16_t closed = index ? db::NdxClose(n) : db::DbfClose();
    // Put back before the checks and before DbfCloseAll, whose own closes would otherwise fail as
    // well.
    platform::HostClose = close;
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(db::LastDbError, index ? 710 : 704);
    const char* named = index ? "" : "PEOPLE.DBF";   // an index's close error names no file
    EXPECT_NE(LastMessage().find(named), std::string::npos) << LastMessage();
    ASSERT_EQ(db::DbfCloseAll(), 0);
  }
}

}  // namespace
}  // namespace kelm::test
