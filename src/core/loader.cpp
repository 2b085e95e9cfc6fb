// The application image loader: variables, rules with their lines and code,
// and the screen index, read from the file that carries the image.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/core_internal.h"
#include "platform/dos.h"
#include "platform/platform.h"

namespace kelm::core {

// The image is outside input: every count, number, length and offset is
// checked against the file and the tables before it is used, and each code
// block the engine runs is verified here so that the expression machine can
// run it unchecked. A damaged image ends the run with a fatal error that
// says what is damaged.
// The layout is written down in core/image_format.h.
RuleEntry* RuleTable = nullptr;
uint16_t RuleCount = 0;
ScreenIndexEntry* ScreenIndex = nullptr;
uint16_t ScreenCount = 0;
uint16_t MainRule = 0;

namespace {

using image::kMagic;
constexpr uint32_t kTrailerSize = image::kTrailerSize;
constexpr uint32_t kVariableRecordSize = image::kVariableRecordSize;

platform::DosHandle app_file = -1;
uint32_t app_file_size = 0;

// Sequential reads through a buffer, never past the limit: the end of the
// file for the trailer, the start of the trailer for the image.
class ImageReader {
 public:
  void SetLimit(uint32_t limit) { limit_ = limit; }
  bool Seek(uint32_t position) {
    if (position > limit_) return false;
    position_ = position;
    return true;
  }
  uint32_t position() const { return position_; }
  uint32_t left() const { return limit_ - position_; }
  bool Read(void* out, uint32_t length) {
    if (length > left()) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (length > 0) {
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
        if (!Fill()) return false;
      }
      const uint32_t offset = position_ - buffer_start_;
      uint32_t n = buffer_length_ - offset;
      if (n > length) n = length;
      memcpy(bytes, buffer_ + offset, n);
      bytes += n;
      position_ += n;
      length -= n;
    }
    return true;
  }
  bool Word(uint16_t* value) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    *value = uint16_t(b[0] | (b[1] << 8));
    return true;
  }

 private:
  bool Fill() {
    uint32_t at = 0, done = 0;
    if (platform::DosSeek(app_file, position_, platform::DosSeekFrom::kStart, &at) != platform::kDosOk ||
        at != position_)
      return false;
    if (platform::DosRead(app_file, buffer_, sizeof(buffer_), &done) != platform::kDosOk || done == 0)
      return false;
    buffer_start_ = position_;
    buffer_length_ = done;
    return true;
  }

  uint32_t limit_ = 0;
  uint32_t position_ = 0;
  uint32_t buffer_start_ = 0;
  uint32_t buffer_length_ = 0;
  uint8_t buffer_[8192];
};

// What made the load fail, for the fatal error.
char load_fault[200];

bool Damaged(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
  char what[160];
  snprintf(what, sizeof(what), format, a, b, c);
  snprintf(load_fault, sizeof(load_fault), "Damaged application image: %s", what);
  return false;
}

bool Allocated(void* block, const char* what) {
  if (block != nullptr) return true;
  snprintf(load_fault, sizeof(load_fault), "Not enough memory for the %s", what);
  return false;
}

bool ReadVariables(ImageReader& in) {
  uint16_t count = 0;
  if (!in.Word(&count)) return Damaged("the image ends before the variable count");
  if (count == 0) return true;
  if (in.left() / kVariableRecordSize < count) return Damaged("the image ends inside the variable records");
  VariableTable = static_cast<VarDesc*>(CheckedAlloc(count * uint32_t(sizeof(VarDesc))));
  if (!Allocated(VariableTable, "variable table")) return false;
  VariableCount = count;
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t record[kVariableRecordSize];
    in.Read(record, sizeof(record));
    auto word = [&](int at) { return uint16_t(record[at] | (record[at + 1] << 8)); };
    const uint16_t slot = word(9) & image::kSlotNumberMask;
    if (slot >= count) return Damaged("variable record %u names slot %u beyond the %u variables", n, slot, count);
    VarDesc& var = VariableTable[slot];
    var.dim1 = word(1);
    var.dim2 = word(3);
    var.dim3 = word(5);
    var.type = uint8_t(record[0] + (var.dim1 != 0 ? kVarArrayFlag : 0));
    var.attributes = word(7);
    var.slot = word(9);
    var.storage = nullptr;
    if (StorageSize(var) >= UINT32_MAX) return Damaged("variable %u is an array too large to address", slot);
  }
  return true;
}

// Reads one line record into `line`; `rule` is the owner's number.
bool ReadLine(ImageReader& in, RuleLine* line, unsigned rule, unsigned index) {
  line->code = nullptr;
  line->number = uint16_t(index + 1);
  line->operand = 0xFFFF;
  line->next = line->on_true = line->on_false = nullptr;
  if (!in.Word(&line->line_word)) return Damaged("the image ends inside rule %u, line %u", rule, index);
  const uint16_t word = line->line_word;
  line->kind = KindOfLine(word);
  SetLineShape(line, LineShape::kGeneral);
  if (word == 0) return true;
  const int type = LineType(word);
  if (image::LineHasOperand(word)) {
    if (!in.Word(&line->operand)) return Damaged("the image ends inside rule %u, line %u", rule, index);
    if (type == kLineRule && line->operand >= RuleCount)
      return Damaged("rule %u, line %u names rule %u beyond the rule table", rule, index, line->operand);
    return true;
  }
  uint16_t length = 0;
  if (!in.Word(&length)) return Damaged("the image ends inside rule %u, line %u", rule, index);
  if (length > in.left()) return Damaged("the code of rule %u, line %u runs past the end of the image", rule, index);
  line->operand = 0;
  line->code = static_cast<uint8_t*>(PoolAlloc(uint32_t(length) + 2));
  if (!Allocated(line->code, "code of the rules")) return false;
  memcpy(line->code, &length, 2);   // little-endian host, as the image
  in.Read(line->code + 2, length);
  // Only lines that the engine runs must hold sound code.
  const char* fault = nullptr;
  if (type == kLineCode && LineSubtype(word) == kLineTest) fault = CheckCode(line->code + 2, length);
  if (type == kLineCode && LineSubtype(word) == kLineAssign)
    fault = CheckAssignment(line->code + 2, length);
  if (fault != nullptr) {
    snprintf(load_fault, sizeof(load_fault), "Damaged application image: rule %u, line %u: %s", rule,
             index, fault);
    return false;
  }
  ChooseLineShape(line, length);
  return true;
}

bool ReadRules(ImageReader& in) {
  if (!in.Word(&RuleCount)) return Damaged("the image ends before the rule count");
  if (RuleCount == 0) return Damaged("the image has no rules");
  if (MainRule >= RuleCount) return Damaged("main rule %u is beyond the %u rules", MainRule, RuleCount);
  RuleTable = static_cast<RuleEntry*>(CheckedAlloc(RuleCount * uint32_t(sizeof(RuleEntry))));
  if (!Allocated(RuleTable, "rule table")) return false;
  for (unsigned n = 0; n < RuleCount; ++n) {
    uint16_t line_count = 0, number = 0, flags = 0;
    uint8_t name_length = 0;
    if (!in.Word(&line_count) || !in.Word(&number) || !in.Word(&flags) || !in.Read(&name_length, 1))
      return Damaged("the image ends inside rule record %u", n);
    if (number >= RuleCount) return Damaged("rule record %u has number %u beyond the %u rules", n, number, RuleCount);
    RuleEntry& rule = RuleTable[number];
    rule.flags = flags;
    rule.number = number;
    rule.name = nullptr;
    if (name_length != 0) {
      // One byte more than the image gives, so the name always ends.
      auto* name = static_cast<char*>(PoolAlloc(name_length + 1u));
      if (!Allocated(name, "rule names")) return false;
      if (!in.Read(name, name_length)) return Damaged("the image ends inside the name of rule %u", number);
      rule.name = name;
    }
    rule.first_line = nullptr;
    rule.entry_line = nullptr;
    RuleLine* previous = nullptr;
    for (unsigned i = 0; i < line_count; ++i) {
      auto* line = static_cast<RuleLine*>(PoolAlloc(sizeof(RuleLine)));
      if (!Allocated(line, "rule lines")) return false;
      line->owner = &rule;
      if (!ReadLine(in, line, number, i)) return false;
      if (previous == nullptr)
        rule.first_line = line;
      else
        previous->next = line;
      if (rule.entry_line == nullptr && line->line_word != 0) rule.entry_line = line;
      previous = line;
    }
    LinkRuleLines(rule);
  }
  return true;
}

// Reads screen record n's header into entry and steps over its body; false
// when the record is short, lacks the magic or has an impossible length.
bool ReadScreenRecord(ImageReader& in, ScreenIndexEntry* entry, unsigned n) {
  if (!in.Read(entry->header, image::kScreenHeaderSize)) return false;
  if (memcmp(entry->header, kMagic, sizeof(kMagic)) != 0) return false;
  const uint8_t* stored_at = entry->header + image::kHeaderStoredLengthAt;
  const uint16_t stored_length = uint16_t(stored_at[0] | (stored_at[1] << 8));
  // A record length of 0 marks a screen without a body; one shorter than its
  // header, or one past the end of the image, ends the index.
  uint32_t body = 0;
  if (stored_length != 0) {
    if (stored_length < image::kScreenHeaderSize) return false;
    body = stored_length - image::kScreenHeaderSize;
  }
  if (body > in.left()) return false;
  entry->header[image::kHeaderLoadedFlagAt] = 1;
  entry->header[image::kHeaderNumberAt] = uint8_t(n & 0xFF);
  entry->header[image::kHeaderNumberAt + 1] = uint8_t(n >> 8);
  return in.Seek(in.position() + body);
}

// Builds the screen index. A bad record ends it silently: the screens read
// so far stay usable, and the index still ends with an all-zero entry (the
// bytes read of the bad header are cleared), so that no lookup by name finds
// the bad record and takes it for screen 0.
bool ReadScreens(ImageReader& in) {
  ScreenCount = 0;
  auto* entry = static_cast<ScreenIndexEntry*>(PoolAlloc(sizeof(ScreenIndexEntry)));
  if (!Allocated(entry, "screen index")) return false;
  ScreenIndex = entry;
  uint16_t count = 0;
  if (!in.Word(&count)) return true;
  for (unsigned n = 0; n < count; ++n) {
    if (!ReadScreenRecord(in, entry, n)) {
      memset(entry->header, 0, sizeof(entry->header));
      return true;
    }
    ++ScreenCount;
    auto* next = static_cast<ScreenIndexEntry*>(PoolAlloc(sizeof(ScreenIndexEntry)));
    if (!Allocated(next, "screen index")) return false;
    entry->next = next;
    entry = next;
  }
  return true;
}

}  // namespace

namespace {

constexpr const char* kNoImage = "Cannot find Kelm code in executable\n";

// The host's lines after a failed load: the file and why, and what to do.
std::string UnloadableNote(const char* path, const char* fault, bool own_program) {
  const std::string problem = platform::HostFileProblem(path);
  std::string note;
  if (own_program && problem.empty() && fault == kNoImage) {
    note = "kelm: no application file given, and this program carries none\n";
  } else {
    note = std::string("kelm: ") + path + ": ";
    if (!problem.empty()) note += problem;
    else if (fault == kNoImage) note += "no Kelm application in this file";
    else note += "damaged application image";
    note += "\n";
  }
  const size_t length = std::strlen(path);
  if (length > 5 && strcasecmp(path + length - 5, ".kelm") == 0)
    note += "kelm: this is a Kelm source file: compile it with kelmc first\n";
  else if (own_program || problem == std::strerror(EISDIR))
    note += "Usage: kelm [options] APPFILE\nTry 'kelm --help'.\n";
  return note;
}

}  // namespace

const char* LoadImageFile(const char* path) {
  if (platform::HostOpenRead(path, &app_file) != platform::kDosOk) {
    app_file = -1;
    return "Cannot open executable file";
  }
  if (platform::DosFileSize(app_file, &app_file_size) != platform::kDosOk) app_file_size = 0;
  static ImageReader in;   // 8 KB: kept off the stack
  in = ImageReader();
  in.SetLimit(app_file_size);
  uint8_t trailer[kTrailerSize];
  uint8_t magic[sizeof(kMagic)];
  uint32_t image_offset = 0;
  if (app_file_size < kTrailerSize || !in.Seek(app_file_size - kTrailerSize) || !in.Read(trailer, kTrailerSize))
    return kNoImage;
  memcpy(&image_offset, trailer + image::kTrailerOffsetAt, 4);
  in.SetLimit(app_file_size - kTrailerSize);
  if (!in.Seek(image_offset) || !in.Read(magic, sizeof(magic)) || memcmp(magic, kMagic, sizeof(kMagic)) != 0)
    return kNoImage;
  if (!in.Word(&MainRule)) Damaged("the image ends before the main rule");
  else if (ReadVariables(in) && ReadRules(in) && ReadScreens(in)) return nullptr;
  return load_fault;
}

void LoadApplication(const char* path, bool own_program) {
  const char* fault = LoadImageFile(path);
  if (fault != nullptr) FatalError(fault, UnloadableNote(path, fault, own_program).c_str());
}

void ReleaseApplication() {
  if (app_file >= 0) platform::DosClose(app_file);
  app_file = -1;
  ReleaseVariableStorage();
  FreeAndForget(reinterpret_cast<void**>(&VariableTable));
  FreeAndForget(reinterpret_cast<void**>(&RuleTable));
  VariableCount = 0;
  RuleCount = 0;
  PoolReset();
  ScreenIndex = nullptr;
  ScreenCount = 0;
}

bool ReadApplicationFile(uint32_t offset, void* buffer, uint32_t length) {
  if (app_file < 0 || offset > app_file_size || length > app_file_size - offset) return false;
  uint32_t at = 0, done = 0;
  if (platform::DosSeek(app_file, offset, platform::DosSeekFrom::kStart, &at) != platform::kDosOk) return false;
  return platform::DosRead(app_file, buffer, length, &done) == platform::kDosOk && done == length;
}

uint32_t ApplicationFileSize() { return app_file_size; }

}  // namespace kelm::core
