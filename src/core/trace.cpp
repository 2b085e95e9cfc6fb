// The trace and the explanation of a run.
//
// The engine writes records (trace.h) into blocks of kBlockRecords; a full
// block goes to the writer, which reads its records in order and makes of
// each the trace's line (text or JSON) and the explanation's nodes, then
// gives the block back for the engine to fill again. The writer is a thread
// of its own, so that a loop of the rules runs on while its trace is made;
// where no thread can be started, the engine makes the lines itself as
// each block fills. Only the writer touches the outputs and the tree; the
// engine waits for an empty block when the writer is kBlocks behind. A
// record holds pointers to lines of the loaded application: the writer is
// done (CloseTrace) before the application is released.
//
// The explanation is a tree of the rules proved, built as the records come
// and written when the run ends.
#include "core/trace.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/opcodes.h"
#include "platform/log.h"

namespace kelm::core {

bool TraceActive = false;

namespace trace {
const RuleLine* CurrentLine = nullptr;
Record* Cursor = nullptr;
Record* Limit = nullptr;
}  // namespace trace

namespace {

using trace::Event;
using trace::Record;

enum class Format { kText, kJson };

// ---- Output files ---------------------------------------------------------------

constexpr size_t kOutputBuffer = 1u << 18;

// A host file written through one buffer, so that a traced run makes few
// host writes.
struct Output {
  FILE* file = nullptr;
  std::string buffer;
  Format format = Format::kText;

  void Flush() {
    if (file != nullptr && !buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), file);
    buffer.clear();
  }
  void Close() {
    Flush();
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

Output trace_out;
Output explain_out;

bool OpenOutput(const std::string& path, Output* out, std::string* error) {
  out->file = std::fopen(path.c_str(), "we");
  if (out->file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  out->buffer.reserve(kOutputBuffer + 4096);
  return true;
}

bool Tracing() { return trace_out.file != nullptr; }
bool Explaining() { return explain_out.file != nullptr; }
bool JsonTrace() { return trace_out.format == Format::kJson; }
// The leaves' texts differ by format: they are made in the one asked for.
bool JsonExplain() { return explain_out.format == Format::kJson; }

// ---- Texts ----------------------------------------------------------------------

std::string Quoted(const char* cp437) {
  const std::string text = platform::Cp437ForLog(cp437 != nullptr ? cp437 : "");
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void AppendNumber(std::string& o, long number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  o.append(digits, size_t(end - digits));
}

const char* Truth(bool value) { return value ? "true" : "false"; }

// What the writer says again and again, made once: each rule's quoted
// name and the start of its events, each line's place and kind.
struct RuleTexts {
  std::string name;      // quoted
  std::string heading;   // an "enter" event's text up to its depth
};
struct LineTexts {
  std::string where;     // text: NAME:LINE   JSON: {"rule":N,"name":NAME,"line":LINE}
  std::string done;      // a line event up to its value
};
std::vector<RuleTexts> rule_texts;
std::vector<std::vector<LineTexts>> line_texts;   // by rule, then by place

const RuleEntry kUnknownRule = {"?", nullptr, 0, 0, nullptr};

const RuleEntry& RuleAt(uint16_t index) { return index < RuleCount ? RuleTable[index] : kUnknownRule; }

RuleTexts& TextsOf(uint16_t index) {
  if (rule_texts.size() != size_t(RuleCount) + 1) rule_texts.assign(size_t(RuleCount) + 1, RuleTexts());
  RuleTexts& texts = rule_texts[index < RuleCount ? index : RuleCount];
  if (texts.name.empty()) {
    const RuleEntry& rule = RuleAt(index);
    texts.name = rule.name != nullptr ? Quoted(rule.name) : "\"rule " + std::to_string(rule.number) + "\"";
  }
  return texts;
}

const std::string& RuleName(uint16_t index) { return TextsOf(index).name; }

// What a line does, for people: its kind and the rule or screen it names.
std::string LineKindText(const RuleLine* line) {
  const uint16_t target = line->operand;
  switch (line->kind) {
    case LineKind::kNoOp: return "no-op";
    case LineKind::kScreen: return "screen " + std::to_string(line->operand);
    case LineKind::kTest: return "test";
    case LineKind::kAssign: return "let";
    case LineKind::kCache:
      switch (LineSubtype(line->line_word)) {
        case kCacheOn: return "cache on " + RuleName(target);
        case kCacheOff: return "cache off " + RuleName(target);
        default: return "forget " + RuleName(target);
      }
    case LineKind::kRestart: return "restart " + RuleName(target);
    case LineKind::kCall: return "call " + RuleName(target);
    case LineKind::kCallRepeat: return "repeat " + RuleName(target);
    case LineKind::kCallNegated: return "call not " + RuleName(target);
    case LineKind::kUnsupported: return "unsupported";
  }
  return "?";
}

const LineTexts& TextsOf(const RuleLine* line) {
  const uint16_t rule = trace::RuleIndex(*line->owner);
  if (line_texts.size() != RuleCount) line_texts.assign(RuleCount, std::vector<LineTexts>());
  static LineTexts other;
  std::vector<LineTexts>* lines = rule < RuleCount ? &line_texts[rule] : nullptr;
  if (lines != nullptr && lines->size() <= line->number) lines->resize(size_t(line->number) + 1);
  LineTexts& texts = lines != nullptr ? (*lines)[line->number] : other;
  if (!texts.where.empty() && lines != nullptr) return texts;
  const RuleEntry& owner = RuleAt(rule);
  texts.where.clear();
  if (JsonTrace()) {
    texts.where = "{\"rule\":" + std::to_string(owner.number) + ",\"name\":" + RuleName(rule) +
                  ",\"line\":" + std::to_string(line->number) + "}";
    texts.done = "\"at\":" + texts.where + ",\"kind\":" + Quoted(LineKindText(line).c_str()) + ",\"value\":";
  } else {
    texts.where = RuleName(rule) + ":" + std::to_string(line->number);
    texts.done = texts.where + " " + LineKindText(line) + " -> ";
  }
  return texts;
}

// Where a line is, in the trace's format; "start" (null in JSON) for none.
void AppendWhere(std::string& o, const RuleLine* line) {
  if (line == nullptr) o += JsonTrace() ? "null" : "start";
  else o += TextsOf(line).where;
}

// A number as %.10g writes it; JSON has no infinities: those are written as text.
std::string NumberText(double number) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 10).ptr;
  std::string value(digits, size_t(end - digits));
  if (!std::isfinite(number)) value = "\"" + value + "\"";
  return value;
}

// ---- Record payloads ------------------------------------------------------------

const char* PayloadOf(const Record& record) { return reinterpret_cast<const char*>(&record + 1); }
constexpr size_t RecordsOf(size_t payload_bytes) { return 1 + (payload_bytes + sizeof(Record) - 1) / sizeof(Record); }

// An assignment: this, then the field's name, then the text stored.
struct AssignPayload {
  double number;
  int32_t element;
  uint8_t is_number;
  uint8_t field_length;
  uint16_t text_length;
};
static_assert(sizeof(AssignPayload) == 16);

// An error: this, then its text.
struct ErrorPayload {
  int32_t number;     // -1 for none
  int32_t builtin;    // -1 when no built-in was running
};

// Room for a record and `bytes` of payload, the payload zeroed past its end.
Record* ClaimWithPayload(Event event, size_t bytes) {
  Record* record = trace::Claim(RecordsOf(bytes));
  *record = Record{event, 0, 0, 0, 0, uint16_t(bytes), nullptr};
  return record;
}

// Texts in payloads are kept short enough that a record fits a block.
constexpr size_t kMaxPayload = 60000;

// ---- The trace ------------------------------------------------------------------

int trace_depth = 0;   // indentation of the text form: the depth of the rule running

// An event's line opens with its name: in text, indented by the depth; in
// JSON, an object with "event" whose fields follow.
std::string& Open(const char* event) {
  std::string& o = trace_out.buffer;
  if (JsonTrace()) {
    o += "{\"event\":\"";
    o += event;
    o += "\",";
  } else {
    o.append(size_t(trace_depth > 0 ? trace_depth : 0) * 2, ' ');
    o += event;
    o += ' ';
  }
  return o;
}

void Close(std::string& o) {
  if (JsonTrace()) o += '}';
  o += '\n';
  if (o.size() >= kOutputBuffer) trace_out.Flush();
}

// "rule":N,"name":NAME of JSON events.
void AppendJsonRule(std::string& o, uint16_t rule) {
  o += "\"rule\":";
  AppendNumber(o, RuleAt(rule).number);
  o += ",\"name\":";
  o += RuleName(rule);
}

void AppendDepth(std::string& o, int depth) {
  o += ",\"depth\":";
  AppendNumber(o, depth);
}

// The target of an assignment as the trace names it: "v3", "v2[4]", "field NAME".
std::string TargetName(const Record& record, const AssignPayload& payload) {
  char name[48];
  switch (record.kind) {
    case kOpNumberVar: case kOpStringVar:
      std::snprintf(name, sizeof name, "v%u", unsigned(record.rule));
      break;
    case kOpNumberElement: case kOpStringElement:
      if (payload.element >= 0) std::snprintf(name, sizeof name, "v%u[%ld]", unsigned(record.rule), long(payload.element));
      else std::snprintf(name, sizeof name, "v%u[?]", unsigned(record.rule));
      break;
    default:
      std::snprintf(name, sizeof name, "field %.30s",
                    std::string(PayloadOf(record) + sizeof payload, payload.field_length).c_str());
      break;
  }
  return name;
}

// ---- The explanation ------------------------------------------------------------

// One node of the proof tree: a rule proved (with what it did inside), or a
// leaf: a question answered, a cached answer, a screen shown, a value
// assigned, a test line's value, an error shown.
enum class NodeKind : uint8_t { kRule, kQuestion, kCached, kTest, kScreen, kAssign, kError };

struct Node {
  NodeKind kind = NodeKind::kRule;
  int8_t value = -1;          // rules, questions, cached answers: 1, 0; -1 undecided
  bool negated = false;       // a rule called through a negated call
  bool restarted = false;     // a rule whose proof a restart abandoned
  bool repeated = false;      // a rule run again by a repeat line
  uint16_t rule = 0;          // rules, questions, cached answers
  const RuleLine* by = nullptr;   // the line that decided the rule; a test's line
  std::string text;               // screens, assignments, errors: what happened
  int first_child = -1, last_child = -1, next = -1;
};

// Long runs (a loop of many turns) keep the first nodes only: enough to see
// how the run began, bounded in memory.
constexpr size_t kMaxNodes = 200000;
std::vector<Node> nodes;
std::vector<int> roots;               // one per start or restart of the main rule
int open_rules[kRuleStackSize];       // node of the rule at each depth, -1 none
int open_depth = -1;
size_t dropped_nodes = 0;
bool repeat_pending = false;   // the next rule entered runs again for a repeat line

// The parent a node at `depth` goes under (-1 for a root), or -2 when the
// node is not kept: the tree is full or its rule was not kept.
int ParentFor(int depth) {
  const int parent = depth >= 0 && depth <= open_depth ? open_rules[depth] : -1;
  if (nodes.size() >= kMaxNodes || (depth >= 0 && parent < 0)) {
    ++dropped_nodes;
    return -2;
  }
  return parent;
}

int AddNode(Node node, int parent) {
  nodes.push_back(std::move(node));
  const int index = int(nodes.size() - 1);
  if (parent < 0) {
    roots.push_back(index);
  } else if (nodes[size_t(parent)].last_child < 0) {
    nodes[size_t(parent)].first_child = nodes[size_t(parent)].last_child = index;
  } else {
    nodes[size_t(nodes[size_t(parent)].last_child)].next = index;
    nodes[size_t(parent)].last_child = index;
  }
  return index;
}

// A leaf under the rule running; `text` makes its text, only when it is kept.
template <class Text>
void AddLeaf(NodeKind kind, int8_t value, uint16_t rule, const RuleLine* at, Text text) {
  if (!Explaining() || open_depth < 0) return;
  const int parent = ParentFor(open_depth);
  if (parent == -2) return;
  Node node;
  node.kind = kind;
  // An answer taken for a negated call hands on its inverse.
  node.negated = (kind == NodeKind::kQuestion || kind == NodeKind::kCached) && at != nullptr &&
                 at->kind == LineKind::kCallNegated;
  node.value = value;
  node.rule = rule;
  node.by = at;
  node.text = text();
  AddNode(std::move(node), parent);
}

std::string NoText() { return std::string(); }

std::string Indent(int level) { return std::string(size_t(level) * 2, ' '); }

void WriteTextNode(int index, int level, std::string* out) {
  const Node& n = nodes[size_t(index)];
  *out += Indent(level);
  switch (n.kind) {
    case NodeKind::kRule:
      *out += (n.negated ? "not " : "") + RuleName(n.rule) + ": ";
      if (n.restarted) *out += "restarted";
      else if (n.value < 0) *out += "undecided";
      else *out += std::string(Truth(n.value == 1)) + ", decided by line " + std::to_string(n.by->number) +
                   " (" + LineKindText(n.by) + ")";
      if (n.repeated) *out += ", run again by a repeat";
      break;
    case NodeKind::kQuestion:
      *out += "asked " + RuleName(n.rule) + ": answered " + (n.value == 1 ? "True" : "False");
      if (n.negated) *out += std::string(" (negated: ") + Truth(n.value != 1) + ")";
      break;
    case NodeKind::kCached:
      *out += RuleName(n.rule) + ": " + Truth(n.value == 1) + ", from the cache";
      if (n.negated) *out += std::string(" (negated: ") + Truth(n.value != 1) + ")";
      break;
    case NodeKind::kTest:
      *out += "test at line " + std::to_string(n.by->number) + ": " + Truth(n.value == 1);
      break;
    case NodeKind::kScreen: *out += "screen " + n.text; break;
    case NodeKind::kAssign: *out += "let " + n.text; break;
    case NodeKind::kError: *out += "error " + n.text; break;
  }
  *out += "\n";
  for (int child = n.first_child; child >= 0; child = nodes[size_t(child)].next)
    WriteTextNode(child, level + 1, out);
}

void WriteJsonNode(int index, std::string* out) {
  const Node& n = nodes[size_t(index)];
  switch (n.kind) {
    case NodeKind::kRule:
      *out += "{\"rule\":" + RuleName(n.rule) + ",\"number\":" + std::to_string(RuleAt(n.rule).number) +
              ",\"value\":" + (n.value < 0 ? "null" : Truth(n.value == 1));
      if (n.by != nullptr && n.value >= 0)
        *out += ",\"line\":" + std::to_string(n.by->number) + ",\"kind\":" + Quoted(LineKindText(n.by).c_str());
      if (n.negated) *out += ",\"negated\":true";
      if (n.restarted) *out += ",\"restarted\":true";
      if (n.repeated) *out += ",\"repeated\":true";
      *out += ",\"steps\":[";
      for (int child = n.first_child; child >= 0; child = nodes[size_t(child)].next) {
        WriteJsonNode(child, out);
        if (nodes[size_t(child)].next >= 0) *out += ",";
      }
      *out += "]}";
      return;
    case NodeKind::kQuestion:
      *out += "{\"question\":" + RuleName(n.rule) + ",\"answer\":" + Truth(n.value == 1) +
              (n.negated ? ",\"negated\":true}" : "}");
      return;
    case NodeKind::kCached:
      *out += "{\"cached\":" + RuleName(n.rule) + ",\"value\":" + Truth(n.value == 1) +
              (n.negated ? ",\"negated\":true}" : "}");
      return;
    case NodeKind::kTest:
      *out += "{\"test\":" + std::to_string(n.by->number) + ",\"value\":" + Truth(n.value == 1) + "}";
      return;
    case NodeKind::kScreen: *out += "{\"screen\":" + n.text + "}"; return;
    case NodeKind::kAssign: *out += "{\"let\":" + n.text + "}"; return;
    case NodeKind::kError: *out += "{\"error\":" + n.text + "}"; return;
  }
}

void WriteExplanation() {
  if (!Explaining()) return;
  std::string out;
  const uint16_t main_rule = MainRule;
  if (JsonExplain()) {
    out = "{\"main\":" + RuleName(main_rule) + ",\"proofs\":[";
    for (size_t i = 0; i < roots.size(); ++i) {
      if (i > 0) out += ",";
      WriteJsonNode(roots[i], &out);
    }
    out += "],\"steps_not_kept\":" + std::to_string(dropped_nodes) + "}\n";
  } else {
    out = "Proof of the main rule " + RuleName(main_rule);
    if (roots.size() > 1) out += " (started " + std::to_string(roots.size()) + " times; the last start decided the run)";
    out += "\n";
    for (size_t i = 0; i < roots.size(); ++i) {
      if (roots.size() > 1) out += "\nstart " + std::to_string(i + 1) + ":\n";
      WriteTextNode(roots[i], 1, &out);
    }
    if (dropped_nodes > 0) out += "\n(" + std::to_string(dropped_nodes) + " later steps not kept)\n";
  }
  explain_out.buffer += out;
}

// ---- Reading the records ----------------------------------------------------------

void Entered(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    std::string& o = Open("enter");
    RuleTexts& rule = TextsOf(r.rule);
    if (JsonTrace()) {
      AppendJsonRule(o, r.rule);
      AppendDepth(o, r.depth);
      o += ",\"from\":";
      AppendWhere(o, r.line);
    } else {
      if (rule.heading.empty()) rule.heading = rule.name + " (rule " + std::to_string(RuleAt(r.rule).number) + ", depth ";
      o += rule.heading;
      AppendNumber(o, r.depth);
      o += ')';
      if (r.line != nullptr) {
        o += " from ";
        AppendWhere(o, r.line);
      }
    }
    Close(o);
  }
  if (!Explaining() || r.depth < 0 || r.depth >= kRuleStackSize) return;
  const int parent = ParentFor(r.depth - 1);
  int index = -1;
  if (parent != -2) {
    Node node;
    node.rule = r.rule;
    node.negated = r.line != nullptr && r.line->kind == LineKind::kCallNegated;
    node.repeated = repeat_pending;
    index = AddNode(std::move(node), parent);
  }
  repeat_pending = false;
  open_depth = r.depth;
  open_rules[r.depth] = index;
}

void Decided(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    std::string& o = Open("decided");
    if (JsonTrace()) {
      AppendJsonRule(o, r.rule);
      o += ",\"value\":";
      o += Truth(r.value);
      o += ",\"line\":";
      AppendNumber(o, r.line->number);
      AppendDepth(o, r.depth);
    } else {
      o += RuleName(r.rule);
      o += " -> ";
      o += Truth(r.value);
      o += " by line ";
      AppendNumber(o, r.line->number);
    }
    Close(o);
  }
  trace_depth = r.depth > 0 ? r.depth - 1 : 0;
  if (!Explaining()) return;
  if (r.depth >= 0 && r.depth <= open_depth && open_rules[r.depth] >= 0) {
    Node& node = nodes[size_t(open_rules[r.depth])];
    node.value = r.value ? 1 : 0;
    node.by = r.line;
  }
  open_depth = r.depth - 1;
}

void LineDone(const Record& r) {
  if (Tracing()) {
    std::string& o = Open("line");
    o += TextsOf(r.line).done;
    o += Truth(r.value);
    Close(o);
  }
  // The tests of a rule say why its branch held or failed.
  if (r.line->kind == LineKind::kTest) AddLeaf(NodeKind::kTest, r.value ? 1 : 0, 0, r.line, NoText);
}

// Events of a rule and a truth value: cache hits and writes, negations.
void RuleAndValue(const Record& r, const char* event, const char* between) {
  if (!Tracing()) return;
  std::string& o = Open(event);
  if (JsonTrace()) {
    AppendJsonRule(o, r.rule);
    o += ",\"value\":";
    o += Truth(r.value);
    if (r.event == Event::kNegation) {
      o += ",\"handed_on\":";
      o += Truth(!r.value);
    }
  } else {
    o += RuleName(r.rule);
    o += between;
    o += Truth(r.value);
    if (r.event == Event::kNegation) {
      o += " -> ";
      o += Truth(!r.value);
    }
  }
  Close(o);
}

void Question(const Record& r) {
  if (Tracing()) {
    std::string& o = Open("question");
    if (JsonTrace()) {
      AppendJsonRule(o, r.rule);
      o += ",\"answer\":";
      o += Truth(r.value);
    } else {
      o += RuleName(r.rule);
      o += r.value ? " -> True" : " -> False";
    }
    Close(o);
  }
  AddLeaf(NodeKind::kQuestion, r.value ? 1 : 0, r.rule, r.line, NoText);
}

void Repeat(const Record& r) {
  if (Tracing()) {
    std::string& o = Open("repeat");
    if (JsonTrace()) {
      AppendJsonRule(o, r.rule);
      AppendDepth(o, r.depth);
    } else {
      o += RuleName(r.rule);
    }
    Close(o);
  }
  repeat_pending = true;
}

void Restart(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    std::string& o = Open("restart");
    if (JsonTrace()) {
      AppendJsonRule(o, r.rule);
      o += ",\"from\":";
      AppendWhere(o, r.line);
      o += ",\"active\":";
      o += Truth(r.value);
      AppendDepth(o, r.depth);
    } else {
      o += RuleName(r.rule);
      o += " from ";
      AppendWhere(o, r.line);
      if (!r.value) o += ": not active, the run ends";
    }
    Close(o);
  }
  // A restart that finds no active rule ends the run: the open proofs stay
  // undecided. Otherwise the proofs from the restarted rule's up are
  // abandoned, and the rule's new proof is entered next.
  if (!Explaining() || !r.value) return;
  for (int d = open_depth < kRuleStackSize ? open_depth : kRuleStackSize - 1; d >= r.depth && d >= 0; --d)
    if (open_rules[d] >= 0) nodes[size_t(open_rules[d])].restarted = true;
  open_depth = r.depth - 1;
}

void Assigned(const Record& r) {
  AssignPayload payload;
  std::memcpy(&payload, PayloadOf(r), sizeof payload);
  // The texts are made only for the outputs that keep them.
  auto value = [&] {
    if (payload.is_number) return NumberText(payload.number);
    return Quoted(std::string(PayloadOf(r) + sizeof payload + payload.field_length, payload.text_length).c_str());
  };
  if (Tracing()) {
    std::string& o = Open("assign");
    if (JsonTrace()) {
      o += "\"target\":";
      o += Quoted(TargetName(r, payload).c_str());
      o += ",\"value\":";
      o += value();
      o += ",\"at\":";
      AppendWhere(o, r.line);
    } else {
      o += TargetName(r, payload);
      o += " = ";
      o += value();
    }
    Close(o);
  }
  AddLeaf(NodeKind::kAssign, -1, 0, nullptr, [&] {
    const std::string target = TargetName(r, payload);
    return JsonExplain() ? "{\"target\":" + Quoted(target.c_str()) + ",\"value\":" + value() + "}"
                         : target + " = " + value();
  });
}

void ErrorShown(const Record& r) {
  ErrorPayload payload;
  std::memcpy(&payload, PayloadOf(r), sizeof payload);
  const std::string text(PayloadOf(r) + sizeof payload, r.bytes - sizeof payload);
  const std::string builtin = payload.builtin >= 0 ? BuiltinNameOf(uint16_t(payload.builtin)) : "";
  const std::string number = payload.number >= 0 ? std::to_string(payload.number) : std::string("null");
  std::string shown = (payload.number >= 0 ? number + " " : std::string()) + Quoted(text.c_str());
  if (!builtin.empty()) shown += " in built-in " + builtin;
  if (Tracing()) {
    std::string& o = Open("error");
    if (JsonTrace()) {
      o += "\"number\":" + number + ",\"text\":" + Quoted(text.c_str()) +
           ",\"builtin\":" + (builtin.empty() ? std::string("null") : "\"" + builtin + "\"") + ",\"at\":";
    } else {
      o += shown + " at ";
    }
    AppendWhere(o, r.line);
    Close(o);
  }
  AddLeaf(NodeKind::kError, -1, 0, nullptr, [&] {
    return JsonExplain() ? "{\"number\":" + number + ",\"text\":" + Quoted(text.c_str()) + "}" : shown;
  });
}

void ScreenShown(const Record& r) {
  static constexpr const char* kKinds[] = {"?", "dialog", "menu", "print", "help", "display"};
  const char* kind_name = r.kind >= 1 && r.kind <= 5 ? kKinds[r.kind] : "none";
  // The payload: the screen's name, then the values shown, each ended by a zero.
  const char* at = PayloadOf(r);
  const char* end = at + r.bytes;
  const std::string name(at, strnlen(at, size_t(end - at)));
  at += name.size() + 1;
  std::string values_text, values_json;
  while (at < end) {
    const std::string value(at, strnlen(at, size_t(end - at)));
    at += value.size() + 1;
    values_text += ' ';
    values_text += Quoted(value.c_str());
    if (!values_json.empty()) values_json += ",";
    values_json += Quoted(value.c_str());
  }
  const std::string text = Quoted(name.c_str()) + " (" + std::to_string(r.rule) + ", " + kind_name + ")" +
                           (values_text.empty() ? "" : " shows" + values_text);
  const std::string json = "\"number\":" + std::to_string(r.rule) + ",\"name\":" + Quoted(name.c_str()) +
                           ",\"kind\":\"" + kind_name + "\",\"values\":[" + values_json + "]";
  if (Tracing()) {
    std::string& o = Open("screen");
    o += JsonTrace() ? json : text;
    Close(o);
  }
  AddLeaf(NodeKind::kScreen, -1, 0, nullptr, [&] { return JsonExplain() ? "{" + json + "}" : text; });
}

void Read(const Record& r) {
  switch (r.event) {
    case Event::kEnter: Entered(r); return;
    case Event::kDecided: Decided(r); return;
    case Event::kLine: LineDone(r); return;
    case Event::kCacheHit:
      RuleAndValue(r, "cache-hit", " -> ");
      AddLeaf(NodeKind::kCached, r.value ? 1 : 0, r.rule, r.line, NoText);
      return;
    case Event::kCacheWrite: RuleAndValue(r, "cache-write", " = "); return;
    case Event::kQuestion: Question(r); return;
    case Event::kRepeat: Repeat(r); return;
    case Event::kNegation: RuleAndValue(r, "negation", ": "); return;
    case Event::kRestart: Restart(r); return;
    case Event::kAssign: Assigned(r); return;
    case Event::kError: ErrorShown(r); return;
    case Event::kScreen: ScreenShown(r); return;
  }
}

// ---- Blocks and the writer --------------------------------------------------------

constexpr size_t kBlockRecords = 1u << 15;   // 512 KiB: a few stay in the processor's caches
constexpr int kBlocks = 8;

struct Block {
  size_t used = 0;
  Record records[kBlockRecords];
};
static_assert(RecordsOf(kMaxPayload + 256) < kBlockRecords, "a record with its payload fits a block");

struct Writer {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Block*> full;
  std::vector<Block*> empty;
  Block* filling = nullptr;
  bool closing = false;
  bool threaded = false;
  pthread_t thread{};
};
Writer* writer = nullptr;

void ReadBlock(Block* block) {
  const Record* end = block->records + block->used;
  for (const Record* r = block->records; r < end; r += RecordsOf(r->bytes)) Read(*r);
  block->used = 0;
}

void* WriterMain(void*) {
  for (;;) {
    Block* block;
    {
      std::unique_lock<std::mutex> hold(writer->lock);
      writer->changed.wait(hold, [] { return !writer->full.empty() || writer->closing; });
      if (writer->full.empty()) return nullptr;
      block = writer->full.front();
      writer->full.pop_front();
    }
    ReadBlock(block);
    {
      std::lock_guard<std::mutex> hold(writer->lock);
      writer->empty.push_back(block);
    }
    writer->changed.notify_all();
  }
}

void StartFilling(Block* block) {
  writer->filling = block;
  trace::Cursor = block->records;
  trace::Limit = block->records + kBlockRecords;
}

// Hands the block being filled to the writer (or reads it here, without a
// thread); the engine fills another.
void HandOver() {
  Block* block = writer->filling;
  block->used = size_t(trace::Cursor - block->records);
  if (!writer->threaded) {
    ReadBlock(block);
    StartFilling(block);
    return;
  }
  std::unique_lock<std::mutex> hold(writer->lock);
  writer->full.push_back(block);
  writer->changed.notify_all();
  writer->changed.wait(hold, [] { return !writer->empty.empty(); });
  Block* next = writer->empty.back();
  writer->empty.pop_back();
  StartFilling(next);
}

bool StartWriter() {
  writer = new (std::nothrow) Writer;
  if (writer == nullptr) return false;
  for (int i = 0; i < kBlocks; ++i) {
    Block* block = new (std::nothrow) Block;
    if (block == nullptr) break;
    writer->empty.push_back(block);
  }
  if (writer->empty.empty()) return false;
  StartFilling(writer->empty.back());
  writer->empty.pop_back();
  // The writer takes no signals: the run's own thread handles them. With a
  // single block, or when no thread starts, the engine reads its blocks.
  if (writer->empty.empty()) return true;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  writer->threaded = pthread_create(&writer->thread, nullptr, WriterMain, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (writer->threaded) pthread_setname_np(writer->thread, "kelm-trace");
  return true;
}

// Reads what is left and stops the writer.
void StopWriter() {
  if (writer == nullptr) return;
  HandOver();
  if (writer->threaded) {
    {
      std::lock_guard<std::mutex> hold(writer->lock);
      writer->closing = true;
    }
    writer->changed.notify_all();
    pthread_join(writer->thread, nullptr);
    writer->threaded = false;
  }
  // Records written after this (none in a run that is ending) go nowhere.
  trace::Cursor = trace::Limit = nullptr;
}

// ---- Field values shown on the screen being handled ----------------------------

constexpr int kFieldSlots = 128;
std::string shown_fields[kFieldSlots];
bool field_shown[kFieldSlots];

// "text" (or nothing) or the JSON form's name: "jsonl" for the trace, one
// object a line, and "json" for the explanation, one document.
bool ParseFormat(const std::string& text, const char* json_name, Format* format) {
  if (text.empty() || text == "text") *format = Format::kText;
  else if (text == json_name) *format = Format::kJson;
  else return false;
  return true;
}

}  // namespace

bool OpenTrace(const platform::HostOptions& options, std::string* error) {
  if (!ParseFormat(options.trace_format, "jsonl", &trace_out.format)) {
    *error = "unusable value for --trace-format: '" + options.trace_format + "' (text or jsonl)";
    return false;
  }
  if (!ParseFormat(options.explain_format, "json", &explain_out.format)) {
    *error = "unusable value for --explain-format: '" + options.explain_format + "' (text or json)";
    return false;
  }
  if (!options.trace_file.empty() && !OpenOutput(options.trace_file, &trace_out, error)) return false;
  if (!options.explain_file.empty() && !OpenOutput(options.explain_file, &explain_out, error)) return false;
  TraceActive = trace_out.file != nullptr || explain_out.file != nullptr;
  if (TraceActive && !StartWriter()) {
    *error = "no memory for the trace's buffers";
    return false;
  }
  return true;
}

void CloseTrace() {
  if (!TraceActive) return;
  StopWriter();
  WriteExplanation();
  trace_out.Close();
  explain_out.Close();
  TraceActive = false;
}

namespace trace {

Record* NextBlock(size_t records) {
  static Record scratch[RecordsOf(kMaxPayload + 256)];
  if (writer == nullptr || Cursor == nullptr || records > kBlockRecords) {
    // Not tracing: the records go nowhere.
    Cursor = scratch;
    Limit = scratch + sizeof scratch / sizeof scratch[0];
    return scratch;
  }
  HandOver();
  return Cursor;
}

void Assignment(const AssignTarget& target, const double* number, const char* text) {
  const size_t field_length = target.field != nullptr ? strnlen(target.field, 30) : 0;
  const size_t text_length = number == nullptr && text != nullptr ? strnlen(text, kStringSize) : 0;
  Record* record = ClaimWithPayload(Event::kAssign, sizeof(AssignPayload) + field_length + text_length);
  record->kind = target.kind;
  record->rule = target.variable;
  record->line = CurrentLine;
  AssignPayload payload{number != nullptr ? *number : 0.0, target.element, uint8_t(number != nullptr),
                        uint8_t(field_length), uint16_t(text_length)};
  char* at = reinterpret_cast<char*>(record + 1);
  std::memcpy(at, &payload, sizeof payload);
  if (field_length > 0) std::memcpy(at + sizeof payload, target.field, field_length);
  if (text_length > 0) std::memcpy(at + sizeof payload + field_length, text, text_length);
}

}  // namespace trace

void TraceError(int number, const char* text) {
  if (!TraceActive) return;
  const char* shown = text != nullptr ? text : "";
  const size_t length = strnlen(shown, kMaxPayload);
  Record* record = ClaimWithPayload(Event::kError, sizeof(ErrorPayload) + length);
  record->line = trace::CurrentLine;
  const ErrorPayload payload{number >= 0 ? number : -1, RunningBuiltin >= 0 ? RunningBuiltin : -1};
  char* at = reinterpret_cast<char*>(record + 1);
  std::memcpy(at, &payload, sizeof payload);
  std::memcpy(at + sizeof payload, shown, length);
}

void TraceScreenStarts() {
  for (bool& shown : field_shown) shown = false;
}

void TraceFieldShown(int field, const char* text) {
  if (field < 0 || field >= kFieldSlots) return;
  shown_fields[field] = text;
  field_shown[field] = true;
}

void TraceScreenShown(uint16_t number, const char* name, int kind) {
  // The payload: the name, then each value shown, each ended by a zero.
  const char* screen_name = name != nullptr ? name : "";
  size_t bytes = strnlen(screen_name, 255) + 1;
  for (int i = 0; i < kFieldSlots; ++i)
    if (field_shown[i]) bytes += shown_fields[i].size() + 1;
  if (bytes > kMaxPayload) bytes = kMaxPayload;
  Record* record = ClaimWithPayload(Event::kScreen, bytes);
  record->rule = number;
  record->kind = uint8_t(kind >= 0 && kind <= 255 ? kind : 0);
  char* at = reinterpret_cast<char*>(record + 1);
  char* const end = at + bytes;
  auto put = [&](const char* text, size_t length) {
    if (at >= end) return;
    if (length > size_t(end - at) - 1) length = size_t(end - at) - 1;
    std::memcpy(at, text, length);
    at += length;
    *at++ = 0;
  };
  put(screen_name, strnlen(screen_name, 255));
  for (int i = 0; i < kFieldSlots; ++i) {
    if (!field_shown[i]) continue;
    field_shown[i] = false;
    put(shown_fields[i].c_str(), strnlen(shown_fields[i].c_str(), shown_fields[i].size()));
  }
}

}  // namespace kelm::core
