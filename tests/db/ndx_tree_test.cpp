// Index trees in use: opening and its header checks, searching, skipping,
// inserting with splits, removing, the lock's change counter, eviction from
// the shared block pool, and index files that lie.
#include <algorithm>
#include <random>

#include "ndx_fixture.h"

namespace kelm::test {
namespace {

using namespace std::string_literals;
using NdxTreeTest = NdxTest;

// Eight characters fill the C8 NAME field and its key exactly, and the padded numbers sort as
// integers do. Records named this way stand in the index in record order, which lets the tests
// below work out which leaf holds which record.
std::string Name8(int32_t i) { return Numbered("K", i); }

// Base for the tests that start from a tree with no entries and need records in the table to take
// keys from.
class NdxFileTest : public NdxTest {
 protected:
  // PEOPLE with count records and TEST.NDX on NAME built over none of them,
  // opened again: keys are then added by hand.
  int16_t EmptyIndexOver(int32_t count, const std::function<std::string(int32_t)>& name,
                         const char* expression = "NAME", bool unique = false) {
    // The index is made while the table is empty and closed before the records are appended, so
    // they go into the table without reaching the tree. Opened again, it is an empty index over
    // count records.
    MakePeople(0, name);
    int16_t n = db::NdxCreate("TEST", expression, unique, false);
    EXPECT_GE(n, 0);
    EXPECT_EQ(db::NdxClose(n), 0);
    for (int32_t i = 1; i <= count; ++i) AppendPerson(i, name);
    n = db::NdxOpen("TEST");
    EXPECT_GE(n, 0);
    return n;
  }
};

// Each bad header must be refused with its own error and leave nothing behind: no open index under
// the name and no link in the area.
TEST_F(NdxFileTest, OpenChecksTheHeaderAndTheKey) {
  MakePeople(3, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  std::string good = Bytes("TEST.NDX");
  // Offsets into the header block: 12 is the key length, 14 the keys per block, 18 the entry size,
  // 24 the key expression. An 8-byte key takes 16 bytes an entry with its child and record
  // numbers, so 51 entries would need 4 + 51 * 16 = 820 bytes of a 512-byte block.
  struct Case {
    size_t at;
    std::string bytes;
    uint16_t error;
  } cases[] = {
      {14, "\x03\0"s, 711},                       // keys per block 3
      {14, "\x33\0"s, 711},                       // 51
      {12, "\x00\0"s, 711},                       // key length 0
      {18, "\x08\0"s, 711},                       // entry size below key length + 8
      {24, "NAME+'AB'\0"s, 716},                  // the key is 10 characters, the header says 8
      {24, "AMOUNT\0"s, 716},                     // numeric key in a character index
      {24, "NAME='X'\0"s, 715},
      {24, "NAME+\0"s, 731},
  };
  for (const Case& c : cases) {
    // Starting from the good file again gives each case a single fault, so the error it reports
    // can come from nothing else.
    WriteFile(Host("TEST.NDX"), good);
    Patch("TEST.NDX", c.at, c.bytes);
    db::LastDbError = 0;
    EXPECT_EQ(db::NdxOpen("TEST"), -1) << c.at << " " << c.bytes;
    EXPECT_EQ(db::LastDbError, c.error) << c.at << " " << c.bytes;
    // A refused open must give back what it took. An entry left in the area's list would be met by
    // later work on that area.
    EXPECT_EQ(db::FindOpenNdx("TEST"), -1);
    EXPECT_EQ(db::Area(area)->first_index, -1);
  }
  // A file that ends inside its 512-byte header is a read error, 702, told apart from a file that
  // does not exist, 701.
  WriteFile(Host("TEST.NDX"), good.substr(0, 100));
  EXPECT_EQ(db::NdxOpen("TEST"), -1);
  EXPECT_EQ(db::LastDbError, 702);
  EXPECT_EQ(db::NdxOpen("MISSING"), -1);
  EXPECT_EQ(db::LastDbError, 701);

  WriteFile(Host("TEST.NDX"), good);
  Patch("TEST.NDX", 22, "\x01\0"s);   // any nonzero word makes it unique
  // The name is matched without regard to case or the extension, so this opens TEST.NDX, and
  // opening "TEST" below gives the same number instead of a second copy with its own cache. A
  // drive prefix makes it a different name.
  int16_t n = db::NdxOpen("test.ndx");
  ASSERT_GE(n, 0);
  EXPECT_TRUE(db::NdxIsUnique(*db::Ndx(n)));
  EXPECT_EQ(db::Area(area)->controlling_index, n);
  EXPECT_EQ(db::NdxOpen("TEST"), n);
  EXPECT_EQ(db::FindOpenNdx("c:test"), -1);
  EXPECT_EQ(db::NdxClose(n), 0);
  // The number is dead after the first close. A second close must fail with 710 and not touch a
  // slot that may have been given to another index.
  EXPECT_EQ(db::NdxClose(n), -1);
  EXPECT_EQ(db::LastDbError, 710);
  EXPECT_EQ(db::Area(area)->controlling_index, -1);
}

TEST_F(NdxFileTest, FullLeafSplitsIntoANewRoot) {
  // There is one record more than a leaf holds, so that the keys of records 1 to 31 fill the leaf
  // and the key of record 32 splits it.
  int16_t n = EmptyIndexOver(32, Name8);
  AddKeys(n, 1, 31);
  // The unlock writes the changed blocks, so the file can be read back here.
  ASSERT_EQ(db::NdxUnlock(n), 0);
  std::string file = Bytes("TEST.NDX");
  // The header's first word is the root's block number and its second the next free block. A block
  // begins with its key count.
  EXPECT_EQ(HeaderWord32(file, 0), 1);
  EXPECT_EQ(uint8_t(file[512]), 31);
  const std::string full_leaf = BlockOf(file, 1);
  AddKeys(n, 32, 32);
  EXPECT_EQ(Faults(), "");
  // Both halves go to new blocks (2 the lower, 3 the upper) below the new
  // root 4; the full leaf is left as it was, referred to by nothing.
  file = Bytes("TEST.NDX");
  EXPECT_EQ(HeaderWord32(file, 0), 4);
  EXPECT_EQ(HeaderWord32(file, 4), 5);
  std::string root = BlockOf(file, 4);
  // The root holds one separator but two children: a count of 1, the entry (child 2, record 0, key
  // 15), then a last entry of which just the child, 3, and record 0 matter. That makes 4 + 16 + 8
  // = 28 bytes. The separator is a copy of the highest key in the lower half.
  EXPECT_EQ(root.substr(0, 4 + 16 + 8), "\x01\0\0\0"s + Le32Bytes(2) + Le32Bytes(0) + Name8(15) + Le32Bytes(3) + Le32Bytes(0));
  EXPECT_EQ(BlockOf(file, 1), full_leaf);
  std::string lower = BlockOf(file, 2), upper = BlockOf(file, 3);
  EXPECT_EQ(uint8_t(lower[0]), 15);
  // Entry 14, counted from zero, is the last of the lower half's 15. Leaf entries have child 0 and
  // carry their record number. The 32 keys divide into 15 and 17.
  EXPECT_EQ(lower.substr(4 + 14 * 16, 16), Le32Bytes(0) + Le32Bytes(15) + Name8(15));
  EXPECT_EQ(uint8_t(upper[0]), 17);
  EXPECT_EQ(upper.substr(4, 16), Le32Bytes(0) + Le32Bytes(16) + Name8(16));
  EXPECT_EQ(upper.substr(4 + 16 * 16, 16), Le32Bytes(0) + Le32Bytes(32) + Name8(32));
}

// A fixed seed makes a failure repeat. Insertion and removal follow different shuffles, so leaves
// fill and empty in unrelated orders.
TEST_F(NdxFileTest, RandomInsertsAndRemovalsKeepTheTreeSound) {
  const int32_t count = 1500;
  std::mt19937 random(11);
  std::vector<int32_t> names(count + 1);
  // With 400 possible names for 1500 records, each name is shared by nearly four on average, so
  // runs of equal keys cross block borders.
  for (int32_t i = 1; i <= count; ++i) names[size_t(i)] = int32_t(random() % 400);
  int16_t n = EmptyIndexOver(count, [&](int32_t i) { return Numbered("N", names[size_t(i)]); });
  std::vector<int32_t> order(count);
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), random);
  for (int32_t r : order) AddKeys(n, r, r);
  EXPECT_EQ(Faults(), "");
  EXPECT_EQ(checked.keys, count);
  // At 31 keys a leaf, 1500 keys need at least 49 leaves, more than one root block can name, so
  // interior blocks must have split too.
  EXPECT_GE(checked.depth, 3);
  // Equal keys keep the order they were added in.
  std::vector<int32_t> walk = Walk(n);
  ASSERT_EQ(walk.size(), size_t(count));
  // The inverse of order: position[r] is the turn at which record r was added. Two neighbours in
  // the walk with equal names must have rising turns.
  std::vector<int32_t> position(count + 1);
  for (int32_t i = 0; i < count; ++i) position[size_t(order[size_t(i)])] = i;
  for (size_t i = 1; i < walk.size(); ++i) {
    int32_t a = walk[i - 1], b = walk[i];
    ASSERT_LE(names[size_t(a)], names[size_t(b)]);
    if (names[size_t(a)] == names[size_t(b)]) {
      EXPECT_LT(position[size_t(a)], position[size_t(b)]);
    }
  }
  std::string present = KeyOf(n, 7);
  // Adding a pair the index already holds gives 2 and changes nothing. Removing gives 1 when the
  // key is there without that record, and also when the key is absent altogether.
  EXPECT_EQ(db::NdxAddKey(n, present.data(), 7), 2);
  EXPECT_EQ(db::NdxRemoveKey(n, present.data(), 8 + count), 1);
  std::string absent = Numbered("Z", 1) + '\0';
  EXPECT_EQ(db::NdxRemoveKey(n, absent.data(), 1), 1);

  std::shuffle(order.begin(), order.end(), random);
  for (int32_t r : order) {
    std::string key = KeyOf(n, r);
    ASSERT_EQ(db::NdxRemoveKey(n, key.data(), r), 0) << r;
  }
  // An empty tree has no first key, so going to the top gives 3, the same result as a search past
  // the last key, and a skip moves by 0.
  EXPECT_EQ(db::NdxTop(n), 3);
  EXPECT_EQ(db::NdxSkip(n, 1), 0);
  ASSERT_EQ(db::NdxUnlock(n), 0);
  std::string file = Bytes("TEST.NDX");
  std::string root = BlockOf(file, HeaderWord32(file, 0));
  // Twelve zero bytes are the key count and the child and record of the first entry: the root has
  // become an empty leaf, with no child left to go down to.
  EXPECT_EQ(root.substr(0, 12), std::string(12, '\0'));
  // The emptied tree takes every key again.
  for (int32_t r : order) AddKeys(n, r, r);
  EXPECT_EQ(Faults(), "");
}

TEST_F(NdxFileTest, UniqueIndexRefusesAKeyOfAnotherRecord) {
  // Record 3 has the name of record 1, and neither is added yet.
  int16_t n = EmptyIndexOver(3, [](int32_t i) { return i == 3 ? Name8(1) : Name8(i); }, "NAME", true);
  AddKeys(n, 1, 2);
  std::string key = KeyOf(n, 3);
  // The result is 1 because another record holds the key. The 2 in the test above means the very
  // same pair is already present.
  EXPECT_EQ(db::NdxAddKey(n, key.data(), 3), 1);
  EXPECT_EQ(Faults(), "");   // record 3's key is held by record 1
  EXPECT_EQ(Walk(n), (std::vector<int32_t>{1, 2}));
}

TEST_F(NdxTreeTest, SearchResults) {
  // In key order these are AB (record 4), ABC (1), ABD (2), XY (3) and XY (5).
  std::vector<std::string> names = {"ABC", "ABD", "XY", "AB", "XY"};
  MakePeople(int32_t(names.size()), [&](int32_t i) { return names[size_t(i - 1)]; });
  int16_t n = db::NdxCreate("TEST", "NAME+'  '", false, false);
  ASSERT_GE(n, 0);
  // Results: 0 is an equal key, 1 a key that begins with the value, 2 the next greater key, 3 past
  // the last key. "A" stops at AB, which begins with it, so 1 on record 4; "ABCD" lies between ABC
  // and ABD, so 2 on record 2. The empty value begins every key and stops at the first. Of the two
  // XY keys the earlier one, record 3, is found.
  struct Case {
    const char* value;
    int16_t result;
    int32_t record;   // 0: no entry
  } cases[] = {
      {"AB", 0, 4},  {"ABC", 0, 1}, {"A", 1, 4}, {"ABCD", 2, 2}, {"AC", 2, 3},
      {"XY", 0, 3},  {"", 1, 4},    {"ZZ", 3, 0}, {"AB        ", 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::NdxSearch(n, c.value), c.result) << c.value;
    EXPECT_EQ(db::NdxCurrentRecord(n), c.record) << c.value;
  }
  // Past the last key the leaf stands at k + 1.
  EXPECT_EQ(db::NdxSearch(n, "ZZ"), 3);
  // The five keys share one leaf and positions count from 1, so past the last is 6.
  EXPECT_EQ(db::CurrentBlock(*db::Ndx(n))->position, 6);
  // Without AB itself, AB is the beginning of ABC.
  names[3] = "ABE";
  MakePeople(0, Name8);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  area = CreateAndOpen("OTHER", {Spec("NAME", 'C', 10)});
  for (const char* name : {"ABC", "ABD"}) Append({name});
  n = db::NdxCreate("OTHER", "NAME", false, false);
  EXPECT_EQ(db::NdxSearch(n, "AB"), 1);
  EXPECT_EQ(db::NdxCurrentRecord(n), 1);
}

TEST_F(NdxTreeTest, SearchPassesALeafWhoseSeparatorStayedAboveItsKeys) {
  // Leaf one holds K..2 to K..62; removing K..62 leaves its separator there.
  MakePeople(40, [](int32_t i) { return Numbered("K", 2 * i); });
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  std::string last_of_leaf = Numbered("K", 62) + '\0';
  ASSERT_EQ(db::NdxRemoveKey(n, last_of_leaf.data(), 31), 0);
  std::string between = Numbered("K", 61);
  // K..61 is not above the separator K..62, so the search goes down into leaf one, whose last key
  // is now K..60. It has to go on into leaf two and stand on K..64, not report the end of the
  // index.
  EXPECT_EQ(db::NdxSearch(n, between.c_str()), 2);
  EXPECT_EQ(db::NdxCurrentRecord(n), 32);
  std::string next = Numbered("K", 64);
  // K..64 is above the separator, so this search reaches leaf two directly and must arrive at the
  // same entry.
  EXPECT_EQ(db::NdxSearch(n, next.c_str()), 0);
  EXPECT_EQ(db::NdxCurrentRecord(n), 32);
  // The value differs from the last key, K0000080, at the seventh character, 9 against 8, so it
  // lies past the last key although it is nine characters long.
  EXPECT_EQ(db::NdxSearch(n, "K00000999"), 3);
  EXPECT_EQ(db::NdxCurrentRecord(n), 0);
}

TEST_F(NdxTreeTest, KeysAddedAfterRemovalsStayWithinTheirSeparators) {
  // Leaf one holds K..2 to K..62 below the separator K..62; once K..62 is
  // gone, keys up to it belong in leaf one, keys above it in leaf two.
  struct Case {
    int32_t added;          // key number added as a new record
    bool remove_first_of_next;
  } cases[] = {{61, false}, {62, false}, {63, false}, {61, true}, {62, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    EXPECT_EQ(db::DbfCloseAll(), 0);
    MakePeople(40, [](int32_t i) { return Numbered("K", 2 * i); });
    int16_t n = db::NdxCreate("TEST", "NAME", false, false);
    ASSERT_GE(n, 0);
    std::string last_of_leaf = Numbered("K", 62) + '\0';
    ASSERT_EQ(db::NdxRemoveKey(n, last_of_leaf.data(), 31), 0);
    // With K..64 gone as well, leaf two starts at K..66 and neither leaf's end key equals the
    // separator, so just the separator can tell where a new key belongs.
    if (c.remove_first_of_next) {
      std::string first_of_next = Numbered("K", 64) + '\0';
      ASSERT_EQ(db::NdxRemoveKey(n, first_of_next.data(), 32), 0);
    }
    ASSERT_EQ(db::DbfGo(31), 0);
    AppendPerson(41, [&](int32_t) { return Numbered("K", c.added); });
    // A search for K..61 would stand in leaf two, as the test above shows, yet the entry must go
    // into leaf one behind K..60. Put where the search stands, it would lie below its separator
    // and later searches could miss it.
    AddKeys(n, 41, 41);
    // A second key of the same value lands beside the first.
    AppendPerson(42, [&](int32_t) { return Numbered("K", c.added); });
    AddKeys(n, 42, 42);
    // Records 31 and 32 are still in the file with keys the index lost.
    std::string faults = Faults();
    // The two kinds of fault that a key in the wrong leaf causes are looked for by their text,
    // because entries missing for removed keys are expected.
    EXPECT_EQ(faults.find("separator"), std::string::npos) << faults;
    EXPECT_EQ(faults.find("out of order"), std::string::npos) << faults;
    std::string key = Numbered("K", c.added);
    EXPECT_EQ(db::NdxSearch(n, key.c_str()), 0);
    int32_t first = db::NdxCurrentRecord(n);
    EXPECT_EQ(db::NdxSkip(n, 1), 1);
    // The order of the two equal keys is left open: the smaller and the larger record number are
    // compared, so either may come first.
    EXPECT_EQ(std::min(first, db::NdxCurrentRecord(n)), 41);
    EXPECT_EQ(std::max(first, db::NdxCurrentRecord(n)), 42);
  }
}

TEST_F(NdxTreeTest, SearchFindsTheFirstOfEqualKeysAcrossLeaves) {
  // Records 1 to 49 have D..1, 50 to 149 D..2 and the rest D..3. At 31 keys a leaf, D..2 runs from
  // the second leaf into the fifth, so several separators equal the value searched for and the
  // search must take the leftmost child.
  MakePeople(200, [](int32_t i) { return Numbered("D", i < 50 ? 1 : (i < 150 ? 2 : 3)); });
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  std::string two = Numbered("D", 2);
  EXPECT_EQ(db::NdxSearch(n, two.c_str()), 0);
  EXPECT_EQ(db::NdxCurrentRecord(n), 50);
  // One step back must leave the run of equal keys, which proves that record 50 is its first
  // entry.
  EXPECT_EQ(db::NdxSkip(n, -1), -1);
  EXPECT_EQ(db::NdxCurrentRecord(n), 49);
}

TEST_F(NdxTreeTest, SkipAcrossLeavesAndOffTheEnds) {
  const int32_t count = 100;   // four leaves
  MakePeople(count, Name8);
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  // The skip returns the signed number of keys it really moved. From record 99 by 5 it moves 1, to
  // record 100, and then stands past the end; from record 50 by -60 it moves -49, to record 1, and
  // then stands before the start. Records 31 and 32 are the two sides of a leaf border.
  struct Case {
    int32_t from;   // record to start on
    int32_t by;
    int32_t moved;
    int32_t to;     // 0: past an end
  } cases[] = {
      {1, 40, 40, 41},  {41, -40, -40, 1}, {31, 1, 1, 32},  {32, -1, -1, 31},  {1, 99, 99, 100},
      {99, 5, 1, 0},    {1, -3, 0, 0},     {50, -60, -49, 0}, {10, 0, 0, 10},   {62, 31, 31, 93},
  };
  for (const Case& c : cases) {
    std::string key = Name8(c.from);
    ASSERT_EQ(db::NdxSearch(n, key.c_str()), 0);
    EXPECT_EQ(db::NdxSkip(n, c.by), c.moved) << c.from << " by " << c.by;
    EXPECT_EQ(db::NdxCurrentRecord(n), c.to) << c.from << " by " << c.by;
  }
  // Past the end, the next skip starts again from the last key.
  std::string last = Name8(99);
  EXPECT_EQ(db::NdxSearch(n, last.c_str()), 0);
  EXPECT_EQ(db::NdxSkip(n, 5), 1);
  EXPECT_EQ(db::NdxSkip(n, 1), 0);
  // The step is counted from record 100, so it ends on 99; that the position was past the end does
  // not use up a step.
  EXPECT_EQ(db::NdxSkip(n, -1), -1);
  EXPECT_EQ(db::NdxCurrentRecord(n), 99);
}

TEST_F(NdxTreeTest, FullPoolEvictsTheRoversOldestBlockWritingItFirst) {
  // A pool of the engine's first size (earlier tests may have grown it;
  // no index is open between tests, so no slot is in use).
  db::DbFree(db::BlockPool);
  ASSERT_EQ(db::SlotPoolCreate(&db::BlockPool, 12, db::kBlockSlotSize, 5), 0);
  const int32_t count = 3000;
  // Falling amounts put the second index in the reverse of record order.
  MakePeople(count, Name8, [](int32_t i) { return -double(i); });
  int16_t names = db::NdxCreate("TEST", "NAME", false, false);
  int16_t amounts = db::NdxCreate("AMOUNTS", "AMOUNT", false, false);
  ASSERT_GE(names, 0);
  ASSERT_GE(amounts, 0);
  // At 31 keys a leaf, 3000 keys take 97 leaves, far more than the 12 slots, so this walk already
  // has to reuse slots.
  ASSERT_EQ(Walk(names).size(), size_t(count));
  EXPECT_GT(db::Ndx(names)->cached, 0);
  // A change that leaves a changed leaf in the names index's cache.
  std::string key = Name8(1500);
  ASSERT_EQ(db::NdxRemoveKey(names, key.data(), 1500), 0);
  // The block number is noted before going to the top, which moves the index's position to another
  // leaf.
  int32_t changed_block = db::CurrentBlock(*db::Ndx(names))->block_number;
  ASSERT_EQ(db::NdxTop(names), 0);
  // The names index is not unlocked in between, so its changed leaf can reach the disk just by
  // being evicted during this walk.
  ASSERT_EQ(Walk(amounts).size(), size_t(count));
  // The room came from eviction and not from a grown pool.
  EXPECT_EQ(db::BlockPool->capacity, 12);
  // The walk of the other index took the names index's blocks, writing the changed one.
  EXPECT_EQ(db::Ndx(names)->cached, 0);
  std::string on_disk = BlockOf(Bytes("TEST.NDX"), changed_block);
  // The leaf held 31 keys and lost one. A count of 31 would mean the slot was reused without
  // writing the change.
  EXPECT_EQ(uint8_t(on_disk[0]), 30);
  // The blocks are read in again from the file, so this walk shows that the removal survived the
  // eviction.
  std::vector<int32_t> walk = Walk(names);
  EXPECT_EQ(walk.size(), size_t(count - 1));
  EXPECT_EQ(std::count(walk.begin(), walk.end(), 1500), 0);
}

TEST_F(NdxTreeTest, AnotherProgramsChangeDropsTheCachedBlocks) {
  MakePeople(300, Name8);
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  ASSERT_EQ(Walk(n).size(), 300u);
  // The index must be unlocked first: cached blocks are compared with the file's change counter
  // when the lock is taken again.
  ASSERT_EQ(db::NdxUnlock(n), 0);
  EXPECT_GT(db::Ndx(n)->cached, 0);
  // Unchanged counter: the blocks stay.
  ASSERT_EQ(db::NdxLock(n, true), 0);
  EXPECT_GT(db::Ndx(n)->cached, 0);
  ASSERT_EQ(db::NdxUnlock(n), 0);
  std::string file = Bytes("TEST.NDX");
  // Byte 20 is the low byte of the change counter. Adding one stands for another program's write;
  // a wrap from 255 to 0 is still a difference.
  Patch("TEST.NDX", 20, std::string(1, char(file[20] + 1)));
  ASSERT_EQ(db::NdxLock(n, true), 0);
  // The position goes with the blocks, since it refers to one of them. The walk that follows has
  // to read the tree afresh.
  EXPECT_EQ(db::Ndx(n)->cached, 0);
  EXPECT_EQ(db::Ndx(n)->current_block, -1);
  EXPECT_EQ(Walk(n).size(), 300u);
}

TEST_F(NdxTreeTest, KeysOfTheCurrentRecord) {
  MakePeople(3, Name8);
  ASSERT_EQ(db::DbfGo(2), 0);
  // The bytes are put straight into the record buffer: month 13 is a date that cannot exist.
  std::memcpy(db::DbfFieldPtr(db::DbfFieldFind("BORN")), "20011301", 8);
  ASSERT_EQ(db::DbfWrite(2), 0);
  int16_t born = db::NdxCreate("BORN", "BORN", false, false);
  EXPECT_EQ(born, -1);   // record 2 holds an impossible date
  EXPECT_EQ(db::LastDbError, 723);
  EXPECT_NE(LastMessage().find("20011301"), std::string::npos);
  // A key shorter than the index's is padded with blanks, never left with old bytes.
  int16_t n = db::NdxCreate("TEST", "IIF(AMOUNT = 3, 'AB', NAME)", false, false);
  ASSERT_GE(n, 0);
  // KeyOf returns the key at its full length with a zero behind it, the form in which the tests
  // pass keys to the add and remove calls.
  EXPECT_EQ(KeyOf(n, 1), Name8(1) + '\0');
  EXPECT_EQ(KeyOf(n, 3), "AB      "s + '\0');
  EXPECT_EQ(Faults(), "");
}

TEST_F(NdxTreeTest, CaseInsensitiveComparisonOrdersAndFindsWithoutCase) {
  std::vector<std::string> names = {"beta", "ALPHA", "Gamma", "alpha", "BETA"};
  MakePeople(int32_t(names.size()), [&](int32_t i) { return names[size_t(i - 1)]; });
  // The comparison is chosen before the index is built, because the order of the tree depends on
  // it.
  db::SetKeyCompareExact(false);
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  // Without case, records 2 and 4 are equal, and so are 1 and 5. Equal keys stay in record order,
  // so a search for "Beta" finds record 1.
  EXPECT_EQ(Walk(n), (std::vector<int32_t>{2, 4, 1, 5, 3}));
  EXPECT_EQ(db::NdxSearch(n, "GAM"), 1);
  EXPECT_EQ(db::NdxCurrentRecord(n), 3);
  EXPECT_EQ(db::NdxSearch(n, "Beta"), 0);
  EXPECT_EQ(db::NdxCurrentRecord(n), 1);
  EXPECT_EQ(Faults(), "");
}

TEST_F(NdxTreeTest, LockHeldByAnotherOpenIsBusyWithoutWaiting) {
  MakePeople(40, Name8);
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  ASSERT_EQ(db::NdxUnlock(n), 0);
  platform::DosHandle other = -1;
  ASSERT_EQ(platform::DosOpen("TEST.NDX", platform::DosAccess::kReadWrite, &other), platform::kDosOk);
  // The lock is taken through a second handle on the same file, as another program would hold it,
  // on the byte the engine itself locks.
  ASSERT_EQ(platform::DosLockRegion(other, db::kLockBase, 1), platform::kDosOk);
  // Called without waiting, the lock reports busy as -2 and leaves the index marked unlocked, so
  // the later attempt can succeed.
  EXPECT_EQ(db::NdxLock(n, false), -2);
  EXPECT_EQ(db::Ndx(n)->locked, 0);
  ASSERT_EQ(platform::DosUnlockRegion(other, db::kLockBase, 1), platform::kDosOk);
  platform::DosClose(other);
  EXPECT_EQ(db::NdxLock(n, false), 0);
  EXPECT_EQ(db::NdxLock(n, false), 0);   // already held
  // An unlock without a change leaves the header as it was.
  std::string before = Bytes("TEST.NDX");
  EXPECT_EQ(db::NdxUnlock(n), 0);
  // The change counter must not move either, or other programs would drop their cached blocks for
  // nothing.
  EXPECT_EQ(Bytes("TEST.NDX"), before);
}

TEST_F(NdxTreeTest, IndexesBelongToTheirAreas) {
  MakePeople(5, Name8);
  int16_t people = area;
  int16_t by_name = db::NdxCreate("TEST", "NAME", false, false);
  int16_t by_amount = db::NdxCreate("AMT", "AMOUNT", false, false);
  ASSERT_GE(by_amount, 0);
  EXPECT_EQ(db::Area(people)->controlling_index, by_amount);
  EXPECT_EQ(db::NdxOfArea(0), by_amount);   // newest first
  EXPECT_EQ(db::NdxOfArea(1), by_name);
  EXPECT_EQ(db::NdxOfArea(2), -1);
  int16_t other = CreateAndOpen("OTHER", {Spec("X", 'C', 4)});
  // Belonging is asked of the selected area, which is now OTHER, while finding an open index by
  // name looks beyond it.
  EXPECT_FALSE(db::NdxBelongsToArea(by_name));
  EXPECT_EQ(db::FindOpenNdx("test"), by_name);   // in any area
  db::NdxSelect(by_name);                         // not this area's: natural order
  EXPECT_EQ(db::Area(other)->controlling_index, -1);
  db::SelectArea(people);
  db::NdxSelect(by_name);
  EXPECT_EQ(db::Area(people)->controlling_index, by_name);
  EXPECT_EQ(db::NdxDeselect(), 0);
  EXPECT_EQ(db::Area(people)->controlling_index, -1);
  ASSERT_EQ(db::NdxClose(by_amount), 0);
  EXPECT_EQ(db::NdxOfArea(0), by_name);
  // Closing the table closes its remaining index too: the name is no longer found and the number
  // gives null.
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(db::FindOpenNdx("TEST"), -1);
  EXPECT_EQ(db::Ndx(by_name), nullptr);
}

TEST_F(NdxTreeTest, CheckerReportsKeysOutsideTheirSeparators) {
  MakePeople(100, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  std::string good = Bytes("TEST.NDX");
  // Past the root's 4-byte count and the child and record numbers of its first entry, 8 bytes,
  // lies the separator's text.
  size_t first_separator = size_t(HeaderWord32(good, 0)) * 512 + 4 + 8;
  struct Case {
    std::string separator;   // new text of the root's first separator
    const char* fault;
  } cases[] = {
      {Name8(20), "key of record 21 above its separator"},
      {Name8(40), "key of record 32 below its separator"},
  };
  // The true separator is K..31, between leaves of records 1 to 31 and 32 to 62. Lowered to 20, it
  // leaves record 21 as the first key above it in leaf one; raised to 40, it leaves record 32
  // below it in leaf two.
  for (const Case& c : cases) {
    WriteFile(Host("TEST.NDX"), good);
    Patch("TEST.NDX", first_separator, c.separator);
    EXPECT_NE(Faults().find(c.fault), std::string::npos) << c.separator << "\n" << Faults();
  }
}

TEST_F(NdxTreeTest, LyingIndexFilesGiveErrorsNotCrashes) {
  MakePeople(100, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  std::string good = Bytes("TEST.NDX");
  int32_t root = HeaderWord32(good, 0);
  int32_t first_leaf = int32_t(Le32(good, size_t(root) * 512 + 4));
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    size_t keep;   // bytes of the file kept
    uint16_t error;
  } cases[] = {
      {"child beyond the file", size_t(root) * 512 + 4, Le32Bytes(123456789), 0, 702},
      {"key count above keys per block", size_t(first_leaf) * 512, "\x20\0"s, 0, 711},
      {"negative key count", size_t(first_leaf) * 512, "\xff\xff"s, 0, 711},
      {"child naming its parent", size_t(root) * 512 + 4, Le32Bytes(uint32_t(root)), 0, 711},
      {"interior entry without a child", size_t(root) * 512 + 4 + 16, Le32Bytes(0), 0, 711},
  };
  for (const Case& c : cases) {
    std::string file = good;
    if (!c.bytes.empty()) file.replace(c.at, c.bytes.size(), c.bytes);
    if (c.keep > 0) file.resize(c.keep);
    WriteFile(Host("TEST.NDX"), file);
    int16_t n = db::NdxOpen("TEST");
    // The header is sound in these files, so the open succeeds and the damage is met when a walk
    // reads the block.
    ASSERT_GE(n, 0) << c.what;
    db::LastDbError = 0;
    int16_t top = db::NdxTop(n);
    // Key 50 lies in the root's second child, keys 32 to 62, so the search reaches the entry that
    // has lost its child, which going to the top passes by. Damage in the first leaf or its entry
    // is met by the call to the top.
    int16_t search = db::NdxSearch(n, "K0000050");
    int32_t skip = db::NdxSkip(n, 200);
    // Which call fails depends on where the damage lies, so one failure among the three is enough;
    // the error code is fixed for each case.
    EXPECT_TRUE(top == -1 || search == -1 || skip < 0) << c.what;
    EXPECT_EQ(db::LastDbError, c.error) << c.what;
    EXPECT_NE(Faults(), "") << c.what;
    // A failed walk must leave the index in a state that can still be closed.
    ASSERT_EQ(db::NdxClose(n), 0) << c.what;
  }
}

TEST_F(NdxTreeTest, IndexesThatDoNotFitTheirFileAreRefusedAtOpen) {
  MakePeople(100, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  const std::string good = Bytes("TEST.NDX");
  // The file's blocks are numbered from 0, the header, to next_free - 1, so a valid root is above
  // 0 and below next_free, and the file holds at least next_free * 512 bytes.
  const int32_t root = HeaderWord32(good, 0), next_free = HeaderWord32(good, 4);
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    size_t keep;   // bytes of the file kept, 0 all
  } cases[] = {
      {"root beyond the file", 0, Le32Bytes(9999), 0},
      {"root at the next free block", 0, Le32Bytes(uint32_t(next_free)), 0},
      {"next free block beyond the file", 4, Le32Bytes(uint32_t(next_free + 1)), 0},
      {"file cut inside a block", 0, "", size_t(next_free - 2) * 512 + 100},
      {"file cut to its header", 0, "", 512},
      {"last block written short", 0, "", size_t(next_free) * 512 - 200},
      {"negative root", 0, Le32Bytes(0xFFFFFFF0u), 0},
      {"root zero", 0, Le32Bytes(0), 0},
  };
  for (const Case& c : cases) {
    std::string file = good;
    if (!c.bytes.empty()) file.replace(c.at, c.bytes.size(), c.bytes);
    if (c.keep > 0) file.resize(c.keep);
    WriteFile(Host("TEST.NDX"), file);
    db::LastDbError = 0;
    EXPECT_EQ(db::NdxOpen("TEST"), -1) << c.what;
    // Here the header disagrees with the file's length or with itself, which can be seen without
    // reading the tree, so the open itself refuses with 711.
    EXPECT_EQ(db::LastDbError, 711) << c.what;
    EXPECT_NE(Faults(), "") << c.what;
  }
  // Bytes past the next free block do no harm.
  WriteFile(Host("TEST.NDX"), good + std::string(700, '\0'));
  // The 700 bytes added are one whole block and part of another, so neither a spare block nor a
  // length that is no multiple of 512 prevents the open.
  int16_t n = db::NdxOpen("TEST");
  ASSERT_GE(n, 0);
  EXPECT_EQ(db::NdxSearch(n, Name8(100).c_str()), 0);
  EXPECT_GT(root, 0);
}

}  // namespace
}  // namespace kelm::test
