// The run as the rule engine saw it, for application authors: the trace
// (--trace, every step as it happens, text or JSON lines) and the
// explanation (--explain, at the end of the run the proof of the main rule
// as a tree, text or JSON). Neither changes what the application sees.
//
// The engine calls these only from its traced instantiation, which runs
// when either output is open; the plain engine has no trace calls at all.
#ifndef KELM_CORE_TRACE_H_
#define KELM_CORE_TRACE_H_

#include <string>

#include "core/core_internal.h"

namespace kelm::core {

// Opens the outputs that the options name (none: nothing is traced); false
// with "FILE: reason" or a complaint about a format in `error`.
bool OpenTrace(const platform::HostOptions& options, std::string* error);
// Writes the explanation and closes both outputs (the run's end does this).
void CloseTrace();

namespace trace {

// The line being run, for the events that happen inside it.
extern const RuleLine* CurrentLine;

void RuleEntered(const RuleEntry& rule, int depth, const RuleLine* from);
void RuleDecided(const RuleEntry& rule, bool value, const RuleLine* by, int depth);
// A line done, with the value it hands on (a negated call: the inverse).
void LineDone(const RuleLine* line, bool value);
void CacheHit(const RuleEntry& rule, bool value);
void CacheWrite(const RuleEntry& rule, bool value);
void Question(const RuleEntry& rule, bool answer);
void Repeat(const RuleEntry& rule, int depth);
void Negation(const RuleEntry& rule, bool value);
// A restart of `rule` by line `from`; `found` false when the rule was not
// active, which ends the run. `depth` is the restarted rule's.
void Restart(const RuleEntry& rule, const RuleLine* from, int depth, bool found);
// An assignment line stored a number (or else a text, code page 437) into
// `target` ("v3", "v2[4]", "field NAME").
void Assignment(const char* target, const double* number, const char* text);

}  // namespace trace
}  // namespace kelm::core

#endif  // KELM_CORE_TRACE_H_
