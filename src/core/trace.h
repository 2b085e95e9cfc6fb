// The run as the rule engine saw it, for application authors: the trace
// (--trace, every step as it happens, text or JSON lines) and the
// explanation (--explain, at the end of the run the proof of the main rule
// as a tree, text or JSON). Neither changes what the application sees.
//
// The engine calls these only from its traced instantiation, which runs
// when either output is open; the plain engine has no trace calls at all.
//
// An event costs the engine one small record, written into a block of
// records; nothing is formatted and nothing is allocated while the rules
// run. A full block is read at once, in order: its records become the
// trace's lines, written through a buffer, and the explanation's tree.
#ifndef KELM_CORE_TRACE_H_
#define KELM_CORE_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/core_internal.h"

namespace kelm::core {

// Opens the outputs that the options name (none: nothing is traced); false
// with "FILE: reason" or a complaint about a format in `error`.
bool OpenTrace(const platform::HostOptions& options, std::string* error);
// Reads the last records, writes the explanation and closes both outputs
// (the run's end does this).
void CloseTrace();

namespace trace {

enum class Event : uint8_t {
  kEnter, kDecided, kLine, kCacheHit, kCacheWrite, kQuestion, kRepeat, kNegation, kRestart,
  kAssign, kError, kScreen,
};

// One event: 16 bytes, then `bytes` of payload in as many whole records as
// it takes (assignments, errors and screens carry their texts so).
struct Record {
  Event event;
  uint8_t value;        // the truth value handed on or answered; a restart: whether found
  int8_t depth;         // the event's depth, where it has one
  uint8_t kind;         // assignments: the target's kind; screens: the screen's kind
  uint16_t rule;        // index in RuleTable; assignments: the variable; screens: the number
  uint16_t bytes;       // payload bytes after the record
  const RuleLine* line; // the line: from, by, at or run
};
static_assert(sizeof(Record) == 16, "records are written whole, 16 bytes each");

// The room left in the block being filled.
extern Record* Cursor;
extern Record* Limit;
// Reads the full block and returns room for `records`.
Record* NextBlock(size_t records);

inline Record* Claim(size_t records) {
  Record* at = Cursor;
  if (size_t(Limit - at) < records) [[unlikely]] at = NextBlock(records);
  Cursor = at + records;
  return at;
}

inline uint16_t RuleIndex(const RuleEntry& rule) { return uint16_t(&rule - RuleTable); }

inline void Put(Event event, bool value, int depth, uint16_t rule, const RuleLine* line) {
  *Claim(1) = Record{event, uint8_t(value), int8_t(depth), 0, rule, 0, line};
}

// The line being run, for the events that happen inside it.
extern const RuleLine* CurrentLine;

inline void RuleEntered(const RuleEntry& rule, int depth, const RuleLine* from) {
  Put(Event::kEnter, false, depth, RuleIndex(rule), from);
}
inline void RuleDecided(const RuleEntry& rule, bool value, const RuleLine* by, int depth) {
  Put(Event::kDecided, value, depth, RuleIndex(rule), by);
}
// A line done, with the value it hands on (a negated call: the inverse).
inline void LineDone(const RuleLine* line, bool value) { Put(Event::kLine, value, 0, 0, line); }
inline void CacheHit(const RuleEntry& rule, bool value) {
  Put(Event::kCacheHit, value, 0, RuleIndex(rule), CurrentLine);
}
inline void CacheWrite(const RuleEntry& rule, bool value) { Put(Event::kCacheWrite, value, 0, RuleIndex(rule), nullptr); }
inline void Question(const RuleEntry& rule, bool answer) {
  Put(Event::kQuestion, answer, 0, RuleIndex(rule), CurrentLine);
}
inline void Repeat(const RuleEntry& rule, int depth) { Put(Event::kRepeat, false, depth, RuleIndex(rule), nullptr); }
inline void Negation(const RuleEntry& rule, bool value) { Put(Event::kNegation, value, 0, RuleIndex(rule), nullptr); }
// A restart of `rule` by line `from`; `found` false when the rule was not
// active, which ends the run. `depth` is the restarted rule's.
inline void Restart(const RuleEntry& rule, const RuleLine* from, int depth, bool found) {
  Put(Event::kRestart, found, depth, RuleIndex(rule), from);
}

// An assignment's target: its kind (the assignment's opcode), the variable,
// the element's number (-1 when unknown) and a field's name.
struct AssignTarget {
  uint8_t kind;
  uint16_t variable;
  int32_t element;
  const char* field;
};
// An assignment line stored a number (or else a text, code page 437).
void Assignment(const AssignTarget& target, const double* number, const char* text);

}  // namespace trace
}  // namespace kelm::core

#endif  // KELM_CORE_TRACE_H_
