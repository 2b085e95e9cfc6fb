// One store for every target kind, so that assignment lines and dialog
// fields put values into variables, elements and fields the same way.
#include "core/store_target.h"

#include <cstring>

#include "core/core_internal.h"
#include "db/db.h"

namespace kelm::core {
namespace {

constexpr uint16_t kStringNumericCollision = 507;

// The storage of variable `var` when it is of `type`, given storage when it
// has none yet; null otherwise.
void* VariableCell(uint16_t var, uint8_t type) {
  if (var >= VariableCount || VariableTable[var].type != type) return nullptr;
  VarDesc& desc = VariableTable[var];
  if (desc.storage == nullptr) desc.storage = PoolAlloc(type == kVarNumber ? sizeof(double) : kStringSize);
  return desc.storage;
}

// Runs an element target's code; the element it pushed. `after`
// becomes the byte after the code's zero opcode.
void* ElementCell(uint8_t kind, const uint8_t* code, const uint8_t** after) {
  const ElementKind wanted = kind == kOpNumberElement ? ElementKind::kNumber : ElementKind::kString;
  const uint8_t* const saved = CodePointer;
  const int depth = GetStackDepths().types;
  ElementAddress = nullptr;
  ElementAddressKind = ElementKind::kNone;
  CodePointer = code;
  ExecuteCode();
  *after = CodePointer + 1;
  CodePointer = saved;
  // Code that pushed no element of the target's kind, or left a value of
  // the other kind on top, stores into the scratch cell of the target's
  // kind, never into a cell of the other size.
  void* cell = wanted == ElementKind::kNumber ? static_cast<void*>(&ScratchNumber) : ScratchString;
  if (GetStackDepths().types > depth && (PeekType() == kTagString) != (wanted == ElementKind::kString))
    RaiseError(kStringNumericCollision);
  else if (ElementAddressKind == wanted && ElementAddress != nullptr)
    cell = ElementAddress;
  // The element's value that the code pushed is not wanted.
  while (GetStackDepths().types > depth) {
    if (PeekType() == kTagString) PopString();
    else PopNumber();
  }
  return cell;
}

}  // namespace

ReadyTarget MakeTargetReady(const StoreTarget& target) {
  ReadyTarget ready{target.kind, target.var, nullptr, nullptr, -1, -1, target.rest};
  switch (target.kind) {
    case kOpNumberVar: ready.cell = VariableCell(target.var, kVarNumber); break;
    case kOpStringVar: ready.cell = VariableCell(target.var, kVarString); break;
    case kOpNumberElement:
    case kOpStringElement: ready.cell = ElementCell(target.kind, target.rest, &ready.after); break;
    case kOpFieldNumber:
    case kOpFieldString:
      ready.field = reinterpret_cast<const char*>(target.rest);
      ready.after = target.rest + strlen(ready.field) + 1;
      ready.area_before = SelectAreaByVariable(target.var);
      ready.area = db::CurrentArea();
      break;
    default:
      ready.after = target.rest + 1;   // other kinds carry one byte more
      break;
  }
  return ready;
}

void StoreIntoTarget(const ReadyTarget& target, double number, const char* text) {
  const bool takes_number = IsNumberTarget(target.kind);
  switch (target.kind) {
    case kOpNumberVar:
    case kOpNumberElement:
      if (target.cell != nullptr) *static_cast<double*>(target.cell) = number;
      break;
    case kOpStringVar:
    case kOpStringElement:
      if (target.cell != nullptr && text != nullptr) StoreString(static_cast<char*>(target.cell), text);
      break;
    case kOpFieldNumber:
    case kOpFieldString:
      // Code run since the target was made ready may have selected another
      // area (a field of it read by the value): the store goes to the
      // target's own.
      if (target.area >= 0 && db::CurrentArea() != target.area) db::SelectArea(target.area);
      // A store is not a test: whether it was done is not asked.
      if (takes_number)
        (void)db::StoreFieldNumber(target.field, number);
      else if (text != nullptr)
        (void)db::StoreFieldText(target.field, text, RunDateStyle());
      if (target.area_before >= 0) db::SelectArea(target.area_before);
      break;
    default: break;
  }
}

}  // namespace kelm::core
