// The trace and the explanation of a run.
//
// The engine writes records (trace.h) into a block of kBlockRecords; when
// the block is full, and when the run ends, its records are read in order:
// each makes the trace's line (text or JSON) and the explanation's nodes.
// So the rules run without formatting anything, and the texts are made in
// one go over records that are still in the processor's caches, from texts
// of rules and lines made once. The trace's lines go to the file through
// a buffer. (A thread of its own for the reading was measured: handing the
// records from one processor to another cost more than the reading.)
//
// The explanation is a tree of the rules proved, built as the records are
// read and written when the run ends.
#include "core/trace.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/opcodes.h"
#include "platform/console.h"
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

FILE* trace_file = nullptr;
Format trace_format = Format::kText;
FILE* explain_file = nullptr;
Format explain_format = Format::kText;
// The outputs' names, and the first error writing each (0: none): a full
// disk is told when the outputs close, not kept quiet.
std::string trace_path, explain_path;
int trace_error = 0, explain_error = 0;

// Writes `bytes` to `file`, keeping the first failure in `error`.
void WriteOut(FILE* file, const char* bytes, size_t length, int* error) {
  if (length > 0 && std::fwrite(bytes, 1, length, file) != length && *error == 0) *error = errno != 0 ? errno : EIO;
}

// Closes `file`; a failure, its own or an earlier write's, goes to the log
// and to standard error.
void CloseOutput(FILE** file, const std::string& path, int* error) {
  if (*file == nullptr) return;
  if (std::fclose(*file) != 0 && *error == 0) *error = errno != 0 ? errno : EIO;
  *file = nullptr;
  if (*error == 0) return;
  platform::LogEvent("trace", "%s: %s", path.c_str(), std::strerror(*error));
  platform::WriteStderr(("kelm: " + path + ": " + std::strerror(*error) + "\n").c_str());
  *error = 0;
}

bool Tracing() { return trace_file != nullptr; }
bool Explaining() { return explain_file != nullptr; }
bool JsonTrace() { return trace_format == Format::kJson; }
// The leaves' texts differ by format: they are made in the one asked for.
bool JsonExplain() { return explain_format == Format::kJson; }

bool OpenOutput(const std::string& path, FILE** file, std::string* saved_path, std::string* error) {
  *file = std::fopen(path.c_str(), "we");
  if (*file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  *saved_path = path;
  return true;
}

// The trace's text goes to the file through one buffer.
constexpr size_t kTextBlockBytes = 1u << 18;

struct TextBlock {
  char bytes[kTextBlockBytes];
};

TextBlock* text_block = nullptr;
char* text_at = nullptr;
char* text_end = nullptr;

void StartText() {
  text_at = text_block->bytes;
  text_end = text_block->bytes + kTextBlockBytes;
}

void FlushText() {
  WriteOut(trace_file, text_block->bytes, size_t(text_at - text_block->bytes), &trace_error);
  StartText();
}

// Appends to the trace's text: the one way text goes into it.
void SpillText(const char* bytes, size_t length) {
  while (length > 0) {
    if (text_at == text_end) FlushText();
    const size_t part = length < size_t(text_end - text_at) ? length : size_t(text_end - text_at);
    std::memcpy(text_at, bytes, part);
    text_at += part;
    bytes += part;
    length -= part;
  }
}

inline void Put(const char* bytes, size_t length) {
  if (size_t(text_end - text_at) < length) [[unlikely]] {
    SpillText(bytes, length);
    return;
  }
  std::memcpy(text_at, bytes, length);
  text_at += length;
}
inline void Put(const std::string& text) { Put(text.data(), text.size()); }
template <size_t N>
inline void Put(const char (&literal)[N]) { Put(literal, N - 1); }
inline void Put(char c) { Put(&c, 1); }

void PutNumber(long number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  Put(digits, size_t(end - digits));
}

void PutTruth(bool value) {
  if (value) Put("true");
  else Put("false");
}

// Texts the trace puts again and again are made once, into an arena of
// chunks that are never moved, each followed by kPad readable bytes: so a
// snippet is copied in whole 16-byte moves, which may read past its end
// into the padding and write past it into the block's free room.
constexpr size_t kPad = 16;
constexpr size_t kArenaChunk = 1u << 16;

struct Snippet {
  const char* data = nullptr;
  size_t size = 0;
};

std::vector<char*> arena_chunks;
size_t arena_used = kArenaChunk;   // of the last chunk

Snippet Keep(const std::string& text) {
  const size_t need = text.size() + kPad;
  char* at;
  if (need > kArenaChunk / 4) {   // a long one has a chunk of its own
    at = new char[need]();
    arena_chunks.insert(arena_chunks.begin(), at);
  } else {
    if (arena_used + need > kArenaChunk) {
      arena_chunks.push_back(new char[kArenaChunk]());
      arena_used = 0;
    }
    at = arena_chunks.back() + arena_used;
    arena_used += need;
  }
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

void ReleaseArena() {
  for (char* chunk : arena_chunks) delete[] chunk;
  arena_chunks.clear();
  arena_used = kArenaChunk;
}

// Copies a snippet: in whole 16-byte moves where the block has room for
// them, else as any text.
inline void Copy(const Snippet& snippet) {
  if (size_t(text_end - text_at) < snippet.size + kPad) [[unlikely]] {
    Put(snippet.data, snippet.size);
    return;
  }
  char* to = text_at;
  for (size_t done = 0; done < snippet.size; done += 16) __builtin_memcpy(to + done, snippet.data + done, 16);
  text_at += snippet.size;
}

// A number (a depth, a line's place).
inline void CopyNumber(long number) {
  if (size_t(text_end - text_at) < 24) [[unlikely]] FlushText();
  text_at = std::to_chars(text_at, text_at + 24, number).ptr;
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

const char* Truth(bool value) { return value ? "true" : "false"; }

// What the trace says again and again, made once: each rule's quoted
// name and the starts of its events, each line's place and whole events
// for each of its values, in the trace's format.
struct RuleTexts {
  std::string name;      // quoted
  std::string json;      // "rule":N,"name":NAME
  Snippet enter;         // an "enter" event up to its depth
  Snippet repeat;        // a "repeat" event (JSON: up to its depth)
};
struct LineTexts {
  const RuleLine* line = nullptr;
  Snippet where;         // text: NAME:LINE   JSON: {"rule":N,"name":NAME,"line":LINE}
  Snippet done[2];       // the "line" event for false and for true
  Snippet decided[2];    // the "decided" event by this line (JSON: up to its depth)
  Snippet from;          // an "enter" event's end, for a rule entered from this line
};
std::vector<RuleTexts*> rule_texts;   // by index; the last for an index past the table
// Each line's texts, by its address; a table of slots remembers the last
// line found at each, so that the lines of a loop are found at once.
std::unordered_map<const RuleLine*, LineTexts*> line_texts;
constexpr size_t kLineSlots = 4096;
LineTexts* line_slots[kLineSlots];

const RuleEntry kUnknownRule = [] {
  RuleEntry rule{};
  rule.name = "?";
  return rule;
}();

const RuleEntry& RuleAt(uint16_t index) { return index < RuleCount ? RuleTable[index] : kUnknownRule; }

const RuleTexts& TextsOf(uint16_t index) {
  if (rule_texts.size() != size_t(RuleCount) + 1) rule_texts.assign(size_t(RuleCount) + 1, nullptr);
  RuleTexts*& texts = rule_texts[index < RuleCount ? index : RuleCount];
  if (texts != nullptr) [[likely]] return *texts;
  texts = new RuleTexts;
  const RuleEntry& rule = RuleAt(index);
  const std::string number = std::to_string(rule.number);
  texts->name = rule.name != nullptr ? Quoted(rule.name) : "\"rule " + number + "\"";
  texts->json = "\"rule\":" + number + ",\"name\":" + texts->name;
  if (JsonTrace()) {
    texts->enter = Keep("{\"event\":\"enter\"," + texts->json + ",\"depth\":");
    texts->repeat = Keep("{\"event\":\"repeat\"," + texts->json + ",\"depth\":");
  } else {
    texts->enter = Keep("enter " + texts->name + " (rule " + number + ", depth ");
    texts->repeat = Keep("repeat " + texts->name + "\n");
  }
  return *texts;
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

LineTexts* MakeLineTexts(const RuleLine* line) {
  LineTexts*& made = line_texts[line];
  if (made != nullptr) return made;
  auto* texts = made = new LineTexts;
  texts->line = line;
  const uint16_t rule = trace::RuleIndex(*line->owner);
  const RuleTexts& owner = TextsOf(rule);
  const std::string number = std::to_string(line->number);
  const std::string kind = LineKindText(line);
  if (JsonTrace()) {
    const std::string where = "{\"rule\":" + std::to_string(RuleAt(rule).number) + ",\"name\":" + owner.name +
                              ",\"line\":" + number + "}";
    texts->where = Keep(where);
    texts->from = Keep(",\"from\":" + where + "}\n");
    for (const bool value : {false, true}) {
      const std::string truth = Truth(value);
      texts->done[value] =
          Keep("{\"event\":\"line\",\"at\":" + where + ",\"kind\":" + Quoted(kind.c_str()) + ",\"value\":" + truth + "}\n");
      texts->decided[value] =
          Keep("{\"event\":\"decided\"," + owner.json + ",\"value\":" + truth + ",\"line\":" + number + ",\"depth\":");
    }
  } else {
    const std::string where = owner.name + ":" + number;
    texts->where = Keep(where);
    texts->from = Keep(") from " + where + "\n");
    for (const bool value : {false, true}) {
      const std::string truth = Truth(value);
      texts->done[value] = Keep("line " + where + " " + kind + " -> " + truth + "\n");
      texts->decided[value] = Keep("decided " + owner.name + " -> " + truth + " by line " + number + "\n");
    }
  }
  return texts;
}

const LineTexts& TextsOf(const RuleLine* line) {
  LineTexts*& slot = line_slots[(reinterpret_cast<uintptr_t>(line) / alignof(RuleLine)) % kLineSlots];
  if (slot == nullptr || slot->line != line) [[unlikely]] slot = MakeLineTexts(line);
  return *slot;
}

void ReleaseTexts() {
  for (RuleTexts* texts : rule_texts) delete texts;
  rule_texts.clear();
  for (auto& [line, texts] : line_texts) delete texts;
  line_texts.clear();
  for (LineTexts*& slot : line_slots) slot = nullptr;
  ReleaseArena();
}

// Where a line is, in the trace's format; "start" (null in JSON) for none.
void PutWhere(const RuleLine* line) {
  if (line != nullptr) Put(TextsOf(line).where.data, TextsOf(line).where.size);
  else if (JsonTrace()) Put("null");
  else Put("start");
}

// A short text made on the stack: an assignment's target or number.
struct ShortText {
  char bytes[64];
  size_t size = 0;
  void Add(const char* text, size_t length) {
    if (length > sizeof bytes - size) length = sizeof bytes - size;
    std::memcpy(bytes + size, text, length);
    size += length;
  }
  void Add(long number) { size = size_t(std::to_chars(bytes + size, bytes + sizeof bytes, number).ptr - bytes); }
  std::string String() const { return std::string(bytes, size); }
};

// A number as %.10g writes it; JSON has no infinities: those are written as
// text. Whole numbers of up to ten digits, which counters are, the short way.
ShortText NumberText(double number) {
  ShortText text;
  const bool finite = std::isfinite(number);
  if (!finite) text.Add("\"", 1);
  if (number > -1e10 && number < 1e10 && number == double(long(number)) && !(number == 0 && std::signbit(number)))
    text.Add(long(number));
  else
    text.size += size_t(std::to_chars(text.bytes + text.size, text.bytes + sizeof text.bytes - 1, number,
                                      std::chars_format::general, 10).ptr - (text.bytes + text.size));
  if (!finite) text.Add("\"", 1);
  return text;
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

// Room for a record and `bytes` of payload.
Record* ClaimWithPayload(Event event, size_t bytes) {
  Record* record = trace::Claim(RecordsOf(bytes));
  *record = Record{event, 0, 0, 0, 0, uint16_t(bytes), nullptr};
  return record;
}

// Texts in payloads are kept short enough that a record fits a block.
constexpr size_t kMaxPayload = 60000;

// ---- The trace ------------------------------------------------------------------

int trace_depth = 0;   // indentation of the text form: the depth of the rule running

// The text form's indentation, up to kMaxIndent spaces, and the padding of a snippet.
constexpr size_t kMaxIndent = 2 * kRuleStackSize;
constexpr char kSpaces[kMaxIndent + kPad + 1] =
    "                                                                                                    "
    "                                                                                                    "
    "                ";

void Indent() {
  if (JsonTrace()) return;
  const size_t indent = size_t(trace_depth > 0 ? trace_depth : 0) * 2;
  Copy(Snippet{kSpaces, indent < kMaxIndent ? indent : kMaxIndent});
}

// An event's line opens with its name: in text, indented by the depth; in
// JSON, an object with "event" whose fields follow. `event` is the name
// with a space after it.
template <size_t N>
void Open(const char (&event)[N]) {
  if (JsonTrace()) {
    Put("{\"event\":\"");
    Put(event, N - 2);
    Put("\",");
  } else {
    Indent();
    Put(event, N - 1);
  }
}

void Close() {
  if (JsonTrace()) Put("}\n");
  else Put('\n');
}

void PutDepth(int depth) {
  Put(",\"depth\":");
  PutNumber(depth);
}

// The target of an assignment as the trace names it: "v3", "v2[4]", "field NAME".
ShortText TargetName(const Record& record, const AssignPayload& payload) {
  ShortText name;
  switch (record.kind) {
    case kOpNumberVar: case kOpStringVar:
      name.Add("v", 1);
      name.Add(long(record.rule));
      break;
    case kOpNumberElement: case kOpStringElement:
      name.Add("v", 1);
      name.Add(long(record.rule));
      if (payload.element < 0) {
        name.Add("[?]", 3);
        break;
      }
      name.Add("[", 1);
      name.Add(long(payload.element));
      name.Add("]", 1);
      break;
    default:
      name.Add("field ", 6);
      name.Add(PayloadOf(record) + sizeof payload, payload.field_length);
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
  int32_t text = -1;              // screens, assignments, errors: what happened, in leaf_texts
  int32_t first_child = -1, last_child = -1, next = -1;
};
static_assert(sizeof(Node) <= 32, "the proof keeps many nodes: they stay small");

// Long runs (a loop of many turns) keep the first nodes only: enough to see
// how the run began, bounded in memory.
constexpr size_t kMaxNodes = 200000;
std::vector<Node> nodes;
std::vector<std::string> leaf_texts;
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

int AddNode(const Node& node, int parent) {
  nodes.push_back(node);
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
  std::string made = text();
  if (!made.empty()) {
    node.text = int32_t(leaf_texts.size());
    leaf_texts.push_back(std::move(made));
  }
  AddNode(node, parent);
}

std::string NoText() { return std::string(); }

const std::string& LeafText(const Node& node) {
  static const std::string kNone;
  return node.text >= 0 ? leaf_texts[size_t(node.text)] : kNone;
}

// What a deciding line does, made once for each line the proof names.
std::unordered_map<const RuleLine*, std::string> kind_texts;

const std::string& KindText(const RuleLine* line) {
  std::string& text = kind_texts[line];
  if (text.empty()) text = LineKindText(line);
  return text;
}

void AppendNumber(std::string* out, long number) {
  char digits[24];
  *out += std::string_view(digits, size_t(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
}

void WriteTextNode(int index, int level, std::string* out) {
  const Node& n = nodes[size_t(index)];
  out->append(size_t(level) * 2, ' ');
  switch (n.kind) {
    case NodeKind::kRule:
      if (n.negated) *out += "not ";
      *out += RuleName(n.rule);
      *out += ": ";
      if (n.restarted) {
        *out += "restarted";
      } else if (n.value < 0) {
        *out += "undecided";
      } else {
        *out += Truth(n.value == 1);
        *out += ", decided by line ";
        AppendNumber(out, n.by->number);
        *out += " (";
        *out += KindText(n.by);
        *out += ')';
      }
      if (n.repeated) *out += ", run again by a repeat";
      break;
    case NodeKind::kQuestion:
      *out += "asked ";
      *out += RuleName(n.rule);
      *out += n.value == 1 ? ": answered True" : ": answered False";
      break;
    case NodeKind::kCached:
      *out += RuleName(n.rule);
      *out += ": ";
      *out += Truth(n.value == 1);
      *out += ", from the cache";
      break;
    case NodeKind::kTest:
      *out += "test at line ";
      AppendNumber(out, n.by->number);
      *out += ": ";
      *out += Truth(n.value == 1);
      break;
    case NodeKind::kScreen: *out += "screen "; *out += LeafText(n); break;
    case NodeKind::kAssign: *out += "let "; *out += LeafText(n); break;
    case NodeKind::kError: *out += "error "; *out += LeafText(n); break;
  }
  if (n.negated && (n.kind == NodeKind::kQuestion || n.kind == NodeKind::kCached)) {
    *out += " (negated: ";
    *out += Truth(n.value != 1);
    *out += ')';
  }
  *out += '\n';
  for (int child = n.first_child; child >= 0; child = nodes[size_t(child)].next)
    WriteTextNode(child, level + 1, out);
}

void WriteJsonNode(int index, std::string* out) {
  const Node& n = nodes[size_t(index)];
  switch (n.kind) {
    case NodeKind::kRule:
      *out += "{\"rule\":";
      *out += RuleName(n.rule);
      *out += ",\"number\":";
      AppendNumber(out, RuleAt(n.rule).number);
      *out += ",\"value\":";
      *out += n.value < 0 ? "null" : Truth(n.value == 1);
      if (n.by != nullptr && n.value >= 0) {
        *out += ",\"line\":";
        AppendNumber(out, n.by->number);
        *out += ",\"kind\":";
        *out += Quoted(KindText(n.by).c_str());
      }
      if (n.negated) *out += ",\"negated\":true";
      if (n.restarted) *out += ",\"restarted\":true";
      if (n.repeated) *out += ",\"repeated\":true";
      *out += ",\"steps\":[";
      for (int child = n.first_child; child >= 0; child = nodes[size_t(child)].next) {
        WriteJsonNode(child, out);
        if (nodes[size_t(child)].next >= 0) *out += ',';
      }
      *out += "]}";
      return;
    case NodeKind::kQuestion:
    case NodeKind::kCached:
      *out += n.kind == NodeKind::kQuestion ? "{\"question\":" : "{\"cached\":";
      *out += RuleName(n.rule);
      *out += n.kind == NodeKind::kQuestion ? ",\"answer\":" : ",\"value\":";
      *out += Truth(n.value == 1);
      *out += n.negated ? ",\"negated\":true}" : "}";
      return;
    case NodeKind::kTest:
      *out += "{\"test\":";
      AppendNumber(out, n.by->number);
      *out += ",\"value\":";
      *out += Truth(n.value == 1);
      *out += '}';
      return;
    case NodeKind::kScreen: *out += "{\"screen\":"; break;
    case NodeKind::kAssign: *out += "{\"let\":"; break;
    case NodeKind::kError: *out += "{\"error\":"; break;
  }
  *out += LeafText(n);
  *out += '}';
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
  WriteOut(explain_file, out.data(), out.size(), &explain_error);
}

// Forgets the tree, for the next run.
void ForgetTree() {
  nodes.clear();
  nodes.shrink_to_fit();
  leaf_texts.clear();
  leaf_texts.shrink_to_fit();
  roots.clear();
  open_depth = -1;
  dropped_nodes = 0;
  repeat_pending = false;
  trace_depth = 0;
  kind_texts.clear();
}

// ---- Reading the records ----------------------------------------------------------

void Entered(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    Indent();
    Copy(TextsOf(r.rule).enter);
    CopyNumber(r.depth);
    if (r.line != nullptr) Copy(TextsOf(r.line).from);
    else if (JsonTrace()) Put(",\"from\":null}\n");
    else Put(")\n");
  }
  if (!Explaining() || r.depth < 0 || r.depth >= kRuleStackSize) return;
  const int parent = ParentFor(r.depth - 1);
  int index = -1;
  if (parent != -2) {
    Node node;
    node.rule = r.rule;
    node.negated = r.line != nullptr && r.line->kind == LineKind::kCallNegated;
    node.repeated = repeat_pending;
    index = AddNode(node, parent);
  }
  repeat_pending = false;
  open_depth = r.depth;
  open_rules[r.depth] = index;
}

void Decided(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    Indent();
    Copy(TextsOf(r.line).decided[r.value != 0]);
    if (JsonTrace()) {
      CopyNumber(r.depth);
      Put("}\n");
    }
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
    Indent();
    Copy(TextsOf(r.line).done[r.value != 0]);
  }
  // The tests of a rule say why its branch held or failed.
  if (r.line->kind == LineKind::kTest) AddLeaf(NodeKind::kTest, r.value ? 1 : 0, 0, r.line, NoText);
}

// Events of a rule and a truth value: cache hits and writes, negations.
template <size_t N>
void RuleAndValue(const Record& r, const char (&event)[N], const char* between) {
  if (!Tracing()) return;
  Open(event);
  if (JsonTrace()) {
    Put(TextsOf(r.rule).json);
    Put(",\"value\":");
    PutTruth(r.value);
    if (r.event == Event::kNegation) {
      Put(",\"handed_on\":");
      PutTruth(!r.value);
    }
  } else {
    Put(RuleName(r.rule));
    Put(between, std::strlen(between));
    PutTruth(r.value);
    if (r.event == Event::kNegation) {
      Put(" -> ");
      PutTruth(!r.value);
    }
  }
  Close();
}

void Question(const Record& r) {
  if (Tracing()) {
    Open("question ");
    if (JsonTrace()) {
      Put(TextsOf(r.rule).json);
      Put(",\"answer\":");
      PutTruth(r.value);
    } else {
      Put(RuleName(r.rule));
      if (r.value) Put(" -> True");
      else Put(" -> False");
    }
    Close();
  }
  AddLeaf(NodeKind::kQuestion, r.value ? 1 : 0, r.rule, r.line, NoText);
}

void Repeat(const Record& r) {
  if (Tracing()) {
    Indent();
    Copy(TextsOf(r.rule).repeat);
    if (JsonTrace()) {
      CopyNumber(r.depth);
      Put("}\n");
    }
  }
  repeat_pending = true;
}

void Restart(const Record& r) {
  trace_depth = r.depth;
  if (Tracing()) {
    Open("restart ");
    if (JsonTrace()) {
      Put(TextsOf(r.rule).json);
      Put(",\"from\":");
      PutWhere(r.line);
      Put(",\"active\":");
      PutTruth(r.value);
      PutDepth(r.depth);
    } else {
      Put(RuleName(r.rule));
      Put(" from ");
      PutWhere(r.line);
      if (!r.value) Put(": not active, the run ends");
    }
    Close();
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
  auto text_value = [&] {
    return Quoted(std::string(PayloadOf(r) + sizeof payload + payload.field_length, payload.text_length).c_str());
  };
  if (Tracing()) {
    const ShortText target = TargetName(r, payload);
    Open("assign ");
    if (JsonTrace()) {
      Put("\"target\":");
      Put(Quoted(target.String().c_str()));
      Put(",\"value\":");
    } else {
      Put(target.bytes, target.size);
      Put(" = ");
    }
    if (payload.is_number) {
      const ShortText number = NumberText(payload.number);
      Put(number.bytes, number.size);
    } else {
      Put(text_value());
    }
    if (JsonTrace()) {
      Put(",\"at\":");
      PutWhere(r.line);
    }
    Close();
  }
  AddLeaf(NodeKind::kAssign, -1, 0, nullptr, [&] {
    const std::string target = TargetName(r, payload).String();
    const std::string value = payload.is_number ? NumberText(payload.number).String() : text_value();
    return JsonExplain() ? "{\"target\":" + Quoted(target.c_str()) + ",\"value\":" + value + "}"
                         : target + " = " + value;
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
    Open("error ");
    if (JsonTrace()) {
      Put("\"number\":" + number + ",\"text\":" + Quoted(text.c_str()) +
          ",\"builtin\":" + (builtin.empty() ? std::string("null") : "\"" + builtin + "\"") + ",\"at\":");
    } else {
      Put(shown + " at ");
    }
    PutWhere(r.line);
    Close();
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
    Open("screen ");
    Put(JsonTrace() ? json : text);
    Close();
  }
  AddLeaf(NodeKind::kScreen, -1, 0, nullptr, [&] { return JsonExplain() ? "{" + json + "}" : text; });
}

void Read(const Record& r) {
  switch (r.event) {
    case Event::kEnter: Entered(r); return;
    case Event::kDecided: Decided(r); return;
    case Event::kLine: LineDone(r); return;
    case Event::kCacheHit:
      RuleAndValue(r, "cache-hit ", " -> ");
      AddLeaf(NodeKind::kCached, r.value ? 1 : 0, r.rule, r.line, NoText);
      return;
    case Event::kCacheWrite: RuleAndValue(r, "cache-write ", " = "); return;
    case Event::kQuestion: Question(r); return;
    case Event::kRepeat: Repeat(r); return;
    case Event::kNegation: RuleAndValue(r, "negation ", ": "); return;
    case Event::kRestart: Restart(r); return;
    case Event::kAssign: Assigned(r); return;
    case Event::kError: ErrorShown(r); return;
    case Event::kScreen: ScreenShown(r); return;
  }
}

// ---- The block of records ----------------------------------------------------------

// 64 KiB: the records and the texts made of them stay in the processor's caches.
constexpr size_t kBlockRecords = 1u << 12;

struct Block {
  Record records[kBlockRecords];
};
static_assert(RecordsOf(kMaxPayload + 256) < kBlockRecords, "a record with its payload fits a block");

Block* block = nullptr;

void StartBlock() {
  trace::Cursor = block->records;
  trace::Limit = block->records + kBlockRecords;
}

void ReadBlock() {
  const Record* end = trace::Cursor;
  for (const Record* r = block->records; r < end; r += RecordsOf(r->bytes)) Read(*r);
  StartBlock();
}

bool MakeBlocks() {
  block = new (std::nothrow) Block;
  if (block == nullptr) return false;
  StartBlock();
  if (!Tracing()) return true;
  text_block = new (std::nothrow) TextBlock;
  if (text_block == nullptr) return false;
  StartText();
  return true;
}

// Reads and writes what is left.
void ReleaseBlocks() {
  if (block != nullptr) ReadBlock();
  if (text_block != nullptr) FlushText();
  delete block;
  delete text_block;
  block = nullptr;
  text_block = nullptr;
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
  if (!ParseFormat(options.trace_format, "jsonl", &trace_format)) {
    *error = "unusable value for --trace-format: '" + options.trace_format + "' (text or jsonl)";
    return false;
  }
  if (!ParseFormat(options.explain_format, "json", &explain_format)) {
    *error = "unusable value for --explain-format: '" + options.explain_format + "' (text or json)";
    return false;
  }
  if (!options.trace_file.empty() && !OpenOutput(options.trace_file, &trace_file, &trace_path, error)) return false;
  if (!options.explain_file.empty() && !OpenOutput(options.explain_file, &explain_file, &explain_path, error))
    return false;
  TraceActive = Tracing() || Explaining();
  if (TraceActive && !MakeBlocks()) {
    *error = "no memory for the trace's buffers";
    return false;
  }
  return true;
}

void CloseTrace() {
  if (!TraceActive) return;
  ReleaseBlocks();
  WriteExplanation();
  ReleaseTexts();
  ForgetTree();
  CloseOutput(&trace_file, trace_path, &trace_error);
  CloseOutput(&explain_file, explain_path, &explain_error);
  TraceActive = false;
}

namespace trace {

Record* NextBlock(size_t records) {
  static Record scratch[RecordsOf(kMaxPayload + 256)];
  if (block == nullptr || Cursor == nullptr || records > kBlockRecords) {
    // Not tracing: the records go nowhere.
    Cursor = scratch;
    Limit = scratch + sizeof scratch / sizeof scratch[0];
    return scratch;
  }
  ReadBlock();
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
