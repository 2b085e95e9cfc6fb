// The rule engine in process: AND and OR branches, calls and their cache,
// repeated and negated calls, restarts, the rule stack and assignments.
// The question and the screen lines go to the front end, recorded here; the
// end-to-end tests ask the question on the screen.
#include <cstring>
#include <string>

#include "core/core_fixture.h"

namespace kelm::test {
namespace {

using RulesTest = CoreTest;

// Variable 0, "trace", records which lines ran: each mark k makes it
// trace * 10 + k. Variable 1 is a counter, 2 a string, 3 a number array of
// 3, 4 a string array of 2.
constexpr uint16_t kTrace = 0, kCounter = 1, kText = 2, kNumbers = 3, kTexts = 4;

// The first word names the target and the rest computes the value: with trace 1 and k 5 it is 1 *
// 10 + 5 = 15. Marks from 1 to 9 therefore read as digits in the order the lines ran. An
// assignment counts as true, so an AND chain continues after it.
ImageLine Mark(int k, unsigned connective = 0) {
  return AssignLine(Code().Word(23, kTrace).Word(23, kTrace).Byte(10).Op(16).Byte(uint8_t(k)).Op(19).End(),
                    connective);
}
ImageLine Truth(bool value, unsigned connective = 0) {
  return TestLine(Code().Byte(value ? 1 : 0).End(), connective);
}
ImageLine Count(unsigned connective = 0) {
  return AssignLine(Code().Word(23, kCounter).Word(23, kCounter).Byte(1).Op(19).End(), connective);
}
// Pairs with Count: the counter is raised first and then compared, so a limit of 5 holds for
// counts 1 to 4.
ImageLine CounterBelow(int limit, unsigned connective) {
  return TestLine(Code().Word(23, kCounter).Byte(uint8_t(limit)).Op(7).End(), connective);
}

Image WithRules(std::vector<ImageRule> rules) {
  Image image;
  // The order must match the indices kTrace to kTexts. The first value is the type, 2 for numbers
  // and 1 for strings; a second one is the array size.
  image.variables = {{2}, {2}, {1}, {2, 3}, {1, 2}};
  image.rules = std::move(rules);
  return image;
}

// Connectives join a line to the ones before it; a rule's first line keeps the default 0.
constexpr unsigned kAnd = 2, kOr = 3;
// Cases below combine this with 0x0400 for a stored false. A stored true is 0x0200, and status()
// reads these bits as 0x04 and 0x02.
constexpr uint16_t kCacheOn = 0x0800;

TEST_F(RulesTest, AndOrBranchesAndCalls) {
  struct Case {
    const char* name;
    std::vector<ImageRule> rules;
    double trace;
  };
  // Rule 0 is the main rule, and the first argument of RuleLine selects the action: 7 calls, 11
  // forgets, 12 calls negated, 13 and 14 switch caching on and off. In the case giving 25, the
  // false first line skips mark 1, the OR branch marks 2, the next false skips mark 4 and the last
  // branch marks 5. Most rules close with an empty line because the last line of a rule cannot
  // open an OR branch.
  const Case cases[] = {
      {"false first line skips its AND chain and runs the OR branch",
       {{"", 0, {Truth(false), Mark(2, kAnd), Mark(3, kOr), EmptyLine()}}}, 3},
      {"true AND chain makes the rule true without the OR branch",
       {{"", 0, {Truth(true), Mark(2, kAnd), Mark(3, kOr), EmptyLine()}}}, 2},
      {"the last line never opens an OR branch",
       {{"", 0, {Truth(false), Mark(3, kOr)}}}, 0},
      {"a second branch that fails part-way goes on to the third",
       {{"", 0, {Truth(false), Mark(1, kAnd), Mark(2, kOr), Truth(false, kAnd), Mark(4, kAnd), Mark(5, kOr),
                 EmptyLine()}}},
       25},
      {"a false line inside the chain goes to the next OR branch",
       {{"", 0, {Mark(1), Truth(false, kAnd), Mark(2, kAnd), Mark(3, kOr), Mark(4, kAnd), EmptyLine()}}}, 134},
      {"a true call resumes the caller's AND chain",
       {{"", 0, {RuleLine(7, 1), Mark(5, kAnd), EmptyLine()}}, {"", 0, {Mark(1), EmptyLine()}}}, 15},
      {"a false call takes the caller's OR branch",
       {{"", 0, {RuleLine(7, 1), Mark(5, kAnd), Mark(6, kOr), EmptyLine()}},
        {"", 0, {Mark(1), Truth(false, kAnd), EmptyLine()}}},
       16},
      {"truth goes up through several callers",
       {{"", 0, {RuleLine(7, 1), Mark(9, kAnd), EmptyLine()}}, {"", 0, {RuleLine(7, 2), EmptyLine()}},
        {"", 0, {Mark(1), EmptyLine()}}},
       19},
      {"without caching a rule runs at every call",
       {{"", 0, {RuleLine(7, 1), RuleLine(7, 1, kAnd), EmptyLine()}}, {"", 0, {Mark(1), EmptyLine()}}}, 11},
      {"with caching a true rule runs once",
       {{"", 0, {RuleLine(7, 1), RuleLine(7, 1, kAnd), EmptyLine()}}, {"", kCacheOn, {Mark(1), EmptyLine()}}}, 1},
      {"a cached false answers without running",
       {{"", 0, {RuleLine(7, 1), Mark(2, kAnd), Mark(3, kOr), EmptyLine()}},
        {"", uint16_t(kCacheOn | 0x0400), {Mark(1), EmptyLine()}}},
       3},
      {"forget makes a cached rule run again",
       {{"", 0, {RuleLine(7, 1), RuleLine(11, 1, kAnd), RuleLine(7, 1, kAnd), EmptyLine()}},
        {"", kCacheOn, {Mark(1), EmptyLine()}}},
       11},
      {"cache on after a run takes the value written by that run... once forgotten it runs",
       {{"", 0, {RuleLine(7, 1), RuleLine(13, 1, kAnd), RuleLine(7, 1, kAnd), RuleLine(7, 1, kAnd), EmptyLine()}},
        {"", 0, {Mark(1), EmptyLine()}}},
       11},
      {"cache off makes every call run",
       {{"", 0, {RuleLine(14, 1), RuleLine(7, 1, kAnd), RuleLine(7, 1, kAnd), EmptyLine()}},
        {"", kCacheOn, {Mark(1), EmptyLine()}}},
       11},
      {"a negated call of a false rule is true",
       {{"", 0, {RuleLine(12, 1), Mark(7, kAnd), EmptyLine()}}, {"", 0, {Truth(false), EmptyLine()}}}, 7},
      {"a negated call of a true rule is false",
       {{"", 0, {RuleLine(12, 1), Mark(7, kAnd), Mark(8, kOr), EmptyLine()}}, {"", 0, {Mark(1), EmptyLine()}}},
       18},
      {"a negated call of a rule decided by a negated call",
       {{"", 0, {RuleLine(12, 1), Mark(7, kAnd), EmptyLine()}}, {"", 0, {RuleLine(12, 2), EmptyLine()}},
        {"", 0, {Mark(1), EmptyLine()}}},
       17},
      {"a leading cache line hands on true",
       {{"", 0, {RuleLine(13, 1), Mark(1, kAnd), EmptyLine()}}, {"", 0, {Mark(9), EmptyLine()}}}, 1},
  };
  for (const Case& c : cases) {
    // The result 1 means the run ended normally, not that the main rule was true: the case
    // expecting trace 0 returns 1 as well.
    EXPECT_EQ(Prove(WithRules(c.rules)), 1) << c.name;
    EXPECT_EQ(NumberVar(kTrace), c.trace) << c.name;
    // However the branches went, the rule stack must be fully unwound.
    EXPECT_EQ(core::RuleDepth, 0) << c.name;
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(RulesTest, QuestionsAndScreenLinesGoToTheFrontEnd) {
  core::InstallFrontEnd(&kRecordingFrontEnd);
  // The front end receives the 5 as the screen number and the 2 as its kind.
  const ImageLine screen_line = {LineWord(1, 2, kAnd), 5, {}};
  struct Case {
    bool answer;
    std::vector<std::string> calls;
    double trace;
  };
  // A yes continues the AND chain through the screen line to mark 1; a no jumps to the OR branch,
  // so the screen line is never reached.
  const Case cases[] = {
      {true, {"ask Is it raining?", "screen 5 kind 2 at -1,-1"}, 1},
      {false, {"ask Is it raining?"}, 2},
  };
  for (const Case& c : cases) {
    // Replacing the whole record drops the previous case's calls, and the answer has to be set
    // before the run asks for it.
    Recorded() = FrontEndRecord();
    Recorded().answer = c.answer;
    // Rule 1 has a text but no lines, so calling it means asking the question, and the answer
    // becomes its truth value.
    ASSERT_EQ(Prove(WithRules({{"", 0, {RuleLine(7, 1), screen_line, Mark(1, kAnd), Mark(2, kOr), EmptyLine()}},
                               {"Is it raining?", 0, {}}})),
              1);
    EXPECT_EQ(Recorded().calls, c.calls) << c.answer;
    EXPECT_EQ(NumberVar(kTrace), c.trace) << c.answer;
  }
  // A main rule without lines is asked as well.
  Recorded() = FrontEndRecord();
  ASSERT_EQ(Prove(WithRules({{"", 0, {}}})), 1);
  EXPECT_EQ(Recorded().calls, std::vector<std::string>{"ask (none)"});
}

TEST_F(RulesTest, FinishedCallsWriteTheCacheExceptTrueNegatedOnes) {
  // Rule 2 is false, so its negated call is true and the chain reaches rule 3. Rule 3 is true,
  // which makes its negated call false; had that negated result been stored, its status would read
  // 0x04 instead of 0x02.
  ASSERT_EQ(Prove(WithRules({{"", 0, {RuleLine(7, 1), RuleLine(12, 2, kAnd), RuleLine(12, 3, kAnd), EmptyLine()}},
                             {"", 0, {Truth(true), EmptyLine()}},
                             {"", 0, {Truth(false), EmptyLine()}},
                             {"", 0x0200, {Truth(true), EmptyLine()}}})),
            1);
  EXPECT_EQ(core::RuleTable[1].status(), 0x02);   // true, written although caching is off
  EXPECT_EQ(core::RuleTable[2].status(), 0x04);   // false
  EXPECT_EQ(core::RuleTable[3].status(), 0x02);   // the initial value, left alone
}

TEST_F(RulesTest, RepeatCallsWhileTheRuleIsTrue) {
  // Runs 1 to 4 of rule 1 are true and the fifth raises the counter to 5 and fails. The repeat
  // then counts as false, which skips mark 1 and takes the OR branch.
  ASSERT_EQ(Prove(WithRules({{"", 0, {RuleLine(9, 1), Mark(1, kAnd), Mark(2, kOr), EmptyLine()}},
                             {"", 0, {Count(), CounterBelow(5, kAnd), EmptyLine()}}})),
            1);
  EXPECT_EQ(NumberVar(kCounter), 5);
  EXPECT_EQ(NumberVar(kTrace), 2);   // the repeat ends false
}

TEST_F(RulesTest, RestartRunsTheRuleAgainFromItsFirstLine) {
  // Main restarts itself until the counter reaches 3.
  ASSERT_EQ(Prove(WithRules({{"", 0, {Count(), CounterBelow(3, kAnd), RuleLine(10, 0, kAnd), EmptyLine()}}})), 1);
  EXPECT_EQ(NumberVar(kCounter), 3);
  // A rule two calls down restarts its caller's caller.
  ASSERT_EQ(Prove(WithRules({{"", 0, {RuleLine(7, 1), EmptyLine()}},
                             {"", 0, {Mark(1), RuleLine(7, 2, kAnd), EmptyLine()}},
                             {"", 0, {Count(), CounterBelow(3, kAnd), RuleLine(10, 1, kAnd), EmptyLine()}}})),
            1);
  EXPECT_EQ(NumberVar(kCounter), 3);
  EXPECT_EQ(NumberVar(kTrace), 111);
  EXPECT_EQ(core::RuleDepth, 0);
}

TEST_F(RulesTest, RestartOfARuleThatIsNotActiveEndsTheRun) {
  // Rule 1 was never called, so it is neither started nor able to be restarted: marks 9 and 2 both
  // stay out. The run still counts as ended normally and returns 1.
  EXPECT_EQ(Prove(WithRules({{"", 0, {Mark(1), RuleLine(10, 1, kAnd), Mark(2, kAnd), EmptyLine()}},
                             {"", 0, {Mark(9), EmptyLine()}}})),
            1);
  EXPECT_EQ(NumberVar(kTrace), 1);
}

// Rule k calls rule k + 1; the last one marks the trace.
std::vector<ImageRule> Chain(int rules) {
  // A chain of n rules is n deep when the last one runs, the main rule included.
  std::vector<ImageRule> chain;
  for (int k = 0; k + 1 < rules; ++k) chain.push_back({"", 0, {RuleLine(7, uint16_t(k + 1)), EmptyLine()}});
  chain.push_back({"", 0, {Mark(1), EmptyLine()}});
  return chain;
}

TEST_F(RulesTest, HundredActiveRulesFitAndOneMoreOverflows) {
  EXPECT_EQ(Prove(WithRules(Chain(100))), 1);
  EXPECT_EQ(NumberVar(kTrace), 1);
  EXPECT_TRUE(Shown().empty());
  // The 101st rule is refused before it runs, so the trace stays 0 and Prove returns 0, unlike a
  // run that merely ends false.
  EXPECT_EQ(Prove(WithRules(Chain(101))), 0);
  EXPECT_EQ(NumberVar(kTrace), 0);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Rule stack overflow", 0x4F}}));
}

TEST_F(RulesTest, UnsupportedLineTypeEndsTheRun) {
  // Work done before the bad line remains: mark 1 is kept, mark 2 never runs, and the result is 0.
  EXPECT_EQ(Prove(WithRules({{"", 0, {Mark(1), {LineWord(3, 5, kAnd), 0, {0}}, Mark(2, kAnd), EmptyLine()}}})), 0);
  EXPECT_EQ(NumberVar(kTrace), 1);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Unsupported line type 5", 0x4E}}));
}

TEST_F(RulesTest, NoOpLinesHandOnTheCurrentTruthValue) {
  // If the no-op made the value true, mark 2 would run; the false from the first line must instead
  // carry on to the OR branch.
  EXPECT_EQ(Prove(WithRules({{"", 0, {Truth(false), {LineWord(0, 1, kAnd), 0, {0}}, Mark(2, kAnd), Mark(3, kOr),
                                      EmptyLine()}}})),
            1);
  EXPECT_EQ(NumberVar(kTrace), 3);
}

TEST_F(RulesTest, AssignmentsStoreIntoEveryKindOfTarget) {
  const std::string long_text(85, 'q');
  // An element target has two code blocks: the first computes the index and pushes the element to
  // fix its address, and the second computes the value. Index 2 with value 42 thus lands in
  // numbers[2]. Index 3 is past the end of the array, so 7 goes to the scratch cell and the run
  // continues.
  ASSERT_EQ(Prove(WithRules({{"", 0,
                              {AssignLine(Code().Word(24, kText).Text(long_text).End()),
                               AssignLine(Code().Word(25, kNumbers).Byte(2).Word(25, kNumbers).End().Byte(42).End(), kAnd),
                               AssignLine(Code().Word(26, kTexts).Byte(1).Word(26, kTexts).End().Text("abc").End(), kAnd),
                               AssignLine(Code().Word(25, kNumbers).Byte(3).Word(25, kNumbers).End().Byte(7).End(), kAnd),
                               EmptyLine()}}})),
            1);
  // Assignment cuts the 85 characters to 80.
  EXPECT_EQ(std::string(StringVar(kText)), std::string(80, 'q'));
  auto* numbers = static_cast<double*>(core::VariableTable[kNumbers].storage);
  EXPECT_EQ(numbers[0], 0);
  EXPECT_EQ(numbers[1], 0);
  EXPECT_EQ(numbers[2], 42);
  auto* texts = static_cast<char**>(core::VariableTable[kTexts].storage);
  // Only the assigned element gets a buffer; its neighbour stays null.
  EXPECT_EQ(texts[0], nullptr);
  ASSERT_NE(texts[1], nullptr);
  EXPECT_STREQ(texts[1], "abc");
  EXPECT_EQ(core::ScratchNumber, 7);   // the element out of bounds
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Array bounds overflow", 0x4F}}));
}

TEST_F(RulesTest, ElementTargetOfTheOtherKindStoresIntoScratch) {
  // A string-element target whose code pushes a number element: the string
  // must not land in the 8-byte number cell.
  ASSERT_EQ(Prove(WithRules({{"", 0,
                              {AssignLine(Code().Word(26, kTexts).Byte(0).Word(25, kNumbers).End()
                                              .Text(std::string(80, 'w')).End()),
                               EmptyLine()}}})),
            1);
  auto* numbers = static_cast<double*>(core::VariableTable[kNumbers].storage);
  EXPECT_EQ(numbers[0], 0);
  // All 80 characters arrive in the scratch string, so the mismatch redirects the text without
  // shortening it.
  EXPECT_EQ(std::string(core::ScratchString), std::string(80, 'w'));
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"String-numeric collision", 0x4F}}));
}

TEST_F(RulesTest, AssignmentsStartWithEmptyValueStacks) {
  core::PushNumber(99);
  core::PushString("left over");
  // The code adds with nothing pushed, so both operands underflow to 0 and the sum is 0. Had the
  // 99 remained, the result would be 99.
  ASSERT_EQ(Prove(WithRules({{"", 0, {AssignLine(Code().Word(23, kCounter).Op(19).End()), EmptyLine()}}})), 1);
  EXPECT_EQ(NumberVar(kCounter), 0);   // 99 was cleared: the addition underflowed
  EXPECT_EQ(core::GetStackDepths().strings, 0);
}

TEST_F(RulesTest, LineCodeThatLeavesNoNumberGivesFalseOrZeroAfterUnderflow) {
  // The assignment finds no number and stores 0, yet still counts as true, so mark 2 runs. The
  // test line's missing number counts as 0 and therefore false, which skips mark 5.
  ASSERT_EQ(Prove(WithRules({{"", 0,
                              {AssignLine(Code().Word(23, kCounter).Text("not a number").End()),
                               Mark(2, kAnd), TestLine(Code().Text("x").End(), kAnd), Mark(5, kAnd),
                               EmptyLine()}}})),
            1);
  EXPECT_EQ(NumberVar(kCounter), 0);
  EXPECT_EQ(NumberVar(kTrace), 2);   // the test line was false
  // The string the test pushed stays, with its tag.
  const core::StackDepths depths = core::GetStackDepths();
  // A failed number pop leaves strings alone. Only one string remains because the earlier "not a
  // number" was cleared when mark 2, an assignment, started.
  EXPECT_EQ(depths.numbers, 0);
  EXPECT_EQ(depths.strings, 1);
  EXPECT_EQ(depths.types, 1);
  EXPECT_EQ(core::PeekType(), core::kTagString);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Stack underflow", 0x4F}, {"Stack underflow", 0x4F}}));
}

}  // namespace
}  // namespace kelm::test
