// Disassembler: lists the image that a file carries (variables, rules with
// their lines and decoded bytecode, screens with pictures and fields). Every
// read is checked against the data; damage ends the listing with its offset.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/little_endian.h"
#include "core/builtin_catalog.h"
#include "tools/kelmc/cp437.h"
#include "core/image_format.h"
#include "tools/kelmc/kelmc.h"

namespace kelm::kelmc {
namespace {

// digits is a minimum: Hex(10, 2) gives "0A", while a larger value takes more places and is not
// cut. The buffer has room for 15 characters.
std::string Hex(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// Bounds-checked little-endian reader over [begin, end) of the file.
class Reader {
 public:
  // begin must not exceed end, and end must not exceed the file size. left() is an unsigned
  // difference, so a reader set up the wrong way round would seem to have a huge amount of data.
  Reader(const std::vector<uint8_t>& file, size_t begin, size_t end) : file_(file), pos_(begin), end_(end) {}
  size_t pos() const { return pos_; }
  size_t left() const { return end_ - pos_; }
  // Like the other reads, this either succeeds in full or leaves the position and the output
  // alone. After a failure pos() is still where the missing value should have started.
  bool Byte(uint8_t* out) {
    if (left() < 1) return false;
    *out = file_[pos_++];
    return true;
  }
  bool Word(uint16_t* out) {
    if (left() < 2) return false;
    *out = convert::ReadLe16(file_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool Long(uint32_t* out) {
    if (left() < 4) return false;
    *out = convert::ReadLe32(file_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool Skip(size_t count) {
    if (left() < count) return false;
    pos_ += count;
    return true;
  }
  // Does no check itself, so a caller compares left() with the bytes it wants before it reads
  // through this pointer.
  const uint8_t* Here() const { return file_.data() + pos_; }

 private:
  const std::vector<uint8_t>& file_;
  size_t pos_, end_;
};

// A byte string as a quoted literal: printable characters as their Unicode
// forms, control bytes and quotes escaped.
std::string Quoted(const uint8_t* bytes, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    // Quotes and backslashes are escaped so that the end of the literal stays clear. A control
    // byte such as 07h appears as \x07 and does not disturb the listing.
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x" + Hex(b, 2);
    } else {
      AppendUtf8(Cp437ToUnicode(b), &out);
    }
  }
  return out + "\"";
}

// Names of rules and screens by number, as read from the image; a first
// pass collects them so that lines can name what they refer to.
struct KnownNames {
  // The entries are ready for printing, with their quotes. A rule that the first pass did not
  // reach has an empty entry.
  std::vector<std::string> rules, screens;
};

// Moves one Reader through the image in stored order and appends text to out_ along the way. A
// method that returns false has already written its damage line, so callers just pass the false
// on. The file, the output and the known names are held by reference and must outlive the object.
class Lister {
 public:
  Lister(const std::vector<uint8_t>& file, std::string* out, const KnownNames& known)
      : file_(file), out_(*out), known_(known) {}

  // Also useful after a Run that failed, when it holds the names read before the damage.
  KnownNames Names() const { return KnownNames{rule_names_, screen_names_}; }

  bool Run() {
    if (file_.size() < static_cast<size_t>(image::kTrailerSize)) return Damage(0, "the file is shorter than a trailer");
    // The listing starts from the end of the file, where the last four bytes say where the image
    // begins. The size check above ensures that this read succeeds.
    Reader trailer(file_, file_.size() - 4, file_.size());
    uint32_t offset = 0;
    trailer.Long(&offset);
    if (offset >= file_.size() - image::kTrailerSize)
      return Damage(file_.size() - 4, "the trailer's image offset " + Hex(offset, 8) + " lies beyond the data");
    // The reader for the image stops ahead of the trailer, so a record that runs too far is
    // reported and does not take trailer bytes for data.
    const size_t end = file_.size() - image::kTrailerSize;
    Reader in(file_, offset, end);
    Line("image at file offset " + Hex(offset, 8) + ", " + std::to_string(end - offset) + " bytes");
    if (in.left() < 6 || std::memcmp(in.Here(), image::kMagic, 6) != 0)
      return Damage(offset, "the image does not begin with the magic \"KV\" FF FF FF FF");
    in.Skip(6);
    uint16_t main_rule = 0;
    if (!in.Word(&main_rule)) return Short(in);
    if (!Variables(&in)) return false;
    uint16_t rule_count = 0;
    const size_t rules_at = in.pos();
    if (!in.Word(&rule_count)) return Short(in);
    Line("main rule " + std::to_string(main_rule));
    // The main rule is stored ahead of the variables, but it can be checked only now that the rule
    // count is known.
    if (main_rule >= rule_count)
      return Damage(rules_at, "the main rule " + std::to_string(main_rule) + " is not below the rule count " +
                                  std::to_string(rule_count));
    Line("rules " + std::to_string(rule_count));
    // Rule records carry their own number, so the names are stored by number and the list needs
    // its full size before the first record is read.
    rule_names_.assign(rule_count, "");
    for (uint16_t i = 0; i < rule_count; ++i)
      if (!Rule(&in, rule_count)) return false;
    return Screens(&in);
  }

 private:
  void Line(const std::string& text) { out_ += text + "\n"; }
  // The result is false by design, which lets a caller report and leave with a single return
  // statement.
  bool Damage(size_t offset, const std::string& what) {
    Line("damage at file offset " + Hex(static_cast<uint32_t>(offset), 8) + ": " + what);
    return false;
  }
  bool Short(const Reader& in) { return Damage(in.pos(), "the data ends inside a record"); }

  bool Variables(Reader* in) {
    uint16_t count = 0;
    if (!in->Word(&count)) return Short(*in);
    // Sized before the loop because a record names its own slot, and slots may come in a different
    // order. The size also tells VarName which numbers exist.
    var_types_.assign(count, 0);
    Line("variables " + std::to_string(count));
    for (uint16_t i = 0; i < count; ++i) {
      const size_t at = in->pos();
      uint8_t type = 0;
      uint16_t dims[3], attributes, slot;
      if (!in->Byte(&type) || !in->Word(&dims[0]) || !in->Word(&dims[1]) || !in->Word(&dims[2]) ||
          !in->Word(&attributes) || !in->Word(&slot))
        return Short(*in);
      // The low 15 bits are the variable's number. Bit 15 is not part of it and is mentioned
      // separately at the end of the line.
      const uint16_t number = slot & 0x7FFF;
      // The slot word is 9 bytes into the record, after one type byte, three dimension words and
      // the attribute word.
      if (number >= count)
        return Damage(at + 9, "variable slot " + std::to_string(number) + " is not below the count " +
                                  std::to_string(count));
      var_types_[number] = static_cast<uint8_t>(type | (dims[0] != 0 ? 0x80 : 0));
      std::string text = "  v" + std::to_string(number) + " " +
                         (type == image::kVarString ? "string" : type == image::kVarNumber ? "number"
                                                                                           : "type " + std::to_string(type));
      // A first dimension of zero marks a plain variable. A zero in the middle is shown if the
      // third is set, so 5, 0, 3 prints as [5, 0, 3] and 5, 0, 0 as [5].
      if (dims[0] != 0) {
        text += "[" + std::to_string(dims[0]);
        for (int d = 1; d < 3; ++d)
          if (dims[d] != 0 || (d == 1 && dims[2] != 0)) text += ", " + std::to_string(dims[d]);
        text += "]";
      }
      if (attributes != 0) text += " attr " + Hex(attributes, 4) + "h";
      if (slot & 0x8000) text += " (slot bit 15 set)";
      Line(text);
    }
    return true;
  }

  std::string VarName(uint16_t number) const {
    std::string name = "v" + std::to_string(number);
    // An unknown number is marked in the text and does not count as damage, since the instruction
    // itself can still be decoded.
    if (number >= var_types_.size()) name += "(no such variable)";
    return name;
  }

  // Lists code[0, length) as instructions; false with *error when an
  // instruction runs past the end or the code does not end with opcode 0.
  bool Code(const uint8_t* code, size_t length, std::string* text, std::string* error) const {
    // Code consists of exactly one block, so the first opcode 0 must also be its last byte.
    size_t used = 0;
    if (!Block(code, length, text, error, &used)) return false;
    if (used == length) return true;
    *error = "bytes follow the code's final opcode 0";
    return false;
  }

  // Lists the instructions up to and including the first opcode 0, setting
  // *used to the bytes they take.
  bool Block(const uint8_t* code, size_t length, std::string* text, std::string* error, size_t* used) const {
    size_t i = 0;
    bool first = true;
    while (i < length) {
      const uint8_t op = code[i++];
      // The size includes the opcode, and zero means that the instruction does not fit. The cases
      // below read their operands without further checks and depend on this test coming first.
      const uint32_t size = core::InstructionSize(code + i - 1, code + length);
      if (size == 0) break;
      const core::OpcodeInfo& info = core::InfoOf(op);
      std::string item = info.name;
      switch (op) {
        case image::kOpBuiltin: {
          const uint16_t n = convert::ReadLe16(code + i);
          item += " " + (n < core::kBuiltinCount ? std::string(core::kBuiltinCatalog[n].name)
                                                 : "#" + std::to_string(n) + "(no such built-in)");
          break;
        }
        case image::kOpNumberVar: case image::kOpStringVar: case image::kOpNumberElement:
        case image::kOpStringElement: case image::kOpVarRef:
          item += " " + VarName(convert::ReadLe16(code + i));
          break;
        // Two of the bytes are not text: the opcode in front and the closing zero.
        case image::kOpString: item += " " + Quoted(code + i, size - 2); break;
        case image::kOpByte: case image::kOpWord: case image::kOpLong: {
          uint32_t value = 0;
          // Starts at the highest byte because the operand is little-endian: for E8 03 the value
          // becomes 3 and then 3E8h, which prints as 1000.
          for (size_t k = info.operand_bytes; k-- > 0;) value = value << 8 | code[i + k];
          item += " " + std::to_string(value);
          break;
        }
        case image::kOpDouble: {
          const double value = convert::ReadLeDouble(code + i);
          char buffer[40];
          // Seventeen significant digits are enough to get the same double back, so 0.1 shows as
          // 0.10000000000000001.
          std::snprintf(buffer, sizeof buffer, "%.17g", value);
          item += std::string(" ") + buffer;
          break;
        }
        case image::kOpFieldNumber: case image::kOpFieldString: {
          const uint16_t area = convert::ReadLe16(code + i);
          // Four bytes are not part of the name: the opcode, the area word and the closing zero.
          // The area is printed only if it is not the current one.
          item += " " + Quoted(code + i + 2, size - 4) + (area == image::kCurrentArea ? "" : " @" + VarName(area));
          break;
        }
        default:
          // Opcodes above the last known one have no useful name, so their value is shown instead.
          if (op > image::kOpLast) item = "skip " + Hex(op, 2) + "h";
          break;
      }
      // The opcode was already counted when it was read, hence one less than the full size.
      i += size - 1;
      if (!first) *text += " ; ";
      *text += item;
      first = false;
      if (op == image::kOpEnd) {
        *used = i;
        return true;
      }
    }
    *error = i >= length ? "the code does not end with opcode 0" : "an instruction runs past the end of the code";
    return false;
  }

  // An assignment: target kind, variable or area, and the rest as code.
  bool Assignment(const uint8_t* code, size_t length, std::string* text, std::string* error) const {
    // Each form of target needs at least the kind byte and one word. The kind then decides where
    // the target ends and the value's code begins.
    if (length < 3) {
      *error = "the assignment is shorter than its target";
      return false;
    }
    const uint8_t kind = code[0];
    const uint16_t var = convert::ReadLe16(code + 1);
    size_t rest = 3;
    // A field name has no length, so its closing zero is searched for within the code that is
    // left. The value starts after that zero.
    if (kind == image::kOpFieldNumber || kind == image::kOpFieldString) {
      const void* zero = std::memchr(code + 3, 0, length - 3);
      if (zero == nullptr) {
        *error = "the field name runs past the end of the code";
        return false;
      }
      const size_t n = static_cast<const uint8_t*>(zero) - (code + 3);
      *text += std::string("target ") + core::InfoOf(kind).name + " " + Quoted(code + 3, n) +
               (var == image::kCurrentArea ? "" : " @" + VarName(var)) + " = ";
      rest = 3 + n + 1;
    } else if (kind == image::kOpNumberElement || kind == image::kOpStringElement) {
      *text += std::string("target ") + core::InfoOf(kind).name + " " + VarName(var) + " at [";
      // The index code is a block with its own opcode 0, and used tells where it stops. For
      // element 3, byte 2, element 3, end, the block takes 6 bytes and the value starts at 3 + 6 =
      // 9.
      size_t used = 0;
      if (!Block(code + 3, length - 3, text, error, &used)) return false;
      *text += "] = ";
      rest = 3 + used;
    } else if (kind == image::kOpNumberVar || kind == image::kOpStringVar) {
      *text += std::string("target ") + core::InfoOf(kind).name + " " + VarName(var) + " = ";
    } else {
      // Other kinds store nothing; one more byte is stepped over.
      if (length < 4) {
        *error = "the assignment is shorter than its target";
        return false;
      }
      *text += "nothing (target kind " + Hex(kind, 2) + "h) = ";
      // This header is four bytes long, one more than the kind and the word that were read above.
      rest = 4;
    }
    return Code(code + rest, length - rest, text, error);
  }

  bool Rule(Reader* in, uint16_t rule_count) {
    const size_t at = in->pos();
    uint16_t line_count = 0, number = 0, flags = 0;
    uint8_t name_length = 0;
    if (!in->Word(&line_count) || !in->Word(&number) || !in->Word(&flags) || !in->Byte(&name_length))
      return Short(*in);
    if (number >= rule_count)
      return Damage(at + 2, "rule number " + std::to_string(number) + " is not below the rule count " +
                                std::to_string(rule_count));
    if (in->left() < name_length) return Short(*in);
    // The length includes the closing zero, so the text is one byte shorter. A length of zero is
    // handled first, as subtracting one from it would ask for a huge text.
    std::string name = name_length == 0 ? "(no name)" : Quoted(in->Here(), name_length - 1);
    if (name_length != 0 && in->Here()[name_length - 1] != 0) name += " (no terminating zero)";
    in->Skip(name_length);
    // Stored under the number from the record and not under its place in the file, because lines
    // refer to rules by number.
    rule_names_[number] = name;
    const uint8_t status = static_cast<uint8_t>(flags >> 8);
    std::string text = "  rule " + std::to_string(number) + " " + name;
    if (status & image::kStatusCacheSwitch) text += " cache";
    if ((status & image::kStatusCachedMask) == image::kStatusCachedTrue) text += " cached true";
    if ((status & image::kStatusCachedMask) == image::kStatusCachedFalse) text += " cached false";
    text += " (status " + Hex(status, 2) + "h, flags " + Hex(flags & 0xFF, 2) + "h), " + std::to_string(line_count) +
            " line" + (line_count == 1 ? "" : "s");
    Line(text);
    for (uint16_t i = 0; i < line_count; ++i) {
      const size_t line_at = in->pos();
      uint16_t word = 0;
      if (!in->Word(&word)) return Short(*in);
      std::string line = "    " + Hex(static_cast<uint32_t>(line_at), 8) + "  ";
      // A zero word is the whole line. Reading on for a length here would put the rest of the rule
      // out of step.
      if (word == 0) {
        Line(line + "empty");
        continue;
      }
      const unsigned type = image::LineType(word), subtype = image::LineSubtype(word);
      const unsigned connective = image::LineConnective(word);
      // Values 2 and 3 are covered by the words in front; other connectives are also printed as a
      // number so that nothing is lost.
      line += std::string(connective == image::kConnectiveAnd ? "and " : connective == image::kConnectiveOr ? "or  " : "--  ") +
              "word " + Hex(word, 4) + "h type " + std::to_string(type) + " subtype " + std::to_string(subtype) +
              (connective > 3 || connective < 2 ? " connective " + std::to_string(connective) : "") + ": ";
      if (image::LineHasOperand(word)) {
        uint16_t operand = 0;
        if (!in->Word(&operand)) return Short(*in);
        line += LineName(type, subtype) + " " + std::to_string(operand);
        // The names come from the earlier pass, since a line may refer to a rule or screen that
        // this pass has not reached yet.
        const std::vector<std::string>& names = type == image::kLineRule ? known_.rules : known_.screens;
        if (operand < names.size() && !names[operand].empty()) line += " " + names[operand];
        if (type == image::kLineRule && operand >= rule_count) line += " (no such rule)";
        Line(line);
        continue;
      }
      uint16_t length = 0;
      if (!in->Word(&length)) return Short(*in);
      // The reader is already past the length word, so two bytes are taken off to give the offset
      // of the word itself.
      if (in->left() < length) return Damage(in->pos() - 2, "the code length " + std::to_string(length) +
                                                               " runs past the end of the data");
      std::string error;
      line += LineName(type, subtype) + " ";
      // Only an assignment has a target in front of its value. Decoding that header as ordinary
      // instructions would misread it.
      const bool ok = type == image::kLineExpression && subtype == image::kSubtypeAssign
                          ? Assignment(in->Here(), length, &line, &error)
                          : Code(in->Here(), length, &line, &error);
      // The line is printed before the result is checked, so the part decoded up to the damage
      // appears above the message.
      Line(line);
      if (!ok) return Damage(in->pos(), error);
      in->Skip(length);
    }
    return true;
  }

  static std::string LineName(unsigned type, unsigned subtype) {
    static constexpr const char* kScreenKinds[] = {"screen", "dialog", "menu", "print", "help", "display"};
    // The subtype is the index into the table, so the order of the entries matters. Subtypes above
    // 5 get the general word.
    if (type == image::kLineScreen) return subtype <= 5 ? kScreenKinds[subtype] : "screen";
    if (type == image::kLineRule) {
      switch (subtype) {
        case image::kSubtypeRepeat: return "repeat";
        case image::kSubtypeRestart: return "restart";
        case image::kSubtypeForget: return "forget";
        case image::kSubtypeCallNot: return "call not";
        case image::kSubtypeCacheOn: return "cache on";
        case image::kSubtypeCacheOff: return "cache off";
        default: return "call";
      }
    }
    if (type == image::kLineExpression)
      return subtype == image::kSubtypeTest ? "test" : subtype == image::kSubtypeAssign ? "let" : "no-op";
    return type == 0 ? "no-op" : "unsupported";
  }

  // Decodes one run-length pass into cells; false on damage.
  static bool DecodePass(Reader* in, int width, int height, std::vector<uint8_t>* cells, std::string* error) {
    // Width and height give the amount to decode, as the packed data has no length of its own. The
    // reader ends up right behind the pass, where the next one starts.
    cells->assign(static_cast<size_t>(width) * height, 0);
    for (int row = 0; row < height; ++row) {
      int column = 0;
      while (column < width) {
        uint8_t b = 0, value = 0;
        if (!in->Byte(&b)) {
          *error = "the picture data ends inside row " + std::to_string(row);
          return false;
        }
        int run = 1;
        value = b;
        // A byte above the flag is a run length with its value after it, and other bytes stand for
        // themselves. With a width of 4, the bytes 83 41 42 fill the row with three 41h cells and
        // one 42h.
        if (b > image::kRunFlag) {
          run = b - image::kRunFlag;
          if (!in->Byte(&value)) {
            *error = "the picture data ends inside a run";
            return false;
          }
        }
        // Checked before the cells are written, so a run cannot spill into the next row or beyond
        // the end of the buffer.
        if (column + run > width) {
          *error = "a run crosses the end of picture row " + std::to_string(row);
          return false;
        }
        for (int k = 0; k < run; ++k) (*cells)[static_cast<size_t>(row) * width + column + k] = value;
        column += run;
      }
    }
    return true;
  }

  bool Screens(Reader* in) {
    uint16_t count = 0;
    if (!in->Word(&count)) return Short(*in);
    Line("screens " + std::to_string(count));
    for (uint16_t number = 0; number < count; ++number) {
      const size_t at = in->pos();
      if (in->left() < static_cast<size_t>(image::kScreenHeaderSize)) return Short(*in);
      const uint8_t* header = in->Here();
      if (std::memcmp(header, image::kMagic, 6) != 0) return Damage(at, "screen header lacks the magic");
      // Covers the end of the header, where the read length, the position and the stored length
      // follow each other. The results are not tested because the full header is known to be
      // present.
      Reader fields(file_, at + image::kHeaderReadLengthAt, at + image::kScreenHeaderSize);
      uint16_t read_length = 0, stored_length = 0;
      uint32_t position = 0;
      fields.Word(&read_length);
      fields.Long(&position);
      fields.Word(&stored_length);
      size_t name_length = 0;
      while (name_length <= size_t(image::kScreenNameMax) && header[image::kHeaderNameAt + name_length] != 0) ++name_length;
      // Screens have no number of their own. Their place in the file is the number that lines use,
      // so names are simply appended.
      screen_names_.push_back(Quoted(header + image::kHeaderNameAt, name_length));
      std::string text = "  screen " + std::to_string(number) + " " + screen_names_.back() +
                         ", record at " + Hex(static_cast<uint32_t>(at), 8) + ", length " + std::to_string(stored_length);
      // A wrong position or a differing body length is noted in the text only, because the listing
      // is guided by the stored length.
      if (position != at) text += " (header says position " + Hex(position, 8) + ")";
      if (read_length != stored_length) text += " (body length word " + std::to_string(read_length) + ")";
      Line(text);
      if (stored_length == 0) {
        // A record without a body is just its header, so the next one starts right after it.
        Line("    no body");
        if (!in->Skip(image::kScreenHeaderSize)) return Short(*in);
        continue;
      }
      // The lower limit ensures that the fixed part of the body can be read in full, and Body
      // reads it without testing each result. The upper limit keeps the record within the image.
      if (stored_length < image::kScreenHeaderSize + image::kScreenBodyHeaderSize || stored_length > in->left())
        return Damage(at + image::kHeaderStoredLengthAt,
                      "the record length " + std::to_string(stored_length) + " does not fit the data");
      // This reader ends with the record, so damaged picture data or code cannot run on into the
      // next screen.
      Reader body(file_, at + image::kScreenHeaderSize, at + stored_length);
      if (!Body(&body)) return false;
      // Moves on by the stored length and not by what Body consumed, so spare bytes at the end of
      // a record do no harm to the next one.
      in->Skip(stored_length);
    }
    if (in->left() != 0) Line("(" + std::to_string(in->left()) + " bytes follow the last screen)");
    return true;
  }

  bool Body(Reader* in) {
    uint8_t format = 0, column = 0, row = 0, w1 = 0, h1 = 0;
    uint16_t field_count = 0, blink = 0;
    in->Byte(&format);
    in->Byte(&column);
    in->Byte(&row);
    in->Byte(&w1);
    in->Byte(&h1);
    in->Word(&field_count);
    in->Word(&blink);
    in->Skip(7);
    // Sizes are stored less one, so a byte of 79 means 80 cells and a size of zero cannot occur.
    const int width = w1 + 1, height = h1 + 1;
    Line("    format " + std::to_string(format) + ", at " + std::to_string(column) + ", " + std::to_string(row) +
         ", size " + std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(field_count) +
         " fields" + ((blink & 0xFF) != 0 ? ", blink" : ""));
    std::vector<uint8_t> chars, attrs;
    std::string error;
    // Kept because the reader moves on while decoding; damage in either pass is reported at the
    // start of the picture.
    const size_t picture_at = in->pos();
    if (!DecodePass(in, width, height, &chars, &error) || !DecodePass(in, width, height, &attrs, &error))
      return Damage(picture_at, error);
    for (int r = 0; r < height; ++r) {
      std::string line = "    |";
      for (int c = 0; c < width; ++c) AppendUtf8(Cp437ToUnicode(chars[static_cast<size_t>(r) * width + c]), &line);
      Line(line + "|");
    }
    for (int r = 0; r < height; ++r) {
      // Attributes as runs: "1F*58 70*2".
      std::string line = "    attr";
      const uint8_t* cell = attrs.data() + static_cast<size_t>(r) * width;
      for (int c = 0; c < width;) {
        int run = 1;
        while (c + run < width && cell[c + run] == cell[c]) ++run;
        line += ' ';
        line += Hex(cell[c], 2);
        if (run > 1) line += '*' + std::to_string(run);
        c += run;
      }
      Line(line);
    }
    // The low byte of the word is the number of field records to read, so a word of 0103h gives
    // three.
    for (uint16_t i = 0; i < (field_count & 0xFF); ++i)
      if (!FieldRecord(in, i)) return false;
    return true;
  }

  bool FieldRecord(Reader* in, uint16_t index) {
    static constexpr const char* kKinds[] = {"kind 0", "output", "input", "choice", "check", "radio", "item", "passive"};
    const size_t at = in->pos();
    if (in->left() < static_cast<size_t>(image::kFieldRecordSize)) return Short(*in);
    // The bytes are column, row, width less one, height less one, decimals, kind, highlight and
    // normal attribute. The flag word follows at offset 8, in the order the code generator writes
    // them.
    const uint8_t* r = in->Here();
    const uint16_t flags = convert::ReadLe16(r + 8);
    const uint8_t kind = r[5];
    std::string text = "    field " + std::to_string(index) + " " + (kind <= 7 ? kKinds[kind] : "kind " + std::to_string(kind)) +
                       " at " + std::to_string(r[0]) + ", " + std::to_string(r[1]) + " size " + std::to_string(r[2] + 1) +
                       " x " + std::to_string(r[3] + 1) + " decimals " + std::to_string(r[4]) + " attr " + Hex(r[6], 2) +
                       "h, " + Hex(r[7], 2) + "h";
    if (flags & image::kFieldRequired) text += " required";
    if (flags & image::kFieldRightJustified) text += " right";
    if (flags & image::kFieldNoRefresh) text += " norefresh";
    // The format is a four-bit number inside the flags, not a set of separate bits: 1 is a date, 2
    // a time, and others are shown as numbers.
    const unsigned format = (flags >> image::kFieldFormatShift) & 0xF;
    if (format == 1) text += " date";
    if (format == 2) text += " time";
    if (format > 2) text += " format " + std::to_string(format);
    if (flags & 0xFF80) text += " flags " + Hex(flags & 0xFF80, 4) + "h";
    in->Skip(image::kFieldRecordSize);
    // These kinds have no code part, so no length word is read. The next field starts right after
    // the fixed record.
    if (kind == image::kMenuItemField || kind == 0 || kind > 7) {
      Line(text);
      return true;
    }
    uint16_t length = 0;
    if (!in->Word(&length)) return Short(*in);
    if (in->left() < length) return Damage(at + image::kFieldRecordSize, "the field's code runs past its screen record");
    std::string error;
    text += ": ";
    const bool ok = Code(in->Here(), length, &text, &error);
    Line(text);
    if (!ok) return Damage(in->pos(), error);
    in->Skip(length);
    if (kind != image::kChoiceField) return true;
    while (true) {
      // The search is limited to the record, and an empty rest is treated as a missing terminator.
      const void* zero = in->left() == 0 ? nullptr : std::memchr(in->Here(), 0, in->left());
      if (zero == nullptr) return Damage(in->pos(), "the choice texts run past the screen record");
      const size_t n = static_cast<const uint8_t*>(zero) - in->Here();
      // An empty text ends the list. Its zero byte is still unread at this point and is skipped
      // after the loop.
      if (n == 0) break;
      Line("      choice " + Quoted(in->Here(), n));
      in->Skip(n + 1);
    }
    in->Skip(1);
    return true;
  }

  const std::vector<uint8_t>& file_;
  std::string& out_;
  const KnownNames& known_;
  std::vector<uint8_t> var_types_;
  std::vector<std::string> rule_names_, screen_names_;
};

}  // namespace

// Lists the file twice: the first run only gathers names, so that the second can show them for
// forward references. The first listing is thrown away and its result ignored, since the second
// run meets the same damage and reports it. The return value is false for a damaged file, and the
// listing then holds what came before the damage.
bool Disassemble(const std::vector<uint8_t>& file, std::string* listing) {
  std::string first_pass;
  const KnownNames none;
  Lister collect(file, &first_pass, none);
  collect.Run();
  const KnownNames known = collect.Names();
  listing->clear();
  return Lister(file, listing, known).Run();
}

}  // namespace kelm::kelmc
