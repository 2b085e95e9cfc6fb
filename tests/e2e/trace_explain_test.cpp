// The trace (--trace) and the explanation (--explain) of runs of the
// examples: what the rule engine did, step by step and as a proof.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelm::test {
namespace {

// Checks the record kelm leaves of a run: the events in the order the rule engine produced them,
// and the proof of how the main rule was decided. Most tests take a source from the examples
// directory, compile it in a temporary directory, play a fixed key script and read back the file
// named by an option. Line splitting and filtering by event kind reduce a text trace to the few
// events a test compares, so a failure points at one step. The text and JSON forms are checked
// from separate runs with the same keys, which works only because equal keys give equal runs.
std::string Example(const std::string& name) { return ReadFile(std::string(KELM_SOURCE_DIR) + "/examples/" + name); }

// A final newline ends the last line and starts no empty one, so "a\nb\n" gives two entries. Empty
// lines in the middle are kept as empty strings, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text trace's events of the kinds asked for, without their indentation.
std::vector<std::string> Events(const std::string& trace, const std::vector<std::string>& kinds) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(trace)) {
    // Relies on the line holding something besides spaces: otherwise the search gives npos and
    // substr throws.
    const std::string event = line.substr(line.find_first_not_of(' '));
    // The space added to the kind makes it match as a whole word. Kinds passed in must differ,
    // since an event is added once for each match.
    for (const std::string& kind : kinds)
      if (event.rfind(kind + " ", 0) == 0) events.push_back(event);
  }
  return events;
}

// Leaves out "line", "screen" and "error" events, which other checks pick out by themselves;
// adding a kind here changes the lists expected of both question runs.
const std::vector<std::string> kProofEvents = {"enter", "question", "cache-hit", "negation", "assign", "repeat",
                                               "decided"};

TEST(Trace, QuestionsRunListsRulesAnswersAndValuesInOrder) {
  constexpr const char* kCupQuestion = "\"Did you have another cup of coffee today?\"";
  // The same text serves each round because a repeat enters the rule again at depth 2 instead of
  // nesting deeper.
  const std::string another_cup = "enter \"another_cup\" (rule 2, depth 2) from \"count_cups\":2";
  struct Case {
    // One key for each question actually asked. In "yynyn", y, y, n answer the coffee question,
    // which is asked anew each round, so v0 goes 0, 1, 2; then y is tired and n is sleep. "nyy"
    // has no fourth key, because the second look at "tired" is a cache hit.
    const char* keys;
    std::vector<std::string> events;
  } cases[] = {
      // Two cups, tired, does not sleep well: the first branch of choose_advice.
      {"yynyn",
       {"enter \"diagnose\" (rule 0, depth 0)",
        "enter \"count_cups\" (rule 1, depth 1) from \"diagnose\":1",
        "assign v0 = 0",
        another_cup,
        std::string("question ") + kCupQuestion + " -> True",
        "assign v0 = 1",
        "decided \"another_cup\" -> true by line 2",
        "repeat \"another_cup\"",
        another_cup,
        std::string("question ") + kCupQuestion + " -> True",
        "assign v0 = 2",
        "decided \"another_cup\" -> true by line 2",
        "repeat \"another_cup\"",
        another_cup,
        std::string("question ") + kCupQuestion + " -> False",
        "decided \"another_cup\" -> false by line 1",
        "decided \"count_cups\" -> true by line 3",
        "enter \"choose_advice\" (rule 4, depth 1) from \"diagnose\":2",
        "question \"Do you feel tired?\" -> True",
        "question \"Do you sleep eight hours a night?\" -> False",
        "negation \"Do you sleep eight hours a night?\": false -> true",
        "assign v1 = \"Go to bed earlier.\"",
        "decided \"choose_advice\" -> true by line 3",
        "enter \"show_advice\" (rule 7, depth 1) from \"diagnose\":3",
        "decided \"show_advice\" -> true by line 3",
        "decided \"diagnose\" -> true by line 3"}},
      // No cup, tired, sleeps well: the second branch asks "tired" of the cache.
      {"nyy",
       {"enter \"diagnose\" (rule 0, depth 0)",
        "enter \"count_cups\" (rule 1, depth 1) from \"diagnose\":1",
        "assign v0 = 0",
        another_cup,
        std::string("question ") + kCupQuestion + " -> False",
        "decided \"another_cup\" -> false by line 1",
        "decided \"count_cups\" -> true by line 3",
        "enter \"choose_advice\" (rule 4, depth 1) from \"diagnose\":2",
        "question \"Do you feel tired?\" -> True",
        "question \"Do you sleep eight hours a night?\" -> True",
        "negation \"Do you sleep eight hours a night?\": true -> false",
        "cache-hit \"Do you feel tired?\" -> true",
        "assign v1 = \"A cup of coffee may help.\"",
        "decided \"choose_advice\" -> true by line 6",
        "enter \"show_advice\" (rule 7, depth 1) from \"diagnose\":3",
        "decided \"show_advice\" -> true by line 3",
        "decided \"diagnose\" -> true by line 3"}},
  };
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("questions.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Both cases write to the same path, so the comparison below also needs a run to replace an
    // older trace and not append to it.
    const KelmRun run = RunKelm(dir, app, c.keys, {"--trace=" + dir.File("trace.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = ReadFile(dir.File("trace.txt"));
    EXPECT_EQ(Events(trace, kProofEvents), c.events) << trace;
  }
  // Every line run is there with its kind and the value it handed on.
  const KelmRun run = RunKelm(dir, app, "yynyn", {"--trace=" + dir.File("trace.txt")});
  const std::vector<std::string> lines = Events(ReadFile(dir.File("trace.txt")), {"line"});
  ASSERT_GE(lines.size(), 3u);
  // A line's event is written when the line has finished, so a caller's line follows those of the
  // rule it called. That is why the first is from "count_cups" although "diagnose" was entered
  // earlier, and the last is the final line of "diagnose".
  EXPECT_EQ(lines[0], "line \"count_cups\":1 let -> true");
  EXPECT_EQ(lines[1], std::string("line \"another_cup\":1 call ") + kCupQuestion + " -> true");
  EXPECT_EQ(lines.back(), "line \"diagnose\":3 call \"show_advice\" -> true");
}

TEST(Trace, JsonLinesHoldTheSameEventsOneObjectALine) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("questions.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  ASSERT_EQ(RunKelm(dir, app, "yynyn", {"--trace=" + dir.File("trace.txt")}).status, 0);
  ASSERT_EQ(RunKelm(dir, app, "yynyn", {"--trace=" + dir.File("trace.jsonl"), "--trace-format=jsonl"}).status, 0);
  const std::vector<std::string> text = Lines(ReadFile(dir.File("trace.txt")));
  const std::vector<std::string> json = Lines(ReadFile(dir.File("trace.jsonl")));
  // Must stop the test on a mismatch, as the loop uses one index for both lists.
  ASSERT_EQ(json.size(), text.size());
  for (size_t i = 0; i < json.size(); ++i) {
    // Cuts out the first word after the indentation, the event's kind: a line starting with spaces
    // and then "question" gives "question".
    const std::string event = text[i].substr(text[i].find_first_not_of(' '), text[i].find(' ', text[i].find_first_not_of(' ')) - text[i].find_first_not_of(' '));
    EXPECT_EQ(json[i].rfind("{\"event\":\"" + event + "\",", 0), 0u) << json[i];
    EXPECT_EQ(json[i].back(), '}') << json[i];
  }
  // The JSON object also holds the rule number, 6 here, which the text form of a question does not
  // show.
  EXPECT_NE(ReadFile(dir.File("trace.jsonl"))
                .find("{\"event\":\"question\",\"rule\":6,\"name\":\"Do you sleep eight hours a night?\",\"answer\":false}"),
            std::string::npos);
}

TEST(Trace, ErrorsNameTheBuiltInThatRaisedThemAndTheLine) {
  TempDir dir;
  // The variable zero is never assigned and counts as 0. Line numbers in the events count within
  // the rule, so the SQRT line is "go":1 although it is the fourth line of the source.
  const std::string source =
      "main go\nnumber r, zero\n"
      "rule go\n  let r = SQRT(-1)\n  and let r = 1 / zero\n  and let r = 2\nend\n";
  const KelmRun run = CompileAndRun(dir, source, "<Enter><Enter>", {"--trace=" + dir.File("trace.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> events = Events(ReadFile(dir.File("trace.txt")), {"error", "assign"});
  // An error does not end the rule: the failing expression yields 0, which is still assigned, so
  // each error is followed by its own "assign v0 = 0" before the next line runs.
  const std::vector<std::string> expected = {
      "error \"Math error : Parameter out of range in function SQRT\" in built-in SQRT at \"go\":1",
      "assign v0 = 0",
      "error 506 \"Divide by zero\" at \"go\":2",
      "assign v0 = 0",
      "assign v0 = 2",
  };
  EXPECT_EQ(events, expected);
}

// One round of the advisor (as the examples' test plays it): help, the
// menu, the profile with debts ticked, "has savings" answered y, the advice,
// then Quit.
constexpr const char* kAdvisorRound =
    "<F1>zx<Enter>Ann<Tab>42<Tab><Right><Right><Tab><Space><Tab><Down><Down><Enter>yxx<Down><Enter>";

TEST(Explain, AdvisorProofNamesTheAnswersAndTheRuleThatDecided) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("advisor.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run = RunKelm(dir, app, kAdvisorRound,
                              {"--explain=" + dir.File("proof.txt"), "--trace=" + dir.File("trace.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string proof = ReadFile(dir.File("proof.txt"));
  // The round, then the start that Quit ended: the menu's choice fails the test.
  EXPECT_EQ(Lines(proof)[0], "Proof of the main rule \"advise\" (started 2 times; the last start decided the run)")
      << proof;
  // The leading newline and spaces are part of the check, as they fix the nesting: two spaces for
  // a start of the main rule, four for what it called, six for the steps inside "decide".
  for (const std::string expected : {
           "\n  \"advise\": restarted\n",
           "\n    \"decide\": true, decided by line 4 (let)\n",
           "\n      asked \"Do you have savings for three months of expenses?\": answered True (negated: false)\n",
           "\n      let v2 = \"Pay off your debts before you invest.\"\n",
           "\n    screen \"result\" (4, display) shows \"Ann",
           "\n  \"advise\": false, decided by line 5 (test)\n",
       }) {
    EXPECT_NE(proof.find(expected), std::string::npos) << expected << "\n" << proof;
  }
  // The screens in the order shown, with their kinds.
  const std::vector<std::string> screens = Events(ReadFile(dir.File("trace.txt")), {"screen"});
  std::vector<std::string> kinds;
  // Keeps the text up to the first closing bracket, so the screen's contents are not compared.
  // Without a bracket, npos + 1 is 0 and the entry becomes empty, which fails the comparison.
  for (const std::string& s : screens) kinds.push_back(s.substr(0, s.find(')') + 1));
  // Five screens from the first start and three from the second. "advice_help" heads both although
  // the script holds a single F1, so its event must not be read as a press of that key.
  const std::vector<std::string> expected_kinds = {
      "screen \"advice_help\" (3, help)", "screen \"welcome\" (0, display)", "screen \"main_menu\" (1, menu)",
      "screen \"profile\" (2, dialog)",   "screen \"result\" (4, display)",  "screen \"advice_help\" (3, help)",
      "screen \"welcome\" (0, display)",  "screen \"main_menu\" (1, menu)"};
  EXPECT_EQ(kinds, expected_kinds);
}

TEST(Explain, JsonFormHoldsTheSameProof) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("advisor.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run =
      RunKelm(dir, app, kAdvisorRound, {"--explain=" + dir.File("proof.json"), "--explain-format=json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string proof = ReadFile(dir.File("proof.json"));
  // The first proof is of the start that was restarted, so it has no value and shows null.
  EXPECT_EQ(proof.rfind("{\"main\":\"advise\",\"proofs\":[{\"rule\":\"advise\",\"number\":0,\"value\":null,", 0), 0u)
      << proof;
  // Here negated is true beside an answer of true: it marks that the question was negated, and is
  // not the value after negation, which the text form prints as false.
  for (const std::string expected : {
           "{\"question\":\"Do you have savings for three months of expenses?\",\"answer\":true,\"negated\":true}",
           "{\"rule\":\"decide\",\"number\":1,\"value\":true,\"line\":4,\"kind\":\"let\",\"steps\":[",
           "{\"let\":{\"target\":\"v2\",\"value\":\"Pay off your debts before you invest.\"}}",
       }) {
    EXPECT_NE(proof.find(expected), std::string::npos) << expected << "\n" << proof;
  }
  const std::string end = "],\"steps_not_kept\":0}\n";
  // Keeps the subtraction below from wrapping round when the proof is shorter than the expected
  // end.
  ASSERT_GT(proof.size(), end.size());
  EXPECT_EQ(proof.substr(proof.size() - end.size()), end);
}

// A loop of many turns: its trace is made and written in many parts (the
// engine's records, then the text), and the explanation keeps its first
// steps only. Every turn is in the trace, whole and in order; the proof
// says how many steps it left out.
TEST(Trace, LongLoopKeepsEveryStepInOrder) {
  // Each turn: the count, a text (a record with its payload), the test.
  auto source = [](int turns) {
    return "main go\nnumber n\nstring s\nrule go\n  repeat count\n  or test true\nend\n"
           "rule count\n  let n = n + 1\n  and let s = \"turn\\\"s text\"\n  and test n < " +
           std::to_string(turns) + "\nend\n";
  };
  constexpr int kTurns = 60000;
  TempDir dir;
  // A short run gives the lines that come once, beside the 8 of each turn.
  ASSERT_EQ(CompileAndRun(dir, source(3), "", {"--trace=" + dir.File("short.txt")}).status, 0);
  const size_t once = Lines(ReadFile(dir.File("short.txt"))).size() - 3 * 8;
  ASSERT_EQ(CompileAndRun(dir, source(kTurns), "",
                          {"--trace=" + dir.File("trace.txt"), "--explain=" + dir.File("proof.txt")})
                .status,
            0);
  ASSERT_EQ(CompileAndRun(dir, source(kTurns), "",
                          {"--trace=" + dir.File("trace.jsonl"), "--trace-format=jsonl",
                           "--explain=" + dir.File("proof.json"), "--explain-format=json"})
                .status,
            0);
  const std::vector<std::string> text = Lines(ReadFile(dir.File("trace.txt")));
  const std::vector<std::string> json = Lines(ReadFile(dir.File("trace.jsonl")));
  EXPECT_EQ(text.size(), once + size_t(kTurns) * 8);
  ASSERT_EQ(json.size(), text.size());
  int counted = 0;
  size_t texts = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& line = text[i];
    if (line.rfind("  assign v0 = ", 0) == 0) {
      EXPECT_EQ(line, "  assign v0 = " + std::to_string(++counted)) << "line " << i;
      EXPECT_EQ(json[i], "{\"event\":\"assign\",\"target\":\"v0\",\"value\":" + std::to_string(counted) +
                             ",\"at\":{\"rule\":1,\"name\":\"count\",\"line\":1}}");
    } else if (line == "  assign v1 = \"turn\\\"s text\"") {
      ++texts;
    }
    if (json[i].rfind("{\"event\":\"", 0) != 0 || json[i].back() != '}') ADD_FAILURE() << "line " << i << ": " << json[i];
  }
  EXPECT_EQ(counted, kTurns);
  EXPECT_EQ(texts, size_t(kTurns));
  EXPECT_EQ(text.back(), "decided \"go\" -> true by line 2");

  // The proof: a line for each step kept, then how many were not.
  const std::vector<std::string> proof = Lines(ReadFile(dir.File("proof.txt")));
  ASSERT_EQ(proof.size(), 1 + 200000 + 2u);
  const std::string& dropped = proof.back();
  ASSERT_EQ(dropped.rfind("(", 0), 0u) << dropped;
  const long not_kept = std::stol(dropped.substr(1));
  EXPECT_EQ(dropped, "(" + std::to_string(not_kept) + " later steps not kept)");
  // Each turn is a rule and its three leaves.
  EXPECT_GT(not_kept, 4L * kTurns - 200000);
  const std::string proof_json = ReadFile(dir.File("proof.json"));
  EXPECT_NE(proof_json.find("],\"steps_not_kept\":" + std::to_string(not_kept) + "}\n"), std::string::npos);
}

// A traced run ended by a signal writes out what it traced: every step up
// to the end, each line whole, and the proof so far.
TEST(Trace, RunEndedBySignalWritesTheTraceAndTheProof) {
  // Each turn copies a file (so the turns are slow and the trace small),
  // counts, and goes on for ever.
  const std::string source =
      "main go\nnumber r, n\nrule go\n  repeat spin\nend\n"
      "rule spin\n  let r = COPYFILE(\"A.TXT\", \"B.TXT\")\n  and let n = n + 1\n  and test n >= 0\nend\n";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, source, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    unlink(dir.File("B.TXT").c_str());
    WriteFile(dir.File("A.TXT"), "spinning\n");
    BackgroundKelm run(dir, app, "", {"--trace=" + dir.File("trace.txt"), "--explain=" + dir.File("proof.txt")});
    // The copy is made again only by the second turn, so the first has been
    // decided whole when it reappears.
    for (int turn = 0; turn < 2; ++turn) {
      for (int tries = 0; tries < 12000 && !FileExists(dir.File("B.TXT")); ++tries) usleep(5000);
      ASSERT_TRUE(FileExists(dir.File("B.TXT"))) << "the run never reached its loop";
      if (turn == 0) unlink(dir.File("B.TXT").c_str());
    }
    ASSERT_EQ(kill(run.pid(), signal_number), 0);
    ASSERT_EQ(run.Finish().status, 128 + signal_number);
    const std::string trace = ReadFile(dir.File("trace.txt"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    const std::vector<std::string> lines = Lines(trace);
    EXPECT_EQ(lines[0], "enter \"go\" (rule 0, depth 0)");
    int counted = 0;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.rfind("  ", 0) == 0 || line.rfind("enter ", 0) == 0 || line.rfind("repeat ", 0) == 0) << line;
      if (line.rfind("  assign v1 = ", 0) == 0) {
        EXPECT_EQ(line, "  assign v1 = " + std::to_string(++counted));
      }
    }
    EXPECT_GE(counted, 1);
    const std::string proof = ReadFile(dir.File("proof.txt"));
    EXPECT_EQ(proof.rfind("Proof of the main rule \"go\"\n  \"go\": undecided\n    \"spin\": true, decided by line 3", 0),
              0u)
        << proof.substr(0, 400);
  }
}

// Outputs that cannot be written (a full disk) are told of, on standard
// error and in the log, when the run ends; the run itself goes on as ever.
TEST(TraceOptions, OutputsThatCannotBeWrittenAreToldOf) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("questions.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run =
      RunKelm(dir, app, "yynyn", {"--trace=/dev/full", "--explain=/dev/full", "--log=" + dir.File("run.log")});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string told = "/dev/full: No space left on device";
  size_t count = 0;
  for (size_t at = run.err.find("kelm: " + told); at != std::string::npos; at = run.err.find("kelm: " + told, at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << run.err;   // the trace and the proof
  EXPECT_NE(ReadFile(dir.File("run.log")).find("trace: " + told), std::string::npos);
}

TEST(TraceOptions, UnknownFormatsAreUsageErrors) {
  TempDir dir;
  const std::string app = CompileKelm(dir, "main go\nrule go\n  test true\nend\n");
  // Each option gets the format name that belongs to the other one: "jsonl" is for traces and
  // "json" for proofs.
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--trace=" + dir.File("t"), "--trace-format=json"},
           {"--explain=" + dir.File("e"), "--explain-format=jsonl"}}) {
    ProcessResult run = RunProgram({KELM_BIN, "--keys=/dev/null", options[0], options[1], app});
    EXPECT_EQ(run.status, 2) << options[1];
    // The message must name the option at fault, so the part before the equals sign is cut out,
    // for example "--trace-format".
    EXPECT_NE(run.err.find("unusable value for " + options[1].substr(0, options[1].find('='))), std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace kelm::test
