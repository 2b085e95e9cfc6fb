// Builds application images byte by byte for the run-time's tests: code
// blocks, variables, rules with their lines, screens and the trailer.
#ifndef KELM_TESTS_CORE_IMAGE_BUILDER_H_
#define KELM_TESTS_CORE_IMAGE_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_format.h"

namespace kelm::test {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
inline void PutWord(Bytes& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

// Bytecode, written opcode by opcode.
class Code {
 public:
  Code& Op(uint8_t op) { bytes_.push_back(op); return *this; }
  Code& Word(uint8_t op, uint16_t operand) { Op(op); PutWord(bytes_, operand); return *this; }
  Code& Byte(uint8_t value) { Op(28); bytes_.push_back(value); return *this; }   // push 0-255
  Code& Long(uint32_t value) {
    Op(30);
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }
  // Copies the double as the host holds it, so the bytes come out low byte first only on a
  // little-endian host, unlike Long, which shifts them out.
  Code& Number(double value) {
    Op(31);
    uint8_t raw[8];
    memcpy(raw, &value, 8);
    bytes_.insert(bytes_.end(), raw, raw + 8);
    return *this;
  }
  // The text carries no length; its zero byte is what ends it, so a zero inside the text would end
  // it early.
  Code& Text(const std::string& text) {
    Op(27);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
  }
  Code& Field(uint8_t op, uint16_t area_var, const std::string& name) {
    Word(op, area_var);
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
    return *this;
  }
  // Must close the code of a line that is run: the loader refuses such code without its zero
  // opcode. It is not added automatically, which lets a test leave it out.
  Code& End() { return Op(0); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline constexpr uint16_t LineWord(unsigned type, unsigned subtype, unsigned connective = 0) {
  return image::LineWord(type, subtype, connective);
}

// Build writes either the operand or the code, chosen by image::LineHasOperand from the word; the
// other member is ignored.
struct ImageLine {
  uint16_t word = 0;
  uint16_t operand = 0;   // types 1 and 7
  Bytes code;             // the other types
};

// Line makers; connective 2 continues the AND chain, 3 opens an OR branch.
inline ImageLine TestLine(const Code& code, unsigned connective = 0) {
  return {LineWord(6, 6, connective), 0, code.bytes()};
}
inline ImageLine AssignLine(const Code& code, unsigned connective = 0) {
  return {LineWord(6, 8, connective), 0, code.bytes()};
}
inline ImageLine RuleLine(unsigned subtype, uint16_t rule, unsigned connective = 0) {
  return {LineWord(7, subtype, connective), rule, {}};
}
inline ImageLine EmptyLine() { return {0, 0, {}}; }

struct ImageRule {
  std::string name;       // stored with its zero byte; empty: no name
  uint16_t flags = 0;     // high byte: initial rule status
  std::vector<ImageLine> lines;
  int number = -1;        // -1: its place in the list
};

struct ImageVariable {
  uint8_t type;           // 1 string, 2 number
  uint16_t dim1 = 0, dim2 = 0, dim3 = 0;
  int slot = -1;          // -1: its place in the list
};

// Nothing here is checked for consistency, so a test can damage a single member and build an image
// that the loader has to refuse.
struct Image {
  uint16_t main_rule = 0;
  std::vector<ImageVariable> variables;
  std::vector<ImageRule> rules;
  std::vector<Bytes> screens;   // whole screen records
  Bytes prefix;                 // what precedes the image in the host file

  Bytes Build() const {
    Bytes out = prefix;
    // Taken after the prefix and before the magic, this is the file position of the image. A
    // prefix of 37 bytes gives 37, stored at the very end as 25 00 00 00 in hex.
    const uint32_t offset = uint32_t(out.size());
    const uint8_t magic[6] = {'K', 'V', 0xFF, 0xFF, 0xFF, 0xFF};
    out.insert(out.end(), magic, magic + 6);
    PutWord(out, main_rule);
    PutWord(out, uint16_t(variables.size()));
    for (size_t n = 0; n < variables.size(); ++n) {
      const ImageVariable& v = variables[n];
      out.push_back(v.type);
      PutWord(out, v.dim1);
      PutWord(out, v.dim2);
      PutWord(out, v.dim3);
      PutWord(out, 0);
      // Bit 15 of a slot passes through: 0x8000 is written whole, while -1 gives the record its
      // own index.
      PutWord(out, uint16_t(v.slot >= 0 ? v.slot : int(n)));
    }
    PutWord(out, uint16_t(rules.size()));
    for (size_t n = 0; n < rules.size(); ++n) {
      const ImageRule& r = rules[n];
      PutWord(out, uint16_t(r.lines.size()));
      PutWord(out, uint16_t(r.number >= 0 ? r.number : int(n)));
      PutWord(out, r.flags);
      // The length counts the closing zero, so "main" gives 5. It is one byte, so a name may have
      // at most 254 characters; 0 means that no name bytes follow.
      out.push_back(uint8_t(r.name.empty() ? 0 : r.name.size() + 1));
      if (!r.name.empty()) {
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(0);
      }
      for (const ImageLine& line : r.lines) {
        PutWord(out, line.word);
        // An empty line is its zero word alone, with neither operand nor code length after it.
        if (line.word == 0) continue;
        if (image::LineHasOperand(line.word)) {
          PutWord(out, line.operand);
        } else {
          PutWord(out, uint16_t(line.code.size()));
          out.insert(out.end(), line.code.begin(), line.code.end());
        }
      }
    }
    PutWord(out, uint16_t(screens.size()));
    // Screen records follow each other with nothing between them; each holds its own length in its
    // header.
    for (const Bytes& s : screens) out.insert(out.end(), s.begin(), s.end());
    for (int i = 0; i < 4; ++i) out.push_back(0xA5);   // the unused trailer bytes
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(offset >> (8 * i)));
    return out;
  }
};

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace kelm::test

#endif  // KELM_TESTS_CORE_IMAGE_BUILDER_H_
