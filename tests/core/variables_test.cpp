// Variables: element numbers and bounds, storage placement, string cells.
#include <cstring>

#include "core/core_fixture.h"

namespace kelm::test {
namespace {

using VariablesTest = CoreTest;

// Builds a descriptor with no storage, enough for the functions that work from type and dimensions
// alone. A dimension left out is 0, which the cases below treat as unused.
core::VarDesc Array(uint8_t type, uint16_t d1, uint16_t d2 = 0, uint16_t d3 = 0) {
  return {type, d1, d2, d3, 0, 0, nullptr};
}

TEST_F(VariablesTest, ElementNumbersAndBounds) {
  struct Case {
    const char* name;
    core::VarDesc var;
    uint16_t i, j, k;
    bool inside;
    uint32_t element;
  };
  // Indices count from 0, so the last element of 3 by 4 by 2 is 3 * 4 * 2 - 1 = 23. An index is
  // tested against its own dimension, except where a trailing dimension is 0: there it is ignored.
  const Case cases[] = {
      {"10 by 0 by 0: last", Array(0x82, 10), 9, 0, 0, true, 9},
      {"10 by 0 by 0: one past", Array(0x82, 10), 10, 0, 0, false, 0},
      {"unused indices are ignored", Array(0x82, 10), 3, 7, 9, true, 3},
      {"3 by 4 by 2: last", Array(0x82, 3, 4, 2), 2, 3, 1, true, 23},
      {"3 by 4 by 2: third index out", Array(0x82, 3, 4, 2), 0, 0, 2, false, 0},
      {"2 by 2: first index out", Array(0x81, 2, 2), 2, 0, 0, false, 0},
      {"2 by 2: (1, 1)", Array(0x81, 2, 2), 1, 1, 0, true, 3},
      {"second dimension 0 under a third: never inside", Array(0x82, 4, 0, 3), 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t element = 0;
    EXPECT_EQ(core::ElementNumber(c.var, c.i, c.j, c.k, &element), c.inside) << c.name;
    // For an index outside, the element in the table is only a filler and is not compared.
    if (c.inside) {
      EXPECT_EQ(element, c.element) << c.name;
    }
  }
  EXPECT_EQ(core::ElementCount(Array(0x82, 3, 4, 2)), 24u);
  // A dimension of 0 counts as 1, giving 4 * 1 * 3 = 12, although the case above finds no index
  // inside such an array.
  EXPECT_EQ(core::ElementCount(Array(0x82, 4, 0, 3)), 12u);
}

TEST_F(VariablesTest, StorageFollowsTableOrderWithEachCellAligned) {
  Image image;
  // In order: a string, a number, 3 numbers, 2 strings, a number. The offsets below depend on this
  // order.
  image.variables = {{1}, {2}, {2, 3}, {1, 2}, {2}};
  image.rules = {{"", 0, {}}};
  ASSERT_EQ(Load(image), "");
  ASSERT_TRUE(core::AllocateVariableStorage());
  auto at = [](int v) { return static_cast<uint8_t*>(core::VariableTable[v].storage); };
  EXPECT_EQ(at(1), at(0) + 88);                      // 81-byte string, then the next multiple of 8
  EXPECT_EQ(at(2), at(1) + 8);
  EXPECT_EQ(at(3), at(2) + 3 * 8);
  // A string array holds one pointer per element here, not the characters, so its size follows the
  // pointer size of the build.
  EXPECT_EQ(at(4), at(3) + 2 * sizeof(char*));
  for (int v = 0; v < 5; ++v) EXPECT_EQ(reinterpret_cast<uintptr_t>(at(v)) % 8, 0u) << v;
  EXPECT_STREQ(reinterpret_cast<const char*>(at(0)), "");
  EXPECT_EQ(*reinterpret_cast<double*>(at(4)), 0);
}

TEST_F(VariablesTest, NoVariablesNoStorage) {
  Image image;
  image.variables = {{7}};   // a type without storage
  image.rules = {{"", 0, {}}};
  ASSERT_EQ(Load(image), "");
  // Having nothing to allocate still counts as success; only the storage pointer stays null.
  ASSERT_TRUE(core::AllocateVariableStorage());
  EXPECT_EQ(core::VariableTable[0].storage, nullptr);
}

TEST_F(VariablesTest, StringElementIsMadeOnceAndStoresKeepEightyCharacters) {
  // A null slot stands for an element whose cell has not been made yet.
  char* slots[2] = {nullptr, nullptr};
  core::VarDesc var = {core::kVarStringArray, 2, 0, 0, 0, 0, slots};
  char* cell = core::StringElement(var, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(cell, "");
  EXPECT_EQ(core::StringElement(var, 1), cell);
  // Making element 1 must leave its neighbour unmade: cells come one at a time, on first use.
  EXPECT_EQ(slots[0], nullptr);
  // 85 characters are cut to 80, which with the closing zero makes 81 bytes.
  core::StoreString(cell, std::string(85, 'k').c_str());
  EXPECT_EQ(std::string(cell), std::string(80, 'k'));
}

}  // namespace
}  // namespace kelm::test
