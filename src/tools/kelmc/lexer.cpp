// Tokenizer of Kelm source: UTF-8 decoding, names, numbers, strings with
// escapes converted to code page 437, picture rows, included files, reports.
#include "convert/ascii.h"
#include "tools/kelmc/lexer.h"

#include <algorithm>
#include <charconv>

#include "convert/convert.h"
#include "tools/kelmc/cp437.h"

namespace kelm::kelmc {
namespace {

// Decodes the character at text[i]: its length in bytes, and U+FFFD for a
// byte that does not begin a valid sequence (which then counts as one).
size_t DecodeOne(std::string_view text, size_t i, char32_t* out) {
  // The lead byte's high bits give the number of continuation bytes, and a stray continuation byte
  // (80h to BFh) gives -1. Each continuation byte then adds six bits: C3h BCh starts as 3 and
  // becomes 3 * 64 + 3Ch = 252, U+00FC.
  const auto b = static_cast<uint8_t>(text[i]);
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  // A sequence cut off by the end of the text fails here, before the loop reads past it.
  bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
  for (int k = 1; ok && k <= extra; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) ok = false;
    else c = c << 6 | (next & 0x3F);
  }
  *out = ok ? c : 0xFFFD;
  // A bad sequence uses up one byte only, so decoding resumes at the very next byte and a valid
  // character after the bad one is still found.
  return ok ? 1 + static_cast<size_t>(extra) : 1;
}

// Decodes one line of UTF-8; an invalid sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += DecodeOne(text, i, &c);
    out.push_back(c);
  }
  return out;
}

bool IsNameStart(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char32_t c) { return IsNameStart(c) || IsDigit(c); }
// Gives -1 for a character that is not a hex digit; callers use that both as a test and to end a
// run of digits.
int HexValue(char32_t c) {
  if (IsDigit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The lines are views into `source`, which must outlive them. There is at least one line: empty
// text gives one empty line, and "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> SplitLines(std::string_view source) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // For the last line `end` is the size of the source, so this moves `start` one past it and
    // ends the loop. A source ending in '\n' leaves `start` equal to the size, which yields the
    // final empty line.
    start = end + 1;
  }
  return lines;
}

// Turns the lines of one file into tokens appended to `out`. Lines must be passed in order,
// because an open bracket carries over from one line to the next. Errors go to the diagnostics and
// scanning goes on, so that one run can report several.
class Lexer {
 public:
  Lexer(std::vector<Token>* out, Diagnostics* diag, int file) : out_(out), diag_(diag), file_(file) {}

  void Line(int number, const std::u32string& text) {
    line_ = number;
    // A line that begins with "end" closes any bracket left open, so that a
    // missing ")" does not swallow the rest of the file.
    if (depth_ > 0 && StartsWithEnd(text)) {
      // The newline token withheld while the bracket was open is supplied now, placed just after
      // the end of the previous line, where the bracket should have been closed.
      depth_ = 0;
      out_->push_back(Token{Tok::kNewline, Pos{line_ - 1, previous_length_ + 1, file_}, "", {}, 0});
    }
    previous_length_ = static_cast<int>(text.size());
    size_t i = 0;
    bool first = true;
    bool key_statement = false;
    while (i < text.size()) {
      const char32_t c = text[i];
      // Columns count decoded characters from 1, not bytes, and a tab is one column; ColumnOffset
      // turns them back into byte offsets for the report.
      const Pos pos{line_, static_cast<int>(i) + 1, file_};
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      // This test stands before those for ';', '|' and '"', so that these too can be key
      // characters. Blanks are skipped earlier, so a space or tab cannot be one.
      if (key_statement) {   // the key character of a colour map
        Token t{Tok::kKeyChar, pos, "", std::u32string(1, c), 0};
        out_->push_back(t);
        key_statement = false;
        ++i;
        continue;
      }
      if (c == ';') break;
      if (c == '|') {
        // The row runs to the last '|' on the line, so a '|' inside it is part of the picture. In
        // "|a|b|" i is 0 and last is 4, which gives the three characters "a|b".
        const size_t last = text.rfind(U'|');
        if (last == i) {
          diag_->Error(pos, "picture row has no closing '|'");
          return;
        }
        Token t{Tok::kRow, pos, "", text.substr(i + 1, last - i - 1), 0};
        out_->push_back(t);
        i = last + 1;
        first = false;
        continue;
      }
      if (IsNameStart(c)) {
        size_t j = i;
        std::string name;
        while (j < text.size() && IsNameChar(text[j])) name.push_back(static_cast<char>(text[j++]));
        // Only a "key" that is the first token of its line, in either letter case, makes the next
        // character a key character; elsewhere it is an ordinary name.
        key_statement = first && Folded(name) == "key";
        out_->push_back(Token{Tok::kName, pos, name, {}, 0});
        i = j;
        first = false;
        continue;
      }
      first = false;
      if (IsDigit(c)) {
        i = Number(text, i, pos);
        continue;
      }
      if (c == '"') {
        i = String(text, i, pos);
        continue;
      }
      i = Symbol(text, i, pos);
    }
    // No newline token is written inside brackets, so a statement in parentheses or square
    // brackets may run over several lines.
    if (depth_ == 0) out_->push_back(Token{Tok::kNewline, Pos{line_, static_cast<int>(text.size()) + 1, file_}, "", {}, 0});
  }

 private:
  static bool StartsWithEnd(const std::u32string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (text.size() - i < 3) return false;
    std::string word;
    // Characters beyond ASCII become '?' before the cast, which would otherwise keep only their
    // low byte: U+0165 would turn into 65h, the letter 'e'.
    for (size_t k = 0; k < 3; ++k) word.push_back(static_cast<char>(text[i + k] < 0x80 ? text[i + k] : '?'));
    // The word must stop after three letters, so a name such as "ending" does not close brackets.
    return Folded(word) == "end" && (i + 3 == text.size() || !IsNameChar(text[i + 3]));
  }

  // Reads the number that starts at text[i] and returns the index after it. A number token is
  // written even on error, with the value 0, so that the parser still finds an operand there.
  size_t Number(const std::u32string& text, size_t i, Pos pos) {
    size_t j = i;
    std::string digits;
    double value = 0;
    bool ok = true;
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      j = i + 2;
      ok = j < text.size() && HexValue(text[j]) >= 0;
      while (j < text.size() && HexValue(text[j]) >= 0) value = value * 16 + HexValue(text[j++]);
    } else {
      while (j < text.size() && IsDigit(text[j])) digits.push_back(static_cast<char>(text[j++]));
      // The point is taken only when a digit follows it; in "1." the number ends before the point,
      // which Symbol then reports.
      if (j + 1 < text.size() && text[j] == '.' && IsDigit(text[j + 1])) {
        digits.push_back(static_cast<char>(text[j++]));
        while (j < text.size() && IsDigit(text[j])) digits.push_back(static_cast<char>(text[j++]));
      }
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        // The exponent is read ahead with k, and j moves only once a digit is found. In "12e" or
        // "12e+" j stays on the 'e', and the check for name characters below makes the number
        // malformed.
        size_t k = j + 1;
        std::string exponent = "e";
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent.push_back(static_cast<char>(text[k++]));
        if (k < text.size() && IsDigit(text[k])) {
          while (k < text.size() && IsDigit(text[k])) exponent.push_back(static_cast<char>(text[k++]));
          digits += exponent;
          j = k;
        }
      }
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      ok = result.ec == std::errc() && value <= 1.7976931348623157e308;
    }
    // A number may not run straight into a name. The rest of the word is skipped, so "12ab" gives
    // one error rather than an error and a stray name "ab".
    if (j < text.size() && IsNameChar(text[j])) ok = false;
    while (j < text.size() && IsNameChar(text[j])) ++j;
    if (!ok) diag_->Error(pos, "malformed number");
    out_->push_back(Token{Tok::kNumber, pos, "", {}, ok ? value : 0});
    return j;
  }

  // Reads the string whose opening quote is at text[i] and returns the index after the closing
  // quote. The token holds code page 437 bytes. Only the first bad character or escape is
  // reported, but reading goes on to find the closing quote.
  size_t String(const std::u32string& text, size_t i, Pos pos) {
    std::string bytes;
    size_t j = i + 1;
    bool ok = true;
    while (true) {
      if (j >= text.size()) {
        diag_->Error(pos, "unterminated string");
        out_->push_back(Token{Tok::kString, pos, bytes, {}, 0});
        return j;
      }
      const char32_t c = text[j];
      const Pos here{line_, static_cast<int>(j) + 1, file_};
      if (c == '"') break;
      if (c == '\\') {
        // A backslash at the end of the line leaves e at 0, which matches no escape; the next turn
        // of the loop then reports the string as unterminated.
        const char32_t e = j + 1 < text.size() ? text[j + 1] : 0;
        int byte = -1;
        size_t used = 2;
        switch (e) {
          case '"': byte = '"'; break;
          case '\\': byte = '\\'; break;
          case 'n': byte = 0x0A; break;
          case 'r': byte = 0x0D; break;
          case 't': byte = 0x09; break;
          case 'e': byte = 0x1B; break;
          case 'x': {
            const int high = j + 2 < text.size() ? HexValue(text[j + 2]) : -1;
            const int low = j + 3 < text.size() ? HexValue(text[j + 3]) : -1;
            // \x41 gives 4 * 16 + 1 = 65. The value 00 is refused, so no escape can put a zero
            // byte into a string.
            if (high >= 0 && low >= 0 && high * 16 + low != 0) byte = high * 16 + low;
            used = 4;
            break;
          }
          default: break;
        }
        if (byte < 0) {
          if (ok) diag_->Error(here, e == 'x' ? "\\x needs two hex digits, 01 to FF" : "unknown escape in string");
          ok = false;
          // After a bad escape only the backslash and the character behind it are skipped, so a
          // quote after an incomplete \x still closes the string.
          j += e == 0 ? 1 : 2;
          continue;
        }
        bytes.push_back(static_cast<char>(byte));
        j += used;
        continue;
      }
      const int byte = c == '\t' ? 0x09 : UnicodeToCp437(c);
      if (byte < 0) {
        if (ok) diag_->Error(here, "character has no code page 437 form");
        ok = false;
      } else {
        bytes.push_back(static_cast<char>(byte));
      }
      ++j;
    }
    // The limit counts converted bytes, not source characters: \x41 is one byte.
    if (bytes.size() > 255 && ok) diag_->Error(pos, "string longer than 255 bytes");
    out_->push_back(Token{Tok::kString, pos, bytes, {}, 0});
    return j + 1;
  }

  size_t Symbol(const std::u32string& text, size_t i, Pos pos) {
    const char32_t c = text[i];
    const char32_t next = i + 1 < text.size() ? text[i + 1] : 0;
    std::string symbol;
    // The two-character operators are tried first; otherwise "<=" would come out as "<" and "=".
    if ((c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
      symbol = {static_cast<char>(c), static_cast<char>(next)};
    } else if (c < 0x80 && std::string_view("()[],=<>+-*/^#$@").find(static_cast<char>(c)) != std::string_view::npos) {
      symbol = std::string(1, static_cast<char>(c));
    } else {
      diag_->Error(pos, "unexpected character");
      return i + 1;
    }
    if (symbol == "(" || symbol == "[") ++depth_;
    // A closing bracket without an opening one leaves the depth at 0; a negative depth would stop
    // the newline tokens.
    if ((symbol == ")" || symbol == "]") && depth_ > 0) --depth_;
    out_->push_back(Token{Tok::kSymbol, pos, symbol, {}, 0});
    return i + symbol.size();
  }

  std::vector<Token>* out_;
  Diagnostics* diag_;
  int file_;
  int line_ = 0;
  int depth_ = 0;
  int previous_length_ = 0;
};

}  // namespace

std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = convert::LowerAscii(c);
  return out;
}

Diagnostics::Diagnostics(std::string_view file_name, std::string_view source) {
  AddFile(file_name, std::string(source));
}

std::string Diagnostics::Where(Pos earlier, Pos here) const {
  std::string where = "on line " + std::to_string(earlier.line);
  if (earlier.file != here.file && earlier.file >= 0 && earlier.file < FileCount()) where += " of " + files_[earlier.file].name;
  return where;
}

int Diagnostics::AddFile(std::string_view file_name, std::string text) {
  files_.push_back(File{std::string(file_name), std::move(text), {}});
  files_.back().lines = SplitLines(files_.back().text);
  return static_cast<int>(files_.size()) - 1;
}

void Diagnostics::Error(Pos pos, const std::string& message) {
  ++errors_;
  Report(pos, true, message);
}

void Diagnostics::Warning(Pos pos, const std::string& message) {
  ++warnings_;
  Report(pos, false, message);
}

namespace {

// Files compare by number, which is the order in which they were added, so the messages of the
// main file come first. Messages at the same position keep the order in which they were reported.
bool InReportOrder(const auto& a, const auto& b) {
  if (a.pos.file != b.pos.file) return a.pos.file < b.pos.file;
  if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
  if (a.pos.column != b.pos.column) return a.pos.column < b.pos.column;
  return a.order < b.order;
}

// A source line fit to echo on a terminal: escaped as every text from a
// file is, except that its tabs stay tabs, so that the caret line lines up.
std::string EchoedLine(std::string_view line) {
  std::string echoed;
  for (size_t at = 0;;) {
    const size_t tab = line.find('\t', at);
    const std::string_view part = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
    echoed += convert::EscapeControlBytes(part.data(), part.size());
    if (tab == std::string_view::npos) return echoed;
    echoed += '\t';
    at = tab + 1;
  }
}

// The byte offset in `line` of the character at `column` (from 1), counting
// characters as DecodeUtf8 does.
size_t ColumnOffset(std::string_view line, int column) {
  size_t at = 0;
  char32_t c = 0;
  // A column past the end of the line gives the line's length, so the caret can stand just after
  // the last character.
  for (int n = 1; n < column && at < line.size(); ++n) at += DecodeOne(line, at, &c);
  return at;
}

}  // namespace

// Builds the whole message text at once and files it as an entry; sorting is left to Prune and
// Text. A position whose line does not exist gets the message without source line and caret.
void Diagnostics::Report(Pos pos, bool error, const std::string& message) {
  if (pos.file < 0 || pos.file >= FileCount()) pos.file = 0;
  const File& file = files_[pos.file];
  std::string text = file.name + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " +
                     (error ? "error" : "warning") + ": " + convert::EscapeControlBytes(message.data(), message.size()) + "\n";
  if (pos.line >= 1 && pos.line <= static_cast<int>(file.lines.size())) {
    const std::string_view line = file.lines[pos.line - 1];
    text += EchoedLine(line) + "\n";
    // The caret line stands under the escaped line and repeats its tabs.
    const std::u32string before =
        DecodeUtf8(EchoedLine(line.substr(0, ColumnOffset(line, pos.column))));
    // One blank per decoded character, not per byte, keeps the caret in place after multi-byte
    // characters.
    for (char32_t c : before) text.push_back(c == '\t' ? '\t' : ' ');
    text += "^\n";
  }
  entries_.push_back(Entry{pos, static_cast<int>(entries_.size()), error, std::move(text)});
  if (entries_.size() >= 4 * kMaxErrors) Prune();
}

// Cuts the entries to those that Text could still show. What is dropped sorts behind kMaxErrors
// kept errors, and later reports can only push it further back, so the final text is the same as
// without the cut.
void Diagnostics::Prune() {
  std::stable_sort(entries_.begin(), entries_.end(), InReportOrder<Entry, Entry>);
  int errors = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].error && ++errors > kMaxErrors) {
      entries_.resize(i);
      dropped_errors_ = true;
      break;
    }
  }
  // New entries take the current entry count as their order. Without renumbering, a kept entry
  // could hold a higher number than a later one and sort behind it at the same position.
  for (size_t i = 0; i < entries_.size(); ++i) entries_[i].order = static_cast<int>(i);
}

std::string Diagnostics::Text() const {
  std::vector<const Entry*> sorted;
  for (const Entry& entry : entries_) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return InReportOrder(*a, *b); });
  std::string text;
  int errors = 0;
  for (const Entry* entry : sorted) {
    if (entry->error && ++errors > kMaxErrors) break;
    text += entry->text;
  }
  // After a cut no more than kMaxErrors errors may be left to count here, so the flag remembers
  // that there were others.
  if (dropped_errors_ || errors > kMaxErrors) text += files_[0].name + ": too many errors\n";
  return text;
}

std::vector<Token> Tokenize(int file, Diagnostics* diag) {
  std::vector<Token> tokens;
  Lexer lexer(&tokens, diag, file);
  const std::vector<std::string_view> lines = SplitLines(diag->Source(file));
  // Text in another character set would give an error at every character
  // outside ASCII: one error at the first says what is wrong instead.
  bool utf8 = true;
  for (size_t i = 0; i < lines.size() && utf8; ++i) {
    int column = 1;
    char32_t c = 0;
    for (size_t at = 0; at < lines[i].size(); ++column) {
      const size_t length = DecodeOne(lines[i], at, &c);
      // A genuine U+FFFD in the source is three bytes long; only a bad byte has length 1 and a
      // value of 80h or more.
      if (length == 1 && static_cast<uint8_t>(lines[i][at]) >= 0x80) {
        diag->Error(Pos{static_cast<int>(i) + 1, column, file},
                    "the source is not UTF-8 (for a file saved in code page 437 give --input-charset=cp437)");
        utf8 = false;
        break;
      }
      at += length;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u32string chars = DecodeUtf8(lines[i]);
    if (!utf8) std::replace(chars.begin(), chars.end(), U'\uFFFD', U'?');   // reported once above
    lexer.Line(static_cast<int>(i) + 1, chars);
  }
  const Pos end{static_cast<int>(lines.size()), 1, file};
  // This newline is written whatever the bracket depth, so a bracket still open at the end of the
  // file cannot leave the last statement without its newline.
  tokens.push_back(Token{Tok::kNewline, end, "", {}, 0});
  tokens.push_back(Token{Tok::kEnd, end, "", {}, 0});
  return tokens;
}

}  // namespace kelm::kelmc

namespace kelm::kelmc {
namespace {

constexpr int kMaxIncludeDepth = 16;

// The included file's path: as given when absolute, else beside the file
// that includes it. The name was read as code page 437 and goes back to UTF-8.
std::string IncludedPath(const std::string& including, const std::string& name) {
  std::string utf8;
  for (char c : name) AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(c)), &utf8);
  if (!utf8.empty() && utf8[0] == '/') return utf8;
  const size_t slash = including.rfind('/');
  return slash == std::string::npos ? utf8 : including.substr(0, slash + 1) + utf8;
}

// Joins the tokens of a file and of the files it includes into one stream, putting an included
// file's tokens in place of its include line. Each token keeps the file number in its position, so
// errors still point at the right source.
class IncludeExpander {
 public:
  IncludeExpander(Diagnostics* diag, const std::function<bool(const std::string&, std::string*)>& read)
      : diag_(diag), read_(read) {}

  void Expand(int file, int depth, std::vector<Token>* out) {
    seen_.push_back(diag_->FileName(file));
    const std::vector<Token> tokens = Tokenize(file, diag_);
    bool line_start = true;
    // Leaving out each file's kEnd lets the including file go on after an included one; the
    // newline before it is kept, so the two never share a line.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {   // the last token is kEnd
      const Token& t = tokens[i];
      // "include" counts only as the first token after a newline token, so inside an open bracket
      // it stays an ordinary name.
      if (line_start && t.kind == Tok::kName && Folded(t.text) == "include") {
        // The index returned is that of the line's newline, which the loop then steps over. The
        // include line thus leaves no tokens of its own, even when it was in error, and line_start
        // stays true for the next line.
        i = Include(tokens, i, file, depth, out);
        continue;
      }
      out->push_back(t);
      line_start = t.kind == Tok::kNewline;
    }
  }

 private:
  // Handles the include line at tokens[i]; returns the index of its newline.
  size_t Include(const std::vector<Token>& tokens, size_t i, int file, int depth, std::vector<Token>* out) {
    size_t end = i;
    while (tokens[end].kind != Tok::kNewline && tokens[end].kind != Tok::kEnd) ++end;
    const Token& name = tokens[i + 1];
    // The string must be the only token after "include": with the keyword at i, the newline has to
    // be at i + 2.
    if (name.kind != Tok::kString || end != i + 2) {
      diag_->Error(tokens[i].pos, "expected a file name in quotes after 'include'");
      return end;
    }
    const std::string path = IncludedPath(diag_->FileName(file), name.text);
    std::string text;
    if (!read_) {
      diag_->Error(name.pos, "files cannot be included here");
    } else if (depth + 1 > kMaxIncludeDepth) {
      // The main file has depth 0, so a chain of 16 included files below it is accepted and a 17th
      // is refused.
      diag_->Error(name.pos, "includes nested more than 16 deep");
    } else if (std::find(seen_.begin(), seen_.end(), path) != seen_.end()) {
      // Paths are never taken off the list, so a file is included at most once in the whole
      // compilation. This also stops a file that includes itself, directly or through others.
      diag_->Error(name.pos, "'" + path + "' is already included");
    } else if (!read_(path, &text)) {
      diag_->Error(name.pos, "cannot read '" + path + "'" + (text.empty() ? "" : ": " + text));
    } else {
      // A byte order mark would decode to U+FEFF, which Symbol reports as an unexpected character
      // on the first line.
      if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      Expand(diag_->AddFile(path, std::move(text)), depth + 1, out);
    }
    return end;
  }

  Diagnostics* diag_;
  const std::function<bool(const std::string&, std::string*)>& read_;
  std::vector<std::string> seen_;
};

}  // namespace

std::vector<Token> TokenizeWithIncludes(Diagnostics* diag,
                                        const std::function<bool(const std::string&, std::string*)>& read) {
  std::vector<Token> tokens;
  // File 0 is the source given to the constructor of Diagnostics, which must therefore be set up
  // before this call.
  IncludeExpander(diag, read).Expand(0, 0, &tokens);
  const Pos end = tokens.empty() ? Pos{1, 1, 0} : tokens.back().pos;
  tokens.push_back(Token{Tok::kNewline, end, "", {}, 0});
  // Expand dropped the kEnd of every file, so the joined stream gets its single one here.
  tokens.push_back(Token{Tok::kEnd, end, "", {}, 0});
  return tokens;
}

}  // namespace kelm::kelmc
