// The rule engine: proves rules line by line over an explicit rule stack,
// with cached values, repeated and negated calls, restarts, and the question
// and the screen lines through the front end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/little_endian.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"
#include "core/shaped_code.h"
#include "core/store_target.h"
#include "core/trace.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace kelm::core {

RuleLine** RuleStack = nullptr;
int RuleDepth = 0;

namespace {

constexpr uint16_t kRuleStackOverflow = 512;
constexpr uint8_t kUnsupportedAttribute = 0x4E;   // yellow on red

void WriteCachedValue(RuleEntry& rule, bool truth) {
  rule.set_status(uint8_t((rule.status() & ~kStatusCachedMask) | (truth ? kCachedTrue : kCachedFalse)));
}

// The cached value of a rule whose caching is on: 1, 0, or -1 for none.
int CachedValue(const RuleEntry& rule) {
  if (!(rule.status() & kStatusCacheOn)) return -1;
  switch (rule.status() & kStatusCachedMask) {
    case kCachedTrue: return 1;
    case kCachedFalse: return 0;
    default: return -1;
  }
}

// A call answered without running the rule: from the cache, or for a rule
// without lines by the question, asked again after every True when the call
// repeats. 1 or 0; -1 when the rule must run.
template <bool kTraced>
int AnswerCall(RuleEntry& target, bool repeat) {
  for (bool asked = false;; asked = true) {
    const int cached = CachedValue(target);
    if (cached >= 0) {
      if constexpr (kTraced) trace::CacheHit(target, cached != 0);
      return cached;
    }
    if (target.entry_line != nullptr) return -1;
    if constexpr (kTraced) {
      if (asked) trace::Repeat(target, -1);
    }
    const bool answer = InstalledFrontEnd->ask_true_false(target.name) != 0;
    if constexpr (kTraced) trace::Question(target, answer);
    if (target.status() & kStatusCacheOn) {
      WriteCachedValue(target, answer);
      if constexpr (kTraced) trace::CacheWrite(target, answer);
    }
    if (!(repeat && answer)) return answer ? 1 : 0;
  }
}

void ShowUnsupported(const RuleLine* line) {
  char text[40];
  snprintf(text, sizeof(text), "Unsupported line type %d", LineSubtype(line->line_word));
  ShowErrorBar(text, kUnsupportedAttribute, -1);
}

// The line after `line` given the value it hands on (for a negated call,
// the inverse of the called rule's); null when the main rule is decided.
// `stack` and `depth` are the rule stack and its depth.
template <bool kTraced>
[[gnu::always_inline]] inline RuleLine* NextLine(RuleLine* line, bool value, RuleLine** stack, int& depth) {
  for (;;) {
    if (RuleLine* next = value ? line->on_true : line->on_false) return next;
    // The rule that `line` belongs to is decided: back to its call line.
    if constexpr (kTraced) trace::RuleDecided(*line->owner, value, line, depth);
    if (depth == 0) return nullptr;
    // The decided rule is the one `call` names, and `line` is one of its
    // lines: reaching it through `line` keeps the rule table out of the
    // chain of loads from one line to the next.
    RuleLine* call = stack[--depth];
    RuleEntry& called = *line->owner;
    if (value && call->kind == LineKind::kCallRepeat) {
      ++depth;   // takes back the entry just freed: the stack cannot overflow here
      if constexpr (kTraced) {
        trace::Repeat(called, depth);
        trace::RuleEntered(called, depth, call);
      }
      return called.entry_line;
    }
    if (!(value && call->kind == LineKind::kCallNegated)) {
      WriteCachedValue(called, value);
      if constexpr (kTraced) trace::CacheWrite(called, value);
    }
    line = call;
    if (call->kind == LineKind::kCallNegated) {
      if constexpr (kTraced) trace::Negation(called, value);
      value = !value;
    }
    if constexpr (kTraced) {
      trace::CurrentLine = call;
      trace::LineDone(call, value);
    }
  }
}

// An assignment's target and the value it stored, for the trace (unused
// where the engine is built without its traced form).
[[maybe_unused]] void TraceAssignment(uint8_t kind, uint16_t var, const void* target, const char* field) {
  const VarDesc* desc = var < VariableCount ? &VariableTable[var] : nullptr;
  const bool number = kind == kOpNumberVar || kind == kOpNumberElement || kind == kOpFieldNumber;
  trace::AssignTarget named{kind, var, -1, nullptr};
  switch (kind) {
    case kOpNumberVar: case kOpStringVar:
      if (desc != nullptr) target = desc->storage;
      break;
    case kOpNumberElement: case kOpStringElement: {
      // The element's number, found from its address.
      if (desc != nullptr && target != nullptr && desc->storage != nullptr) {
        const uint32_t count = ElementCount(*desc);
        if (kind == kOpNumberElement) {
          const auto* cells = static_cast<const double*>(desc->storage);
          const auto* cell = static_cast<const double*>(target);
          if (cell >= cells && cell < cells + count && cell - cells <= INT32_MAX) named.element = int32_t(cell - cells);
        } else {
          char* const* cells = static_cast<char* const*>(desc->storage);
          for (uint32_t e = 0; e < count && e <= INT32_MAX && named.element < 0; ++e)
            if (cells[e] == target) named.element = int32_t(e);
        }
      }
      break;
    }
    default:
      named.field = field != nullptr ? field : "";
      break;
  }
  if (target == nullptr) return;
  if (number)
    trace::Assignment(named, static_cast<const double*>(target), nullptr);
  else
    trace::Assignment(named, nullptr, static_cast<const char*>(target));
}

template <bool kTraced>
[[gnu::always_inline]] inline void AssignLine(const RuleLine* line) {
  ResetValueStacks();
  const uint8_t* code = line->code + 2;
  const uint8_t kind = code[0];
  const uint16_t var = convert::ReadLe16(code + 1);
  const ReadyTarget target = MakeTargetReady(StoreTarget{kind, var, code + 3});
  CodePointer = target.after;
  switch (kind) {
    case kOpNumberVar:
    case kOpNumberElement:
    case kOpFieldNumber: {
      const double value = EvaluateNumber(CodePointer);
      // A variable or element is traced as it holds the value; a field
      // before its store, so that an error of the store follows it.
      const bool field = kind == kOpFieldNumber;
      if constexpr (kTraced) if (field) TraceAssignment(kind, var, &value, target.field);
      StoreIntoTarget(target, value, nullptr);
      if constexpr (kTraced) if (!field) TraceAssignment(kind, var, target.cell, nullptr);
      break;
    }
    case kOpStringVar:
    case kOpStringElement:
    case kOpFieldString: {
      ExecuteCode();
      const char* value = PopString();
      const bool field = kind == kOpFieldString;
      if constexpr (kTraced) if (field) TraceAssignment(kind, var, value, target.field);
      StoreIntoTarget(target, 0, value);
      if constexpr (kTraced) if (!field) TraceAssignment(kind, var, target.cell, nullptr);
      break;
    }
    default:
      ExecuteCode();
      break;
  }
}

// Between two lines no engine operation is under way: a run asked to end by
// a signal ends here, its files written out and closed; and another program
// opening a file this one holds a lease on is let in here (the lease's locks
// made real first), however long the rules run without the engine.
[[gnu::always_inline]] inline void EndIfAsked() {
  if (platform::PendingEndSignal() != 0) [[unlikely]] platform::EndOnSignal();
  platform::ServeLeaseBreaksIfSignalled();
}

// A shaped line run as Prove runs it untraced: the value it hands on.
[[gnu::always_inline]] inline bool RunShapedLine(const RuleLine* line) {
  switch (line->op) {
#define KELM_SHAPED_LINE(shape)                                     \
  case LineOpOf(LineKind::kTest, LineShape::shape):                 \
    return RunShapedTest<LineShape::shape>(line);                   \
  case LineOpOf(LineKind::kAssign, LineShape::shape):               \
    RunShapedAssignment<LineShape::shape>(line);                    \
    return true;
    KELM_EVERY_LINE_SHAPE(KELM_SHAPED_LINE)
#undef KELM_SHAPED_LINE
    default:
      return true;   // never: the rule's lines were all shaped at load
  }
}

// Runs the lines of `rule`, every one it can reach shaped
// (RuleEntry::shaped_lines), as Prove would: once, or for a repeated call
// again after every True. The rule's line that decided it, its value in
// `value`; what follows is Prove's, from that line. The stacks of lines
// and rules are left alone: a shaped line neither calls nor needs them.
template <bool kRepeat>
[[gnu::always_inline]] inline RuleLine* RunShapedRule(const RuleEntry& rule, bool& value) {
  for (RuleLine* line = rule.entry_line;;) {
    EndIfAsked();
    const bool handed_on = RunShapedLine(line);
    if (RuleLine* next = handed_on ? line->on_true : line->on_false) {
      line = next;
    } else if (kRepeat && handed_on) {
      line = rule.entry_line;
    } else {
      value = handed_on;
      return line;
    }
  }
}

// Runs lines from `line` on until the main rule is decided; RunRule's result.
// The depth lives in a local while the lines run: RunRule hands it back.
// The traced form (--trace, --explain) reports every step; the plain form
// has no trace calls, so tracing costs nothing while it is off.
template <bool kTraced>
[[gnu::always_inline]] inline int Prove(RuleLine* line, int& depth) {
  RuleLine** const stack = RuleStack;
  bool truth = kInitialTruth;
  while (line != nullptr) {
    EndIfAsked();
    // What the line hands on: the truth value, its inverse after a negated call.
    bool handed_on = truth;
    if constexpr (kTraced) trace::CurrentLine = line;
    switch (line->op) {
#define KELM_SHAPED_LINES(shape)                                                \
  case LineOpOf(LineKind::kTest, LineShape::shape):                             \
    truth = handed_on = RunShapedTest<LineShape::shape>(line);                  \
    break;                                                                      \
  case LineOpOf(LineKind::kAssign, LineShape::shape):                           \
    RunShapedAssignment<LineShape::shape>(line);                                \
    if constexpr (kTraced) TraceAssignment(kOpNumberVar, line->shaped.target_var, nullptr, nullptr); \
    truth = handed_on = true;                                                   \
    break;
      KELM_EVERY_LINE_SHAPE(KELM_SHAPED_LINES)
#undef KELM_SHAPED_LINES
      case uint8_t(LineKind::kNoOp):
        break;
      case uint8_t(LineKind::kScreen):
        InstalledFrontEnd->run_screen_line(line->operand, uint16_t(LineSubtype(line->line_word)), -1, -1);
        truth = handed_on = true;
        break;
      case uint8_t(LineKind::kTest):
        truth = handed_on = RunCode(line->code + 2, true) != 0;
        break;
      case uint8_t(LineKind::kAssign):
        AssignLine<kTraced>(line);
        truth = handed_on = true;
        break;
      case uint8_t(LineKind::kCache): {
        RuleEntry& target = RuleTable[line->operand];
        const int subtype = LineSubtype(line->line_word);
        uint8_t status = target.status() & ~kStatusCachedMask;
        if (subtype == kCacheOn) status |= kStatusCacheOn;
        if (subtype == kCacheOff) status &= ~kStatusCacheOn;
        target.set_status(status);
        break;
      }
      case uint8_t(LineKind::kRestart): {
        const RuleEntry& target = RuleTable[line->operand];
        const RuleLine* const restart = line;
        while (line->owner != &target) {
          if (depth == 0) {
            if constexpr (kTraced) trace::Restart(target, restart, 0, false);
            return 1;
          }
          line = stack[--depth];
        }
        if constexpr (kTraced) {
          trace::Restart(target, restart, depth, true);
          trace::RuleEntered(target, depth, restart);
        }
        line = target.entry_line;
        continue;
      }
      case uint8_t(LineKind::kCall):
      case uint8_t(LineKind::kCallRepeat):
      case uint8_t(LineKind::kCallNegated): {
        RuleEntry& target = RuleTable[line->operand];
        const int answer = AnswerCall<kTraced>(target, line->kind == LineKind::kCallRepeat);
        if (answer < 0) {   // the rule runs, one level up
          // Only call lines need their place on the stack: the decided rule
          // goes back to them, a restart walks them.
          stack[depth] = line;
          if (depth + 1 == kRuleStackSize) {
            RaiseError(kRuleStackOverflow);
            return 0;
          }
          ++depth;
          if constexpr (kTraced) {
            trace::RuleEntered(target, depth, line);
          } else if (target.shaped_lines) {
            // The rule's lines run back to back; the line that decided it
            // hands its value on, as it would below.
            line = line->kind == LineKind::kCallRepeat ? RunShapedRule<true>(target, handed_on)
                                                       : RunShapedRule<false>(target, handed_on);
            truth = handed_on;
            break;
          }
          line = target.entry_line;
          continue;
        }
        truth = handed_on = answer != 0;
        if (line->kind == LineKind::kCallNegated) {
          if constexpr (kTraced) trace::Negation(target, truth);
          handed_on = !truth;
        }
        break;
      }
      case uint8_t(LineKind::kUnsupported):
        ShowUnsupported(line);
        return 0;
    }
    if constexpr (kTraced) trace::LineDone(line, handed_on);
    line = NextLine<kTraced>(line, handed_on, stack, depth);
  }
  return 1;
}

}  // namespace

void LinkRuleLines(RuleEntry& rule) {
  for (RuleLine* line = rule.first_line; line != nullptr; line = line->next) {
    RuleLine* next = line->next;
    line->on_true = next != nullptr && LineConnective(next->line_word) == kConnectiveAnd ? next : nullptr;
    line->on_false = nullptr;
  }
  // A false line walks on from its successor to the first line that opens
  // an OR branch or ends the rule; that line opens the next branch unless it
  // is the rule's last line, which never does. The lines from `from` up to
  // such a line all walk to it, so each line is passed twice at most.
  rule.shaped_lines = false;
  if (rule.first_line == nullptr) return;
  RuleLine* from = rule.first_line;
  for (RuleLine* stop = from->next; stop != nullptr; stop = stop->next) {
    if (stop->next != nullptr && LineConnective(stop->line_word) != kConnectiveOr) continue;
    for (; from != stop; from = from->next) from->on_false = stop->next != nullptr ? stop : nullptr;
  }
  // Lines lead only to later lines: one pass in order finds every line
  // the entry line leads to.
  for (RuleLine* line = rule.first_line; line != nullptr; line = line->next) line->reached = false;
  bool shaped = rule.entry_line != nullptr;
  if (shaped) rule.entry_line->reached = true;
  for (RuleLine* line = rule.entry_line; line != nullptr; line = line->next) {
    if (!line->reached) continue;
    shaped = shaped && line->shape != LineShape::kGeneral;
    if (line->on_true != nullptr) line->on_true->reached = true;
    if (line->on_false != nullptr) line->on_false->reached = true;
  }
  rule.shaped_lines = shaped;
}

int RunRule(uint16_t rule) {
  RuleEntry& main_rule = RuleTable[rule];
  if (main_rule.entry_line == nullptr) {
    // A main rule without lines is proved as any rule without lines is: asked.
    const bool answer = InstalledFrontEnd->ask_true_false(main_rule.name) != 0;
    if (TraceActive) trace::Question(main_rule, answer);
    return 1;
  }
  int depth = RuleDepth;
  int result;
#if defined(KELM_WITHOUT_TRACE)
  // Built without the traced form: the benchmark's measure of what
  // carrying it costs while tracing is off.
  result = Prove<false>(main_rule.entry_line, depth);
#else
  if (TraceActive) {
    trace::RuleEntered(main_rule, depth, nullptr);
    result = Prove<true>(main_rule.entry_line, depth);
  } else {
    result = Prove<false>(main_rule.entry_line, depth);
  }
#endif
  RuleDepth = depth;
  return result;
}

}  // namespace kelm::core
