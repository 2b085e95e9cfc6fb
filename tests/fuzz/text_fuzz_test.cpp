// Damaged text inputs: key scripts, Kelm source for the compiler, whose every
// accepted image must load and list, and key expressions of index files.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/core_internal.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_support.h"
#include "kelmc/kelmc.h"
#include "keyexpr/keyexpr.h"
#include "platform/console.h"
#include "platform/console_internal.h"
#include "platform/dos.h"
#include "platform/platform.h"
#include "support/field_spec.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

// These two are exact inverses: the conversion goes by length, so zero bytes and broken UTF-8
// survive the trip between the text a parser takes and the bytes that Mutate and KeepFailingInput
// take.
FuzzBytes AsBytes(const std::string& text) { return FuzzBytes(text.begin(), text.end()); }
std::string AsText(const FuzzBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Splices pieces of the language into text at random places: brackets,
// names, boundary numbers and long runs, which byte damage rarely forms.
std::string Splice(std::string text, std::mt19937& generator, const std::vector<std::string>& pieces) {
  // One to four edits, each made on the result of the one before, so a later piece can land inside
  // an earlier one.
  int rounds = 1 + int(generator() % 4);
  for (int r = 0; r < rounds; ++r) {
    const std::string& piece = pieces[generator() % pieces.size()];
    // The position may equal the size, which puts the piece at the very end. An empty text takes
    // its piece at 0.
    size_t at = text.empty() ? 0 : generator() % (text.size() + 1);
    if (generator() % 2 == 0 || text.empty()) {
      text.insert(at, piece);
    } else {
      // Overwrites up to 7 bytes, clipped to what is left: at position 98 of 100 a draw of 7
      // removes 2. Positions count bytes, so a multi-byte character may be cut in half, which is
      // welcome damage here.
      size_t length = std::min<size_t>(text.size() - std::min(at, text.size()), generator() % 8);
      text.replace(at, length, piece);
    }
  }
  return text;
}

// Replaces one word of text (a run of letters, digits, "_" and ".") with a
// number when it is a number, else with another word: damage that keeps the
// grammar, so that the checks behind the parser are reached.
std::string ReplaceWord(const std::string& text, std::mt19937& generator,
                        const std::vector<std::string>& numbers, const std::vector<std::string>& words) {
  // The cast matters: isalnum is undefined for negative values, and the bytes of non-ASCII
  // characters are negative where char is signed. Taking "." as part of a word keeps "12.5" and
  // ".AND." whole.
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = 0; at < text.size();) {
    if (!is_word(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && is_word(text[end])) ++end;
    // Each span is a start and a length: "STR(AMOUNT, 10, 2)" gives {0,3}, {4,6}, {12,2} and
    // {16,1}.
    spans.push_back({at, end - at});
    at = end;
  }
  // Damage may leave a text with no word at all; the choice below would then take a remainder by
  // zero.
  if (spans.empty()) return text;
  auto [at, length] = spans[generator() % spans.size()];
  // The first character alone decides: "2x" counts as a number, ".5" as a word. A sign lies
  // outside the span, so replacing the 1 of "-1" by "-1" gives "--1".
  const bool number = std::isdigit(static_cast<unsigned char>(text[at])) != 0;
  const std::vector<std::string>& choices = number ? numbers : words;
  std::string result = text;
  // The draw may hit the word already there, so some cases run undamaged.
  result.replace(at, length, choices[generator() % choices.size()]);
  return result;
}

// Boundary numbers in the forms the languages write them.
const std::vector<std::string>& NumberPieces() {
  // Values on both sides of the 8, 16 and 32 bit limits, then forms that strain number parsing:
  // 1e309 is beyond a double, 1e-400 falls below its smallest value, and "0x" and ".5e" stop
  // before their digits.
  static const std::vector<std::string> pieces = {
      "0", "1", "-1", "25", "26", "79", "80", "81", "127", "128", "129", "255", "256",
      "32767", "32768", "65535", "65536", "2147483647", "4294967295", "4294967296",
      "1e308", "1e309", "-1e308", "0x", "0xFFFFFFFFFFFF", "9999999999999999999999", ".5e", "1e-400"};
  return pieces;
}

// Takes the list by value and returns it extended. Splice draws evenly over the result, so the 28
// numbers weigh as much as 28 grammar pieces.
std::vector<std::string> WithNumbers(std::vector<std::string> pieces) {
  for (const std::string& number : NumberPieces()) pieces.push_back(number);
  return pieces;
}

// ---- Key scripts ---------------------------------------------------------------------

TEST(KeyScriptFuzzTest, DamagedScriptsParseOrGiveAReason) {
  const std::string base = std::string(kRichKeys) +
                           "\r\n<S-Tab><C-A><A-Z><F12><0x1C0D><lt><Space><ScrollLock><C-Break>"
                           "Größe ┌─┐\n<c-enter><s-del>";
  // Among the pieces are UTF-8 sequences cut short, a byte that UTF-8 never uses and key names
  // that do not close. The zero byte is built with a length because a plain literal would end at
  // it and give an empty string.
  const std::vector<std::string> pieces = WithNumbers(
      {"<", ">", "<0x", "<0x1", "<0xFFFF>", "<0x10000>", "<0x>", "<C-", "<A-", "<S-", "<F",
       "<F0>", "<F13>", "<lt", "\xC3", "\xE2\x94", "\xF0\x9F\x98\x80", "\xFF", std::string(1, '\0'),
       "\r", "\n", std::string(300, '<'), "<" + std::string(300, 'A') + ">"});
  const int cases = FuzzIterations(20000);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("key-script", i);
    std::string text = i % 2 ? AsText(Mutate(AsBytes(base), generator)) : Splice(base, generator, pieces);
    std::vector<platform::ScriptEntry> entries;
    std::string error;
    // Declared before the guard, which is given its address, so that it is destroyed after the
    // guard.
    const FuzzBytes kept = AsBytes(text);
    HangGuard guard("key-script", i, &kept);
    bool parsed = platform::ParseKeyScript(text, &entries, &error);
    // Both outcomes are right for a damaged script; a refusal only has to say why.
    if (!parsed) {
      EXPECT_FALSE(error.empty()) << "refused without a reason";
    }
    // Checked for refused scripts too. The size counts bytes, so a character outside ASCII leaves
    // some slack in the bound.
    EXPECT_LE(entries.size(), text.size()) << "more keys than characters";
    // Stops at the first failing case, once its input has been kept, since the failure state stays
    // set and would blame every later case as well.
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("key-script", i, AsBytes(text));
      break;
    }
  }
}

// ---- Kelm source --------------------------------------------------------------------

// What the compiler accepts, the run-time must load and the lister must read.
TEST(SourceFuzzTest, DamagedSourceCompilesToLoadableImagesOrGivesErrors) {
  TempDir dir;
  core::MessageSinkForTests = [](const char*, uint8_t) {};
  core::InstallEngineHost();
  const std::string base = kRichSource;
  // Many pieces open something without closing it, so the parser meets the end of the text or a
  // foreign word in mid-construct. The 200 brackets test nesting depth, the 300-character name and
  // string test length limits.
  const std::vector<std::string> pieces = WithNumbers(
      {"(", ")", "[", "]", ",", "\"", "|", "\\x", "\\", ";", "\n", " and ", " or ", "not ",
       "end\n", "rule x\n", "screen s\n", "picture\n", "colours\n", "key . 0x1F\n", "at ",
       "width ", "height ", "buttons ", "choices ", "attr ", "decimals ", "flags ", "cache",
       "scores[", "grid[1,", "#NAME", "$NAME@score", "UPPER(", "ARSUM(", "PI()", "line 6, 6, ",
       "line 1, 1, 9999", "line 31, 31", "call ", "repeat advise", "restart advise",
       "number big[65535, 65535, 65535]\n", "string s[0]\n", std::string(300, 'x'),
       "\"" + std::string(300, 'y') + "\"", std::string(200, '('), "|" + std::string(100, '#') + "|\n",
       "\xE2\x94\x80", "\xFF\xFE", std::string(1, '\0'), "\t"});
  const std::vector<std::string> source_words = {
      "score", "scores", "grid", "name", "verdict", "advise", "form", "choices", "result", "helpme",
      "likes_risk", "UPPER", "LEN", "ARSUM", "QUIT", "input", "output", "check", "radio", "item",
      "passive", "choice", "display", "dialog", "menu", "print", "help", "call", "forget", "test",
      "let", "and", "or", "not", "end", "rule", "screen", "picture", "number", "string", "main"};
  const int cases = FuzzIterations(1500);
  int compiled = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("kelmc-source", i);
    // Cases take turns by i % 3: raw byte damage, spliced pieces, and whole words exchanged. The
    // last keeps most of the grammar and so gets furthest into the compiler.
    std::string source = i % 3 == 0   ? AsText(Mutate(AsBytes(base), generator))
                         : i % 3 == 1 ? Splice(base, generator, pieces)
                                      : ReplaceWord(base, generator, NumberPieces(), source_words);
    const FuzzBytes kept = AsBytes(source);
    HangGuard guard("kelmc-source", i, &kept);
    std::vector<uint8_t> image;
    std::string messages;
    if (kelmc::Compile("fuzz.kelm", source, 0, &image, &messages)) {
      ++compiled;
      // Must come before both uses below: the lister and the loader then get the same finished
      // bytes.
      kelmc::AppendTrailer(0, &image);
      std::string listing;
      EXPECT_TRUE(kelmc::Disassemble(image, &listing)) << "accepted image does not list";
      WriteBytes(dir.File("app.kvi"), image);
      const char* fault = core::LoadImageFile(dir.File("app.kvi").c_str());
      // The loader returns null for success and the reason otherwise. The message is streamed only
      // when the check fails, so a null reason is never printed.
      EXPECT_EQ(fault, nullptr) << "accepted image refused: " << fault;
      // Runs after a refused load too, so that no case starts with the application of the one
      // before.
      core::ReleaseApplication();
    } else {
      EXPECT_NE(messages.find("error"), std::string::npos) << "refused without an error";
    }
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("kelmc-source", i, AsBytes(source));
      break;
    }
  }
  core::MessageSinkForTests = nullptr;
  // Guards the test itself: if nearly everything were refused, the loader and lister would hardly
  // be tried. With 1500 cases more than 75 must compile.
  EXPECT_GT(compiled, cases / 20);
}

// An array of 65535 x 65535 numbers needs 32 GB: the run-time refuses such an
// image as damaged ("variable 0 is an array too large to address"), so the
// compiler refuses the declaration rather than write that image.
TEST(SourceFuzzTest, CompilerRefusesArraysTooLargeToAddress) {
  TempDir dir;
  std::vector<uint8_t> image;
  std::string messages;
  // Two outcomes pass: a refusal here, or an image that the run-time loads. Only an accepted
  // declaration with a refused image fails.
  if (!kelmc::Compile("big.kelm", "number big[65535, 65535]\nrule r\n    test 1\nend\n", 0, &image,
                      &messages))
    return;   // refused with a message: sound
  kelmc::AppendTrailer(0, &image);
  WriteBytes(dir.File("app.kvi"), image);
  const char* fault = core::LoadImageFile(dir.File("app.kvi").c_str());
  EXPECT_EQ(fault, nullptr) << "the compiler wrote an image the run-time refuses: " << fault;
  core::ReleaseApplication();
}

// ---- Key expressions ----------------------------------------------------------------

class KeyExpressionFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MapDriveC(drive_c_.path()), "");
    platform::SetClockDate(2026, 12, 22);
    core::MessageSinkForTests = [](const char*, uint8_t) {};
    core::InstallEngineHost();
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
    // One field of each type the expressions use, so that a damaged expression can mix kinds.
    const db::FieldSpec fields[] = {Spec("NAME", 'C', 60), Spec("AMOUNT", 'N', 19, 4),
                                    Spec("BORN", 'D', 8), Spec("OK", 'L', 1)};
    ASSERT_EQ(db::DbfCreate("KEYS", 4, fields, false), 0);
    ASSERT_GE(db::DbfOpen("KEYS"), 0);
    const std::string longest(60, 'z');
    const char* names[] = {"", "Ann", longest.c_str()};
    const double amounts[] = {0, -1e15, 123.4567};
    const char* days[] = {"", "20260229", "17520914"};
    // Record 1 is blank or zero, record 2 ordinary text with awkward values, record 3 a full-width
    // name. With four decimals -1e15 needs 22 characters where the field has 19, and 2026 has no
    // 29 February, so the results of the puts are not checked.
    for (int r = 0; r < 3; ++r) {
      // Without the blanks, a field whose put is refused could carry over the value of the
      // previous record.
      std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
      (void)db::DbfFieldPut(db::DbfFieldFind("NAME"), names[r]);
      (void)db::DbfFieldPut(db::DbfFieldFind("AMOUNT"), &amounts[r]);
      (void)db::DbfFieldPut(db::DbfFieldFind("BORN"), days[r]);
      (void)db::DbfFieldPut(db::DbfFieldFind("OK"), r % 2 ? "T" : "?");
      // Record number 0 appends, which gives the records 1 to 3 that the test visits.
      ASSERT_EQ(db::DbfWrite(0), 0);
    }
  }
  void TearDown() override {
    (void)db::DbfCloseAll();
    core::MessageSinkForTests = nullptr;
    platform::HostOptions defaults;
    std::string error;
    // The files are closed above before the drive settings go back to their defaults.
    platform::ConfigureDos(defaults, &error);
  }
  // A member, so the directory exists before SetUp maps it and is removed only after TearDown has
  // closed the files in it.
  TempDir drive_c_;
};

TEST_F(KeyExpressionFuzzTest, DamagedExpressionsCompileAndEvaluateOrAreRefused) {
  // The fifth divides by AMOUNT-AMOUNT, which is zero on every record, after raising 2 to powers
  // as extreme as the stored amounts.
  const std::vector<std::string> bases = {
      "UPPER(NAME)+DTOS(BORN)",
      "IIF(OK, STR(AMOUNT, 10, 2), SUBSTR(NAME, 2, 5))",
      "DTOC(CTOD(\"12/31/99\")+AMOUNT)",
      "SOUNDEX(NAME)+STR(RECNO())+STR(RECCOUNT())",
      "VAL(NAME)*2^AMOUNT/(AMOUNT-AMOUNT)",
      "NAME$\"Ann\" .AND. .NOT. DELETED() .OR. AMOUNT>=1 .AND. BORN<DATE()",
      "TIME()+DTOS(DATE())",
  };
  // The long sum joins NAME 17 times, 17 x 60 = 1020 characters at full width, to press on the
  // limit of the result buffer. The SUBSTR and STR pieces carry negative, zero and oversized
  // arguments.
  const std::vector<std::string> pieces = WithNumbers(
      {"(", ")", ",", "\"", "'", "+", "-", "*", "/", "^", "**", "$", "=", "#", "<>", "<=", ">=",
       ".AND.", ".OR.", ".NOT.", ".T.", ".F.", "NAME", "AMOUNT", "BORN", "OK", "NOSUCH",
       "SUBSTR(", "STR(", "IIF(", "UPPER(", "DTOS(", "CTOD(", "VAL(", "SOUNDEX(", "RECNO()",
       std::string(200, '('), std::string(100, ')'), "SUBSTR(NAME,-1,99999)",
       "STR(AMOUNT,255,255)", "STR(AMOUNT,0,-1)", "SUBSTR(NAME,0,0)", std::string(120, '"'),
       "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME",
       "\xFF", std::string(1, '\t')});
  const std::vector<std::string> expression_words = {
      "NAME", "AMOUNT", "BORN", "OK", "NOSUCH", "SUBSTR", "STR", "IIF", "UPPER", "DTOS", "DTOC",
      "CTOD", "VAL", "SOUNDEX", "RECNO", "RECCOUNT", "DATE", "TIME", "DELETED", ".AND.", ".T.", "A"};
  // The undamaged expressions must parse, or the cases below would start from text that is refused
  // anyway. The parser hands over the code it allocates, and the caller releases it with DbFree.
  for (const std::string& base : bases) {
    uint8_t* code = nullptr;
    ASSERT_GE(keyexpr::ParseKeyExpression(base.c_str(), &code), 0) << base;
    db::DbFree(code);
  }
  const int cases = FuzzIterations(20000);
  int compiled = 0, built = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("key-expression", i);
    const std::string& base = bases[size_t(i) % bases.size()];
    // Seven bases and three kinds of damage share no factor, so every base meets every kind within
    // 21 cases.
    std::string text = i % 3 == 0   ? AsText(Mutate(AsBytes(base), generator))
                       : i % 3 == 1 ? Splice(base, generator, pieces)
                                    : ReplaceWord(base, generator, NumberPieces(), expression_words);
    // A stored expression is zero-terminated within its 256 header bytes.
    if (i % 5 != 0 && text.size() > 255) text.resize(255);
    // Cuts the text at its first zero byte, where the parser stops reading, so that the kept input
    // and the comparison below hold just what was parsed. Every fifth case may still exceed 255
    // characters.
    text = text.c_str();
    const FuzzBytes kept = AsBytes(text);
    HangGuard guard("key-expression", i, &kept);
    uint8_t* code = nullptr;
    int16_t length = keyexpr::ParseKeyExpression(text.c_str(), &code);
    if (length >= 0 && code != nullptr) {
      ++compiled;
      // The compiled code carries its source text, which must come back unchanged.
      EXPECT_STREQ(keyexpr::KeyExpressionText(code), text.c_str());
      for (int32_t record = 1; record <= 3; ++record) {
        (void)db::DbfGo(record);
        // Null means that this record gives no value, which is allowed. The length and type
        // queries take no code, so they are asked right after each evaluation, before the next
        // one.
        const uint8_t* value = keyexpr::EvaluateKeyExpression(code, length);
        if (value != nullptr) {
          EXPECT_LE(keyexpr::KeyResultLength(), int(db::kExpressionBufferSize)) << "value beyond the buffer";
        }
        (void)keyexpr::KeyResultType();
      }
      // Released only after its last use; the index below is built from the text.
      db::DbFree(code);
      // An index built over what compiles must check clean, unless its key
      // changes with the clock.
      const int16_t index = i % 8 == 0 ? db::NdxCreate("KEYS", text.c_str(), i % 16 == 0, false) : -1;
      // Only one case in eight tries to build an index, and the build may be refused for a text
      // that compiled; both give a negative number here.
      if (index >= 0) {
        ++built;
        (void)db::NdxUnlock(-1);
        std::string faults;
        db::NdxCheckResult result;
        // The callback captures nothing, so it can pass as a plain function pointer; the fault
        // list reaches it through the context argument.
        const bool usable = db::CheckIndexFile("KEYS.NDX", db::CurrentArea(), [](const char* fault, void* context) {
          *static_cast<std::string*>(context) += std::string(fault) + "\n";
        }, &faults, &result);
        // The checker runs on clock-dependent keys as well, but its verdict on them is dropped: a
        // key computed again may differ from the stored one.
        if (text.find("TIME") == std::string::npos && text.find("DATE") == std::string::npos) {
          EXPECT_TRUE(usable);
          EXPECT_EQ(faults, "") << "fresh index over " << text;
        }
        (void)db::NdxClose(index);
      }
    }
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("key-expression", i, AsBytes(text));
      break;
    }
  }
  EXPECT_GT(compiled, cases / 20);
  // At 20000 cases at most 2500 try to build, and more than 50 must succeed for the checker to
  // have had real work.
  EXPECT_GT(built, cases / 400);
}

}  // namespace
}  // namespace kelm::test
