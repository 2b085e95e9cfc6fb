// kelmdb info, export, import, codepage, reindex, pack and check --all,
// driven as a user runs them, on files made by the engine or the peer data set.
#include <unistd.h>

#include <string>
#include <vector>

#include "db/ndx_fixture.h"
#include "support/peer_data.h"

namespace kelm::test {
namespace {

// Runs kelmdb commands as child processes inside a temporary drive folder and compares exit
// status, both output streams and the resulting file bytes with exact expectations. Tables are
// made through the engine, or as a generated peer table, and engine files are closed before the
// program opens them. Imports and rebuilds are then confirmed by running kelmdb's own check or by
// reading the files' bytes. Where Python is installed, its modules serve as independent readers,
// and without them only those comparisons are skipped.
constexpr const char* kPython = "/usr/bin/python3";
// Must match the layout PeerDataFile writes, because the round trip compares the field descriptors
// byte for byte. The widths 20, 15, 12, 8 and 1 plus the deletion flag make records of 57 bytes.
constexpr const char* kPeerFields = "NAME:C:20,CITY:C:15,AMOUNT:N:12:2,BORN:D,ACTIVE:L";
const std::string kPeers = std::string(KELM_SOURCE_DIR) + "/tests/peers";

// The access test comes first, so no process is started when the interpreter is absent. A module
// counts as present only if importing it succeeds.
bool PythonHas(const std::string& module) {
  return access(kPython, X_OK) == 0 && RunProgram({kPython, "-c", "import " + module}).status == 0;
}

class KelmdbToolTest : public NdxTest {
 protected:
  // Runs in the drive's folder, so tests pass bare file names and messages show them the same way.
  // The arguments are taken by value because the program's path is put in front.
  ProcessResult Kelmdb(std::vector<std::string> args) {
    args.insert(args.begin(), KELMDB_BIN);
    return RunProgram(args, drive_c.path());
  }
  // PEOPLE.DBF with NAME C8, AMOUNT N10.2, BORN D: the records given, then
  // those whose numbers are in `deleted` marked deleted; closed afterwards.
  void MakeSmall(const std::vector<std::vector<std::string>>& records, std::vector<int32_t> deleted = {}) {
    area = CreateAndOpen("PEOPLE", {Spec("NAME", 'C', 8), Spec("AMOUNT", 'N', 10, 2), Spec("BORN", 'D', 8)});
    for (const auto& values : records) Append(values);
    for (int32_t n : deleted) ASSERT_EQ(db::DbfDelete(n), 0);
    EXPECT_EQ(db::DbfCloseAll(), 0);
  }
  void WritePeers(const std::string& name, int32_t count) { WriteFile(Host(name), PeerDataFile(count)); }
  // Starts at the header length stored in bytes 8 and 9, so comparisons ignore header differences
  // such as the update date or the code page mark.
  static std::string Records(const std::string& file) { return file.substr(Le16(file, 8)); }
  int16_t area = -1;
};

TEST_F(KelmdbToolTest, OptionsFollowTheCommonConventions) {
  ProcessResult run = Kelmdb({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("usage: kelmdb"), std::string::npos);
  EXPECT_EQ(run.err, "");
  run = Kelmdb({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("kelmdb"), std::string::npos);
  // X.DBF does not exist, yet the complaint is about the option, so options are examined before
  // files are opened. In the case with both --js and --jsonx only the second is refused: a
  // shortened option name is accepted, a lengthened one is not.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--frobnicate"}, "kelmdb: unknown option '--frobnicate'\nTry 'kelmdb --help'.\n"},
      {{"export", "X.DBF", "--colour"}, "kelmdb: unknown option '--colour'\nTry 'kelmdb --help'.\n"},
      {{"export", "X.DBF", "--format"}, "kelmdb: option '--format' needs a value\nTry 'kelmdb --help'.\n"},
      {{"export", "X.DBF", "-o"}, "kelmdb: option '-o' needs a value\nTry 'kelmdb --help'.\n"},
      {{"info", "--json=yes", "X.DBF"}, "kelmdb: option '--json' takes no value\nTry 'kelmdb --help'.\n"},
      {{"info", "--js", "X.DBF", "--jsonx"}, "kelmdb: unknown option '--jsonx'\nTry 'kelmdb --help'.\n"},
      {{"export", "X.DBF", "--format=xml"}, "kelmdb: unknown format 'xml'\nTry 'kelmdb --help'.\n"},
      {{"frob"}, "kelmdb: unknown command 'frob'\nTry 'kelmdb --help'.\n"},
  };
  // Errors of usage exit 2 and leave standard output empty, so a script reading it gets no partial
  // data.
  for (const Case& c : cases) {
    run = Kelmdb(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err, c.message) << c.args.back();
    EXPECT_EQ(run.out, "");
  }
  // The command line is valid here and the failure comes from the file system, hence exit 1 and no
  // hint at --help.
  run = Kelmdb({"info", "MISSING.DBF"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kelmdb: MISSING.DBF: No such file or directory\n");
}

TEST_F(KelmdbToolTest, InfoShowsHeaderFieldsDeletedCodePageAndIndexes) {
  MakeSmall({{"Ann", "1.5", "20000101"}, {"Bob", "2", "20010203"}, {"Cy", "-3", "19991231"}}, {2});
  // MakeSmall closed the table, and the indexes can only be built on an open one.
  ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
  ASSERT_GE(db::NdxCreate("PEOPLEN", "UPPER(NAME)", false, false), 0);
  ASSERT_GE(db::NdxCreate("PEOPLEA", "AMOUNT", true, false), 0);
  ASSERT_GE(db::NdxCreate("OTHER", "NAME", false, false), 0);   // not of the file's stem
  EXPECT_EQ(db::DbfCloseAll(), 0);
  ProcessResult run = Kelmdb({"info", "people.dbf"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The lines are compared with their column padding. A numeric key has length 8 whatever the
  // field's width, which is why the AMOUNT index shows N 8 for a field of 10.
  for (const char* line : {"version         0x03\n", "last update     2026-12-22\n",
                           "records         3 (header says 3)\n", "deleted         1\n",
                           "header length   129\n", "record length   27\n", "code page mark  0x00 (none)\n",
                           "  NAME       C     8   0\n", "  AMOUNT     N    10   2\n", "  BORN       D     8   0\n",
                           "indexes         2\n", "PEOPLEA.NDX  N 8 unique  AMOUNT\n",
                           "PEOPLEN.NDX  C 8  UPPER(NAME)\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
  // OTHER.NDX indexes the same table, but the listing goes by file name; the count of 2 above
  // leaves it out as well.
  EXPECT_EQ(run.out.find("OTHER"), std::string::npos);
  run = Kelmdb({"info", "--json", "people.dbf"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* part : {"\"records\":3,\"header_records\":3", "\"deleted\":1", "\"code_page\":null",
                           "{\"name\":\"AMOUNT\",\"type\":\"N\",\"width\":10,\"decimals\":2}",
                           "\"expression\":\"UPPER(NAME)\",\"key_type\":\"C\",\"key_length\":8,\"unique\":false"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << run.out;
  }
  // json belongs to Python's standard library, so this asks in effect whether the interpreter is
  // there. Parsing the whole output proves it is well formed, which the searches for single parts
  // cannot.
  if (PythonHas("json")) {
    WriteFile(Host("info.json"), run.out);
    ProcessResult parsed = RunProgram({kPython, "-c", "import json,sys; d=json.load(open(sys.argv[1])); print(len(d['fields']), len(d['indexes']))", Host("info.json")});
    EXPECT_EQ(parsed.out, "3 2\n") << parsed.err;
  }
}

TEST_F(KelmdbToolTest, ExportFormatsAndChoices) {
  MakeSmall({{"Ann", "1.5", "20000101"}, {"B,\"o\"", "-2", ""}, {"Cy", "300", "19991231"}}, {3});
  // Deleted records are left out unless asked for, and including them adds a _deleted column.
  // --fields sets the column order and ignores case. An empty date is an empty CSV field but null
  // in JSON. B,"o" has 5 characters, so --keep-blanks shows 3 blanks before the closing quote. CSV
  // lines end in CR LF, the other formats in LF, and TSV leaves quotes and commas as they are.
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {{}, "NAME,AMOUNT,BORN\r\nAnn,1.50,2000-01-01\r\n\"B,\"\"o\"\"\",-2.00,\r\n"},
      {{"--deleted=only"}, "NAME,AMOUNT,BORN\r\nCy,300.00,1999-12-31\r\n"},
      {{"--deleted=include", "--fields=born,name"},
       "BORN,NAME,_deleted\r\n2000-01-01,Ann,false\r\n,\"B,\"\"o\"\"\",false\r\n1999-12-31,Cy,true\r\n"},
      {{"--keep-blanks", "--fields=NAME"}, "NAME\r\nAnn     \r\n\"B,\"\"o\"\"   \"\r\n"},
      {{"--format=tsv"}, "NAME\tAMOUNT\tBORN\nAnn\t1.50\t2000-01-01\nB,\"o\"\t-2.00\t\n"},
      {{"--format=jsonl"},
       "{\"NAME\":\"Ann\",\"AMOUNT\":1.50,\"BORN\":\"2000-01-01\"}\n{\"NAME\":\"B,\\\"o\\\"\",\"AMOUNT\":-2.00,\"BORN\":null}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "PEOPLE.DBF"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = Kelmdb(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected) << (c.options.empty() ? "" : c.options[0]);
  }
  // An unknown field on the command line is an error of usage, exit 2; the same mistake in the
  // header of an imported file exits 1.
  ProcessResult run = Kelmdb({"export", "PEOPLE.DBF", "--fields=NAME,WHO"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no field 'WHO'"), std::string::npos) << run.err;
}

TEST_F(KelmdbToolTest, ExportConvertsTextAndFollowsAnIndex) {
  CreateAndOpen("TOWNS", {Spec("CITY", 'C', 10), Spec("OK", 'L', 1)});
  // The bytes are code page 437: 81h is ü, 94h is ö and 8Fh is Å. They are written in scattered
  // order so that following the index gives a different sequence from reading the records.
  for (const char* city : {"Z\x81rich", "K\x94ln", "Aarau", "\x8Frhus"}) Append({city, "Y"});
  ASSERT_GE(db::NdxCreate("TOWNS", "CITY", false, false), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  // With -o the text goes to the file and standard output stays empty. In the index Å comes last,
  // because its byte 8Fh is greater than Z, 5Ah.
  ProcessResult run = Kelmdb({"export", "TOWNS.DBF", "--index=TOWNS.NDX", "-o", "out.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Index order is code page order: A, K (\x94 after the letters), Z, then \x8F.
  EXPECT_EQ(ReadFile(Host("out.csv")), "CITY,OK\r\nAarau,true\r\nK\xC3\xB6ln,true\r\nZ\xC3\xBCrich,true\r\n\xC3\x85rhus,true\r\n");
  // Without --index the records come in the order they were appended, and with cp437 their bytes
  // pass unconverted.
  run = Kelmdb({"export", "TOWNS.DBF", "--encoding=cp437", "--fields=CITY"});
  EXPECT_EQ(run.out, "CITY\r\nZ\x81rich\r\nK\x94ln\r\nAarau\r\n\x8Frhus\r\n");
}

TEST_F(KelmdbToolTest, ImportRefusesWhatTheFieldsCannotHoldAndWritesNothing) {
  MakeSmall({{"Ann", "1.5", "20000101"}});
  const std::string before = Bytes("PEOPLE.DBF");
  // Rows are counted with the header as row 1, so "row 3" is the second record. '12345678.5' has
  // just 10 characters, but the field's two decimals make it 12345678.50, 11 characters, one too
  // many. In the last case C3h opens a two-byte UTF-8 character and the n after it cannot complete
  // it.
  struct Case {
    std::string csv;
    std::string message;
  } cases[] = {
      {"NAME,AMOUNT\nBob,1\nJ\xE2\x82\xACn,2\n", "row 3, column 1 (NAME): character U+20AC has no form in code page 437"},
      {"NAME,AMOUNT\nBob,1\nBartholomew,2\n", "row 3, column 1 (NAME): text of 11 characters is longer than the field (8)"},
      {"NAME,BORN\nBob,2001-02-29\n", "row 2, column 2 (BORN): '2001-02-29' is not a date (YYYY-MM-DD)"},
      {"NAME,AMOUNT\nBob,12345678.5\n", "row 2, column 2 (AMOUNT): '12345678.5' does not fit in 10 characters"},
      {"NAME,AMOUNT\nBob,1x\n", "row 2, column 2 (AMOUNT): '1x' is not a number"},
      {"NAME,AMOUNT\nBob\n", "row 2: 1 columns, the header has 2"},
      {"NAME,WHO\nBob,1\n", "row 1, column 2: no field 'WHO' in PEOPLE.DBF"},
      {"NAME,name\nBob,Bo\n", "row 1, column 2: field 'name' named twice"},
      {"NAME\n\"Bob\n", "row 2: a quoted field is not closed"},
      {"NAME\nJ\xC3n\n", "row 2, column 1 (NAME): the text is not UTF-8"},
  };
  // Several inputs have a good row before the bad one. The table must still be unchanged to the
  // byte, so an import may not append anything until all rows have passed.
  for (const Case& c : cases) {
    WriteFile(Host("in.csv"), c.csv);
    ProcessResult run = Kelmdb({"import", "in.csv", "PEOPLE.DBF"});
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Bytes("PEOPLE.DBF"), before) << c.message;
  }
}

TEST_F(KelmdbToolTest, ImportAppendsAndKeepsTheIndexesGivenSound) {
  MakeSmall({{"Ann", "1.5", "20000101"}});
  ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
  ASSERT_GE(db::NdxCreate("NAMES", "UPPER(NAME)", false, false), 0);
  // Half of the imported rows share one date, so this index has to take long series of equal keys.
  ASSERT_GE(db::NdxCreate("BORN", "BORN", false, false), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  std::string csv = "name,amount,born,_deleted\r\n";
  // 7919 leaves 119 when divided by 300, and 119 and 300 share no factor, so the 300 names are all
  // different and arrive out of order. Dates alternate between the forms with and without hyphens,
  // since both are accepted. Only row i = 5 is marked deleted.
  for (int i = 0; i < 300; ++i) {
    csv += "n" + std::to_string((i * 7919) % 300) + "," + std::to_string(i) + ".25," +
           (i % 2 ? "1999-03-0" + std::to_string(1 + i % 9) : std::string("20200229")) + "," + (i == 5 ? "true" : "") + "\r\n";
  }
  WriteFile(Host("in.csv"), csv);
  ProcessResult run = Kelmdb({"import", "in.csv", "PEOPLE.DBF", "--index=NAMES.NDX", "--index=BORN.NDX"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "PEOPLE.DBF: 300 records appended\n");
  // The import has to update the indexes while it appends; checking them against the table shows
  // that every new record was entered.
  run = Kelmdb({"check", "--all", "PEOPLE.DBF"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("NAMES.NDX: 0 faults; "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("BORN.NDX: 0 faults; "), std::string::npos) << run.out;
  const std::string file = Bytes("PEOPLE.DBF");
  EXPECT_EQ(Le32(file, 4), 301u);
  // Record 1 is Ann, so the row i = 0 is record 2, one record length behind the header. Its fields
  // are padded to 8 and 10 characters, and the date is stored without hyphens.
  EXPECT_EQ(file.substr(129 + 27 * 1, 27), " n0            0.2520200229");
  // Row i = 5 is record 7, six records in; the asterisk is the deletion flag.
  EXPECT_EQ(file[129 + 27 * 6], '*');
}

TEST_F(KelmdbToolTest, ImportRefusesKeysAUniqueIndexHoldsOrRowsShare) {
  MakeSmall({{"Ann", "1", "20000101"}, {"Bob", "2", "20000102"}});
  ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
  // The key is UPPER(NAME), so uniqueness ignores case: ANN collides with the stored Ann, and zed
  // with Zed two rows earlier in the same input.
  ASSERT_GE(db::NdxCreate("UNAMES", "UPPER(NAME)", true, false), 0);
  ASSERT_GE(db::NdxCreate("BORN", "BORN", false, false), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  const std::string data = Bytes("PEOPLE.DBF"), index = Bytes("UNAMES.NDX");
  struct Case {
    std::string csv;
    std::string message;
  } cases[] = {
      {"NAME\nCy\nANN\n", "in.csv: row 3: its key is in UNAMES.NDX, a unique index; nothing imported"},
      {"NAME\nZed\nCy\nzed\n", "in.csv: row 4: its key is another row's in UNAMES.NDX, a unique index"},
  };
  // A good row comes before each clash, and both files are compared afterwards: neither the table
  // nor the index may hold part of a refused import.
  for (const Case& c : cases) {
    WriteFile(Host("in.csv"), c.csv);
    ProcessResult run = Kelmdb({"import", "in.csv", "PEOPLE.DBF", "--index=UNAMES.NDX"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Bytes("PEOPLE.DBF"), data);
    EXPECT_EQ(Bytes("UNAMES.NDX"), index);
  }
  WriteFile(Host("in.csv"), "NAME\nCy\n");
  ProcessResult run = Kelmdb({"import", "in.csv", "PEOPLE.DBF", "--index=UNAMES.NDX"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An index left out of the command is reported but does not stop the import. BORN.NDX is now
  // behind the table, so the check that follows covers UNAMES.NDX alone.
  EXPECT_NE(run.err.find("BORN.NDX: not named with --index, so not kept up to date"), std::string::npos) << run.err;
  EXPECT_EQ(Kelmdb({"check", "UNAMES.NDX", "PEOPLE.DBF"}).status, 0);
}

TEST_F(KelmdbToolTest, QuotedAndEscapedTextRoundTripsInEveryFormat) {
  CreateAndOpen("TEXTS", {Spec("T", 'C', 12), Spec("N", 'N', 6, 1)});
  // The texts hold what a format has to quote or escape: separators, quotes, line ends, tabs and
  // backslashes, and also a leading blank and an empty value. All fit in 12 characters, so none is
  // cut.
  for (const char* text : {"a,b", "say \"hi\"", "two\r\nlines", "tab\there", "back\\slash", "\"", " lead", ""}) {
    Append({text, "-1.5"});
  }
  EXPECT_EQ(db::DbfCloseAll(), 0);
  const std::string records = Records(Bytes("TEXTS.DBF"));
  for (const char* format : {"csv", "tsv"}) {
    std::string out = std::string("out.") + format;
    ASSERT_EQ(Kelmdb({"export", "TEXTS.DBF", std::string("--format=") + format, "-o", out}).status, 0);
    // Removes the copy made for the previous format, so that --create starts without a file and
    // the comparison cannot pass on old contents.
    std::remove(Host("COPY.DBF").c_str());
    ProcessResult run = Kelmdb({"import", out, "COPY.DBF", "--create=T:C:12,N:N:6:1"});
    ASSERT_EQ(run.status, 0) << format << run.err;
    EXPECT_EQ(Records(Bytes("COPY.DBF")), records) << format;
  }
}

TEST_F(KelmdbToolTest, PeerTableRoundTripsThroughCsvByteForByte) {
  WritePeers("PEERS.DBF", 100000);
  ProcessResult run = Kelmdb({"export", "PEERS.DBF", "-o", "peers.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The new file gets the name asked for, with the extension the engine adds.
  run = Kelmdb({"import", "peers.csv", "copy", std::string("--create=") + kPeerFields});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(FileExists(Host("copy.dbf")));
  const std::string original = Bytes("PEERS.DBF"), copy = Bytes("copy.dbf");
  EXPECT_EQ(copy.substr(0, 1), original.substr(0, 1));
  // Bytes 4 to 11 hold the record count, the header length and the record length. The update date
  // in bytes 1 to 3 is passed over because it may differ.
  EXPECT_EQ(copy.substr(4, 8), original.substr(4, 8));
  EXPECT_EQ(copy[29], '\x01');   // its text is code page 437, and it says so
  // Five field descriptors of 32 bytes and the byte that ends them make 161.
  EXPECT_EQ(copy.substr(32, 161), original.substr(32, 161));
  // Each side holds 100000 records of 57 bytes, about 5.7 million bytes. EXPECT_TRUE reports a
  // mismatch without printing both.
  EXPECT_TRUE(Records(copy) == Records(original));
}

TEST_F(KelmdbToolTest, CsvHoldsTheValuesPythonDbfReads) {
  // Comes before the table is written, so a machine without the module skips the whole test and
  // does not fail it.
  if (!PythonHas("dbf")) GTEST_SKIP() << "python3 with the dbf module (python3-dbf) is missing";
  WritePeers("PEERS.DBF", 3000);
  ASSERT_EQ(Kelmdb({"export", "PEERS.DBF", "-o", "peers.csv"}).status, 0);
  ProcessResult peer = RunProgram({kPython, kPeers + "/dbfpeer.py", "read", Host("PEERS.DBF")});
  ASSERT_EQ(peer.status, 0) << peer.err;
  WriteFile(Host("peer.jsonl"), peer.out);
  // Python's csv module against the peer's JSON lines, value by value.
  const char* script =
      "import csv, json, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')))\n"
      "peer = [json.loads(line) for line in open(sys.argv[2], encoding='utf-8')]\n"
      "assert len(rows) == len(peer), (len(rows), len(peer))\n"
      "for row, rec in zip(rows, peer):\n"
      "    want = {'NAME': rec['NAME'], 'CITY': rec['CITY'], 'AMOUNT': '%.2f' % rec['AMOUNT'],\n"
      "            'BORN': rec['BORN'], 'ACTIVE': 'true' if rec['ACTIVE'] else 'false'}\n"
      "    assert row == want, (row, want)\n"
      "print(len(rows), any(not r['CITY'].isascii() for r in rows))\n";
  // A failed assert in the script ends Python with a nonzero status and its message on standard
  // error. The second printed value shows that at least one city has a non-ASCII character;
  // otherwise the comparison would say nothing about text conversion.
  ProcessResult run = RunProgram({kPython, "-c", script, Host("peers.csv"), Host("peer.jsonl")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3000 True\n");
}

TEST_F(KelmdbToolTest, CodePageMarkLetsOtherReadersDecodeText) {
  WritePeers("PEERS.DBF", 50);
  ProcessResult run = Kelmdb({"codepage", "PEERS.DBF"});
  EXPECT_EQ(run.out, "PEERS.DBF: code page mark 0x00 (none)\n");
  const std::string records = Records(Bytes("PEERS.DBF"));
  run = Kelmdb({"codepage", "PEERS.DBF", "437"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "PEERS.DBF: code page mark 0x01 (437)\n");
  std::string file = Bytes("PEERS.DBF");
  EXPECT_EQ(file[29], '\x01');
  // Setting the mark changes what the file declares about its text, not the text: the record bytes
  // stay as they were.
  EXPECT_EQ(Records(file), records);
  EXPECT_EQ(Kelmdb({"codepage", "PEERS.DBF", "850"}).out, "PEERS.DBF: code page mark 0x02 (850)\n");
  // The argument may be a code page number or, with 0x, the mark itself. 4711 is neither a known
  // page nor a mark and is refused.
  EXPECT_EQ(Kelmdb({"codepage", "PEERS.DBF", "0x57"}).out, "PEERS.DBF: code page mark 0x57 (1252)\n");
  EXPECT_EQ(Kelmdb({"codepage", "PEERS.DBF", "4711"}).status, 2);
  // The mark is still 0x57 from the last accepted command, while the text is code page 437. It has
  // to be right again before other readers decode by it.
  ASSERT_EQ(Kelmdb({"codepage", "PEERS.DBF", "437"}).status, 0);

  // Record 3 of the peer table lives in Zürich... whichever it is, the
  // readers must give the cities exactly as the CSV does.
  ASSERT_EQ(Kelmdb({"export", "PEERS.DBF", "--fields=CITY", "-o", "cities.csv"}).status, 0);
  std::string cities = ReadFile(Host("cities.csv"));
  std::string expected;
  // Starts behind the header line and turns each CR LF into the LF that Python prints. This relies
  // on a CR LF after the last line, which brings `at` to the end of the text, and on cities that
  // need no CSV quotes, since the quotes would be copied too.
  for (size_t at = cities.find("\r\n") + 2; at < cities.size(); at = cities.find("\r\n", at) + 2) {
    expected += cities.substr(at, cities.find("\r\n", at) - at) + "\n";
  }
  struct Reader {
    const char* module;
    const char* script;
  } readers[] = {
      {"dbf", "import dbf, sys\nt = dbf.Table(sys.argv[1]); t.open()\nfor r in t: print(r.city.rstrip())\n"},
      {"dbfread", "import dbfread, sys\nfor r in dbfread.DBF(sys.argv[1]): print(r['CITY'])\n"},
  };
  // The modules are looked for one at a time, so a missing one is reported and the other still
  // runs.
  for (const Reader& reader : readers) {
    if (!PythonHas(reader.module)) {
      std::printf("skipped: python3 module %s is missing\n", reader.module);
      continue;
    }
    run = RunProgram({kPython, "-c", reader.script, Host("PEERS.DBF")});
    EXPECT_EQ(run.status, 0) << reader.module << run.err;
    EXPECT_EQ(run.out, expected) << reader.module;
  }
}

TEST_F(KelmdbToolTest, ReindexAndPackRebuildTheIndexesBesideTheFile) {
  MakePeople(200, [](int32_t i) { return Numbered("P", (i * 37) % 200); });
  ASSERT_GE(db::NdxCreate("NAMES", "NAME", false, false), 0);
  // Marks records 1, 4, 7 up to 199, which is 67 of 200 and leaves the 133 that the packed table
  // must hold.
  for (int32_t n = 1; n <= 200; n += 3) ASSERT_EQ(db::DbfDelete(n), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  // A damaged index: the first leaf's first two keys swapped.
  std::string index = Bytes("NAMES.NDX");
  std::string good = index;
  std::string first = index.substr(516, 16), second = index.substr(532, 16);
  index.replace(516, 16, second);
  index.replace(532, 16, first);
  WriteFile(Host("NAMES.NDX"), index);
  EXPECT_EQ(Kelmdb({"check", "--all", "PEOPLE.DBF"}).status, 1);
  // No key expression is given, so the rebuild takes it from the index itself. The exchanged
  // entries leave the index header intact, and the expression is still readable.
  ProcessResult run = Kelmdb({"reindex", "PEOPLE.DBF", "NAMES.NDX"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "NAMES.NDX: rebuilt\n");
  run = Kelmdb({"check", "--all", "PEOPLE.DBF"});
  EXPECT_EQ(run.status, 0) << run.out;

  // Packing removes records and so renumbers those behind them, which makes every record number in
  // an old index unreliable; the index has to be rebuilt in the same run. NAMES.NDX is not named
  // on the command line, so pack finds it beside the table.
  run = Kelmdb({"pack", "PEOPLE.DBF"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "PEOPLE.DBF: 133 records kept, 67 removed\nNAMES.NDX: rebuilt\n");
  run = Kelmdb({"check", "NAMES.NDX", "PEOPLE.DBF"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(" 133 keys"), std::string::npos) << run.out;
  // The record count in the header must shrink too, to agree with the 133 keys in the index.
  EXPECT_EQ(Le32(Bytes("PEOPLE.DBF"), 4), 133u);
}

}  // namespace
}  // namespace kelm::test
