// The True/False question: the rule's text boxed on the screen, and the
// answer each key gives.
#include <gtest/gtest.h>

#include <string>

#include "ui/front_end.h"
#include "ui/keyboard_fixture.h"

namespace kelm::ui {
namespace {

using Question = Keyboard;

std::string ScreenRow(int row, int column, int count) {
  std::string text;
  for (int c = column; c < column + count; ++c) text.push_back(char(ScreenBuffer[CellOffset(c, row)]));
  return text;
}

TEST_F(Question, AnswersByLetterOrByTheChoiceMarked) {
  const struct {
    const char* keys;
    uint16_t answer;
  } cases[] = {
      {"<Enter>", 1},           // True is marked first
      {"<Tab><Enter>", 0},      // a move marks the other choice
      {"<Down><Up><Enter>", 1},
      {"f", 0}, {"N", 0}, {"t", 1}, {"y", 1},
      {"xq<Right>n", 0},        // other keys change nothing
  };
  for (const auto& c : cases) {
    Type(c.keys);
    EXPECT_EQ(AskTrueFalse("Is it raining?"), c.answer) << c.keys;
  }
}

TEST_F(Question, ShowsItsTextCentredAndCutToTheScreen) {
  Type("t");
  AskTrueFalse("Is it raining?");
  EXPECT_EQ(ScreenRow(10, 32, 14), "Is it raining?");
  EXPECT_EQ(ScreenRow(13, 36, 7), " True  ");
  Type("t");
  AskTrueFalse(std::string(100, 'w').c_str());
  EXPECT_EQ(ScreenRow(10, 2, 75), std::string(75, 'w'));
  EXPECT_NE(ScreenRow(10, 77, 1), "w") << "75 characters are the most shown";
  Type("t");
  EXPECT_EQ(AskTrueFalse(nullptr), 1) << "a rule without a text is asked all the same";
}

}  // namespace
}  // namespace kelm::ui
