// Source positions, error reports and the tokens of Kelm source text,
// included files spliced in.
#ifndef KELM_TOOLS_KELMC_LEXER_H_
#define KELM_TOOLS_KELMC_LEXER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::kelmc {

struct Pos {
  int line = 0;     // from 1
  int column = 0;   // from 1, in characters
  int file = 0;     // index of the source file in the Diagnostics
};

// The same place `columns` characters further right.
inline Pos Shifted(Pos pos, int columns) { return Pos{pos.line, pos.column + columns, pos.file}; }

// Collects errors and warnings with their places; formats each with the
// source line and a caret under the column.
class Diagnostics {
 public:
  static constexpr int kMaxErrors = 20;
  Diagnostics(std::string_view file_name, std::string_view source);
  // Keeps another source file (an included one); returns its index.
  int AddFile(std::string_view file_name, std::string text);
  const std::string& FileName(int file) const { return files_[file].name; }
  std::string_view Source(int file) const { return files_[file].text; }
  int FileCount() const { return static_cast<int>(files_.size()); }
  // "on line N", with "of FILE" when `earlier` lies in another file than `here`.
  std::string Where(Pos earlier, Pos here) const;
  void Error(Pos pos, const std::string& message);
  // A warning is reported the same way but does not stop the compilation.
  void Warning(Pos pos, const std::string& message);
  bool HasErrors() const { return count_ > 0; }
  const std::string& Text() const { return text_; }

 private:
  struct File {
    std::string name;
    std::string text;
    std::vector<std::string_view> lines;
  };
  std::deque<File> files_;   // a deque: the line views stay valid as files are added
  std::string text_;
  void Report(Pos pos, const char* kind, const std::string& message);

  int count_ = 0;
};

enum class Tok : uint8_t {
  kEnd,       // end of the source
  kNewline,   // end of a statement
  kName,
  kNumber,
  kString,    // text: code page 437 bytes
  kRow,       // a picture or colour-map row between '|' ... '|'
  kKeyChar,   // the key character after "key" in a colour map
  kSymbol,    // text: the symbol ("(", "<=", "#" ...)
};

struct Token {
  Tok kind = Tok::kEnd;
  Pos pos;
  std::string text;     // name as written, symbol, string bytes
  std::u32string row;   // kRow, kKeyChar: the characters
  double number = 0;
};

// Splits source file `file` of the Diagnostics into tokens. Line breaks
// inside ( ) and [ ] are not statement ends. Bad characters and strings are
// reported and skipped.
std::vector<Token> Tokenize(int file, Diagnostics* diag);

// Tokenizes the first source file of the Diagnostics and, in place of each
// line `include "FILE"`, the tokens of that file (read through `read`,
// nested at most 16 deep, each file once).
std::vector<Token> TokenizeWithIncludes(Diagnostics* diag,
                                        const std::function<bool(const std::string&, std::string*)>& read);

// Lower-case copy of an ASCII name, for matching ignoring case.
std::string Folded(std::string_view name);

}  // namespace kelm::kelmc

#endif  // KELM_TOOLS_KELMC_LEXER_H_
