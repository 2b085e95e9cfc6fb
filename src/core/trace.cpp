// The trace and the explanation of a run. The trace is written as the
// events come, through a buffer; the explanation is a tree of the rules
// proved, built as the events come and written when the run ends.
#include "core/trace.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"

namespace kelm::core {

bool TraceActive = false;

namespace trace {
const RuleLine* CurrentLine = nullptr;
}

namespace {

using trace::CurrentLine;

enum class Format { kText, kJson };

// ---- Output files ---------------------------------------------------------------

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
  void Add(const std::string& text) {
    buffer += text;
    if (buffer.size() >= (1u << 16)) Flush();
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
  out->buffer.reserve(1u << 16);
  return true;
}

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

// Rules' quoted names, made once each: a trace names them at every step.
std::vector<std::string> rule_names;

const std::string& RuleName(const RuleEntry& rule) {
  const size_t index = size_t(&rule - RuleTable);
  if (index >= RuleCount) {   // not in the table: made afresh
    static std::string other;
    other = rule.name != nullptr ? Quoted(rule.name) : "\"rule " + std::to_string(rule.number) + "\"";
    return other;
  }
  if (rule_names.size() != RuleCount) rule_names.assign(RuleCount, std::string());
  std::string& name = rule_names[index];
  if (name.empty()) name = rule.name != nullptr ? Quoted(rule.name) : "\"rule " + std::to_string(rule.number) + "\"";
  return name;
}

const char* Truth(bool value) { return value ? "true" : "false"; }

// What a line does, for people: its kind and the rule or screen it names.
std::string LineKindText(const RuleLine* line) {
  const RuleEntry* target = line->operand < RuleCount ? &RuleTable[line->operand] : nullptr;
  switch (line->kind) {
    case LineKind::kNoOp: return "no-op";
    case LineKind::kScreen: return "screen " + std::to_string(line->operand);
    case LineKind::kTest: return "test";
    case LineKind::kAssign: return "let";
    case LineKind::kCache:
      switch (LineSubtype(line->line_word)) {
        case kCacheOn: return "cache on " + RuleName(*target);
        case kCacheOff: return "cache off " + RuleName(*target);
        default: return "forget " + RuleName(*target);
      }
    case LineKind::kRestart: return "restart " + RuleName(*target);
    case LineKind::kCall: return "call " + RuleName(*target);
    case LineKind::kCallRepeat: return "repeat " + RuleName(*target);
    case LineKind::kCallNegated: return "call not " + RuleName(*target);
    case LineKind::kUnsupported: return "unsupported";
  }
  return "?";
}

// "name:line" of a line, quoted as one JSON string in JSON.
void AppendNumber(std::string& o, long number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  o.append(digits, size_t(end - digits));
}

void AppendWhere(std::string& o, const RuleLine* line) {
  if (line == nullptr) {
    o += "start";
    return;
  }
  o += RuleName(*line->owner);
  o += ':';
  AppendNumber(o, line->number);
}

void AppendJsonWhere(std::string& o, const RuleLine* line) {
  if (line == nullptr) {
    o += "null";
    return;
  }
  o += "{\"rule\":";
  AppendNumber(o, line->owner->number);
  o += ",\"name\":";
  o += RuleName(*line->owner);
  o += ",\"line\":";
  AppendNumber(o, line->number);
  o += '}';
}

// The rule's number and name as JSON fields.
void AppendJsonRule(std::string& o, const RuleEntry& rule) {
  o += "\"rule\":";
  AppendNumber(o, rule.number);
  o += ",\"name\":";
  o += RuleName(rule);
}

std::string Where(const RuleLine* line) {
  std::string o;
  AppendWhere(o, line);
  return o;
}

std::string JsonWhere(const RuleLine* line) {
  std::string o;
  AppendJsonWhere(o, line);
  return o;
}

// ---- The trace ------------------------------------------------------------------

int trace_depth = 0;   // indentation of the text form: the depth of the rule running

// One event: in text, "EVENT TEXT" indented by the depth; in JSON, an
// object with "event" and the fields given (already JSON).
// The texts are appended to the buffer in the form asked for only, and only
// while tracing.
template <class Text, class Json>
void Emit(const char* event, Text text, Json json_fields) {
  if (trace_out.file == nullptr) return;
  std::string& out = trace_out.buffer;
  if (trace_out.format == Format::kText) {
    out.append(size_t(trace_depth) * 2, ' ');
    out += event;
    out += ' ';
    text(out);
  } else {
    out += "{\"event\":\"";
    out += event;
    out += "\",";
    json_fields(out);
    out += '}';
  }
  out += '\n';
  if (out.size() >= (1u << 16)) trace_out.Flush();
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
  const RuleEntry* rule = nullptr;
  const RuleLine* by = nullptr;   // the line that decided the rule
  std::string text;               // leaves: what happened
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

bool Explaining() { return explain_out.file != nullptr; }

// Adds a node under the rule open at `depth` (a root below depth 0).
int AddNode(Node node, int depth) {
  if (nodes.size() >= kMaxNodes) {
    ++dropped_nodes;
    return -1;
  }
  const int parent = depth >= 0 && depth <= open_depth ? open_rules[depth] : -1;
  if (depth >= 0 && parent < 0) {   // its rule was not kept
    ++dropped_nodes;
    return -1;
  }
  nodes.push_back(std::move(node));
  const int index = int(nodes.size() - 1);
  if (depth < 0) {
    roots.push_back(index);
  } else if (nodes[size_t(parent)].last_child < 0) {
    nodes[size_t(parent)].first_child = nodes[size_t(parent)].last_child = index;
  } else {
    nodes[size_t(nodes[size_t(parent)].last_child)].next = index;
    nodes[size_t(parent)].last_child = index;
  }
  return index;
}

void AddLeaf(NodeKind kind, int8_t value, const RuleEntry* rule, std::string text) {
  if (!Explaining() || open_depth < 0) return;
  Node node;
  node.kind = kind;
  // An answer taken for a negated call hands on its inverse.
  node.negated = kind != NodeKind::kRule && CurrentLine != nullptr && CurrentLine->kind == LineKind::kCallNegated &&
                 (kind == NodeKind::kQuestion || kind == NodeKind::kCached);
  node.value = value;
  node.rule = rule;
  node.text = std::move(text);
  AddNode(std::move(node), open_depth);
}

std::string Indent(int level) { return std::string(size_t(level) * 2, ' '); }

void WriteTextNode(int index, int level, std::string* out) {
  const Node& n = nodes[size_t(index)];
  *out += Indent(level);
  switch (n.kind) {
    case NodeKind::kRule:
      *out += (n.negated ? "not " : "") + RuleName(*n.rule) + ": ";
      if (n.restarted) *out += "restarted";
      else if (n.value < 0) *out += "undecided";
      else *out += std::string(Truth(n.value == 1)) + ", decided by line " + std::to_string(n.by->number) +
                   " (" + LineKindText(n.by) + ")";
      if (n.repeated) *out += ", run again by a repeat";
      break;
    case NodeKind::kQuestion:
      *out += "asked " + RuleName(*n.rule) + ": answered " + (n.value == 1 ? "True" : "False");
      if (n.negated) *out += std::string(" (negated: ") + Truth(n.value != 1) + ")";
      break;
    case NodeKind::kCached:
      *out += RuleName(*n.rule) + ": " + Truth(n.value == 1) + ", from the cache";
      if (n.negated) *out += std::string(" (negated: ") + Truth(n.value != 1) + ")";
      break;
    case NodeKind::kTest: *out += "test at " + n.text + ": " + Truth(n.value == 1); break;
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
      *out += "{\"rule\":" + RuleName(*n.rule) + ",\"number\":" + std::to_string(n.rule->number) +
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
      *out += "{\"question\":" + RuleName(*n.rule) + ",\"answer\":" + Truth(n.value == 1) +
              (n.negated ? ",\"negated\":true}" : "}");
      return;
    case NodeKind::kCached:
      *out += "{\"cached\":" + RuleName(*n.rule) + ",\"value\":" + Truth(n.value == 1) +
              (n.negated ? ",\"negated\":true}" : "}");
      return;
    case NodeKind::kTest:
      *out += "{\"test\":" + n.text + ",\"value\":" + Truth(n.value == 1) + "}";
      return;
    case NodeKind::kScreen: *out += "{\"screen\":" + n.text + "}"; return;
    case NodeKind::kAssign: *out += "{\"let\":" + n.text + "}"; return;
    case NodeKind::kError: *out += "{\"error\":" + n.text + "}"; return;
  }
}

// The leaves' texts differ by format: they are made in the one asked for.
bool JsonExplain() { return explain_out.format == Format::kJson; }

void WriteExplanation() {
  if (!Explaining()) return;
  std::string out;
  const RuleEntry& main_rule = RuleTable[MainRule];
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
  explain_out.Add(out);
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
  return true;
}

void CloseTrace() {
  if (!TraceActive) return;
  WriteExplanation();
  trace_out.Close();
  explain_out.Close();
  TraceActive = false;
}

namespace trace {

void RuleEntered(const RuleEntry& rule, int depth, const RuleLine* from) {
  trace_depth = depth;
  Emit("enter",
       [&](std::string& o) {
         o += RuleName(rule);
         o += " (rule ";
         AppendNumber(o, rule.number);
         o += ", depth ";
         AppendNumber(o, depth);
         o += ')';
         if (from != nullptr) {
           o += " from ";
           AppendWhere(o, from);
         }
       },
       [&](std::string& o) {
         AppendJsonRule(o, rule);
         o += ",\"depth\":";
         AppendNumber(o, depth);
         o += ",\"from\":";
         AppendJsonWhere(o, from);
       });
  if (!Explaining() || depth >= kRuleStackSize) return;
  Node node;
  node.rule = &rule;
  node.negated = from != nullptr && from->kind == LineKind::kCallNegated;
  node.repeated = repeat_pending;
  repeat_pending = false;
  const int index = AddNode(std::move(node), depth - 1);
  open_depth = depth;
  open_rules[depth] = index;
}

void RuleDecided(const RuleEntry& rule, bool value, const RuleLine* by, int depth) {
  trace_depth = depth;
  Emit("decided",
       [&](std::string& o) {
         o += RuleName(rule);
         o += " -> ";
         o += Truth(value);
         o += " by line ";
         AppendNumber(o, by->number);
       },
       [&](std::string& o) {
         AppendJsonRule(o, rule);
         o += ",\"value\":";
         o += Truth(value);
         o += ",\"line\":";
         AppendNumber(o, by->number);
         o += ",\"depth\":";
         AppendNumber(o, depth);
       });
  trace_depth = depth > 0 ? depth - 1 : 0;
  if (!Explaining()) return;
  if (depth >= 0 && depth <= open_depth && open_rules[depth] >= 0) {
    Node& node = nodes[size_t(open_rules[depth])];
    node.value = value ? 1 : 0;
    node.by = by;
  }
  open_depth = depth - 1;
}

void LineDone(const RuleLine* line, bool value) {
  Emit("line",
       [&](std::string& o) {
         AppendWhere(o, line);
         o += ' ';
         o += LineKindText(line);
         o += " -> ";
         o += Truth(value);
       },
       [&](std::string& o) {
         o += "\"at\":";
         AppendJsonWhere(o, line);
         o += ",\"kind\":";
         o += Quoted(LineKindText(line).c_str());
         o += ",\"value\":";
         o += Truth(value);
       });
  // The tests of a rule say why its branch held or failed.
  if (line->kind == LineKind::kTest)
    AddLeaf(NodeKind::kTest, value ? 1 : 0, nullptr,
            JsonExplain() ? std::to_string(line->number) : "line " + std::to_string(line->number));
}

void CacheHit(const RuleEntry& rule, bool value) {
  Emit("cache-hit", [&](std::string& o) { o += RuleName(rule) + " -> " + Truth(value); },
       [&](std::string& o) { o += "\"rule\":" + std::to_string(rule.number) + ",\"name\":" + RuleName(rule) + ",\"value\":" + Truth(value); });
  AddLeaf(NodeKind::kCached, value ? 1 : 0, &rule, std::string());
}

void CacheWrite(const RuleEntry& rule, bool value) {
  Emit("cache-write",
       [&](std::string& o) {
         o += RuleName(rule);
         o += " = ";
         o += Truth(value);
       },
       [&](std::string& o) {
         AppendJsonRule(o, rule);
         o += ",\"value\":";
         o += Truth(value);
       });
}

void Question(const RuleEntry& rule, bool answer) {
  Emit("question", [&](std::string& o) { o += RuleName(rule) + " -> " + (answer ? "True" : "False"); },
       [&](std::string& o) { o += "\"rule\":" + std::to_string(rule.number) + ",\"name\":" + RuleName(rule) +
           ",\"answer\":" + Truth(answer); });
  AddLeaf(NodeKind::kQuestion, answer ? 1 : 0, &rule, std::string());
}

void Repeat(const RuleEntry& rule, int depth) {
  Emit("repeat", [&](std::string& o) { o += RuleName(rule); },
       [&](std::string& o) {
         AppendJsonRule(o, rule);
         o += ",\"depth\":";
         AppendNumber(o, depth);
       });
  repeat_pending = true;
}

void Negation(const RuleEntry& rule, bool value) {
  Emit("negation", [&](std::string& o) { o += RuleName(rule) + ": " + Truth(value) + " -> " + Truth(!value); },
       [&](std::string& o) { o += "\"rule\":" + std::to_string(rule.number) + ",\"name\":" + RuleName(rule) + ",\"value\":" + Truth(value) +
           ",\"handed_on\":" + Truth(!value); });
}

void Restart(const RuleEntry& rule, const RuleLine* from, int depth, bool found) {
  trace_depth = depth;
  Emit("restart", [&](std::string& o) { o += RuleName(rule) + " from " + Where(from) + (found ? "" : ": not active, the run ends"); },
       [&](std::string& o) { o += "\"rule\":" + std::to_string(rule.number) + ",\"name\":" + RuleName(rule) + ",\"from\":" + JsonWhere(from) +
           ",\"active\":" + Truth(found) + ",\"depth\":" + std::to_string(depth); });
  // A restart that finds no active rule ends the run: the open proofs stay
  // undecided. Otherwise the proofs from the restarted rule's up are
  // abandoned, and the rule's new proof is entered next.
  if (!Explaining() || !found) return;
  for (int d = open_depth < kRuleStackSize ? open_depth : kRuleStackSize - 1; d >= depth; --d)
    if (open_rules[d] >= 0) nodes[size_t(open_rules[d])].restarted = true;
  open_depth = depth - 1;
}

void Assignment(const char* target, const double* number, const char* text) {
  std::string value;
  if (number != nullptr) {
    // As %.10g writes it; JSON has no infinities: those are written as text.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *number, std::chars_format::general, 10).ptr;
    value.assign(digits, size_t(end - digits));
    if (!std::isfinite(*number)) value = "\"" + value + "\"";
  } else {
    value = Quoted(text);
  }
  Emit("assign",
       [&](std::string& o) {
         o += target;
         o += " = ";
         o += value;
       },
       [&](std::string& o) {
         o += "\"target\":";
         o += Quoted(target);
         o += ",\"value\":";
         o += value;
         o += ",\"at\":";
         AppendJsonWhere(o, CurrentLine);
       });
  if (!Explaining()) return;
  AddLeaf(NodeKind::kAssign, -1, nullptr,
          JsonExplain() ? "{\"target\":" + Quoted(target) + ",\"value\":" + value + "}"
                        : std::string(target) + " = " + value);
}

}  // namespace trace

void TraceError(int number, const char* text) {
  if (!TraceActive) return;
  std::string builtin;
  if (RunningBuiltin >= 0) builtin = std::string(BuiltinNameOf(uint16_t(RunningBuiltin)));
  std::string shown = (number >= 0 ? std::to_string(number) + " " : std::string()) + Quoted(text);
  if (!builtin.empty()) shown += " in built-in " + builtin;
  Emit("error", [&](std::string& o) { o += shown + " at " + Where(CurrentLine); },
       [&](std::string& o) { o += "\"number\":" + (number >= 0 ? std::to_string(number) : std::string("null")) + ",\"text\":" + Quoted(text) +
           ",\"builtin\":" + (builtin.empty() ? std::string("null") : "\"" + builtin + "\"") +
           ",\"at\":" + JsonWhere(CurrentLine); });
  if (Explaining())
    AddLeaf(NodeKind::kError, -1, nullptr,
            JsonExplain() ? "{\"number\":" + (number >= 0 ? std::to_string(number) : std::string("null")) +
                                ",\"text\":" + Quoted(text) + "}"
                          : shown);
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
  static constexpr const char* kKinds[] = {"?", "dialog", "menu", "print", "help", "display"};
  const char* kind_name = kind >= 1 && kind <= 5 ? kKinds[kind] : "none";
  std::string values_text, values_json;
  for (int i = 0; i < kFieldSlots; ++i) {
    if (!field_shown[i]) continue;
    field_shown[i] = false;
    values_text += ' ';
    values_text += Quoted(shown_fields[i].c_str());
    if (!values_json.empty()) values_json += ",";
    values_json += Quoted(shown_fields[i].c_str());
  }
  const std::string text = Quoted(name) + " (" + std::to_string(number) + ", " + kind_name + ")" +
                           (values_text.empty() ? "" : " shows" + values_text);
  const std::string json = "\"number\":" + std::to_string(number) + ",\"name\":" + Quoted(name) +
                           ",\"kind\":\"" + kind_name + "\",\"values\":[" + values_json + "]";
  Emit("screen", [&](std::string& o) { o += text; },
       [&](std::string& o) { o += json; });
  if (Explaining()) AddLeaf(NodeKind::kScreen, -1, nullptr, JsonExplain() ? "{" + json + "}" : text);
}

}  // namespace kelm::core
