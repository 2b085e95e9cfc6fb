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
// source line (control bytes escaped) and a caret under the column. The
// report lists them by file (in the order the files were read) and line,
// whatever order they were found in, at most kMaxErrors errors.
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
  bool HasErrors() const { return errors_ > 0; }
  int ErrorCount() const { return errors_; }
  int WarningCount() const { return warnings_; }
  // The report in file and line order.
  std::string Text() const;

 private:
  struct File {
    std::string name;
    std::string text;
    std::vector<std::string_view> lines;
  };
  struct Entry {
    Pos pos;
    int order;          // the order of finding, among entries of one place
    bool error;
    std::string text;   // the formatted lines
  };
  std::deque<File> files_;   // a deque: the line views stay valid as files are added
  std::vector<Entry> entries_;
  bool dropped_errors_ = false;
  void Report(Pos pos, bool error, const std::string& message);
  // Keeps the entries up to the kMaxErrors-th error in report order.
  void Prune();

  int errors_ = 0;
  int warnings_ = 0;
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
