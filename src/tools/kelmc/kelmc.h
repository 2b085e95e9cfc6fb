// The Kelm compiler and disassembler as a library: source text in, image
// bytes out, and a listing of any file that carries an image.
#ifndef KELM_TOOLS_KELMC_KELMC_H_
#define KELM_TOOLS_KELMC_KELMC_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::kelmc {

// Reads the text of an included source file, by its path as the including
// file names it joined to that file's folder; false when it cannot be read,
// with the host's reason in *text (or *text empty).
using SourceReader = std::function<bool(const std::string& path, std::string* text)>;

struct MessageCounts {
  int errors = 0;
  int warnings = 0;
};

// Compiles `source` (UTF-8) into an application image that will sit at
// `image_offset` in its carrying file (screen headers hold absolute file
// positions). On success returns true and fills *image (without trailer);
// otherwise returns false. *messages holds the errors and warnings in file
// and line order, each naming the file, line and column with the source line
// and a caret; *counts (when given) how many there were. A source that is
// not UTF-8 is refused at its first bad line. Without a reader, "include"
// lines are errors.
bool Compile(std::string_view file_name, std::string_view source, uint32_t image_offset,
             std::vector<uint8_t>* image, std::string* messages, const SourceReader& reader = nullptr,
             MessageCounts* counts = nullptr);

// Source text saved in code page 437 as UTF-8 (bytes up to 7Fh stay).
std::string Cp437SourceToUtf8(std::string_view text);

// The 8-byte trailer that locates an image at `image_offset`.
void AppendTrailer(uint32_t image_offset, std::vector<uint8_t>* file);

// Lists the image carried by `file` (found through its trailer). Returns true
// when the whole image was read; on damage the listing ends with a line
// naming the file offset where the damage is, and false is returned.
bool Disassemble(const std::vector<uint8_t>& file, std::string* listing);

// The reference of the built-in functions in Markdown, as docs/builtins.md
// holds it: name, number, arguments, result and what each does.
std::string BuiltinReference();

}  // namespace kelm::kelmc

#endif  // KELM_TOOLS_KELMC_KELMC_H_
