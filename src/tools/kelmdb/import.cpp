// kelmdb import: appends the rows of a CSV (or TSV) file to a data file, or
// creates the file first. Every row is converted and checked before the
// first record is written, so a row that cannot be stored leaves the file
// as it was; the indexes named are kept up to date by the engine's writes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "convert/convert.h"
#include "db/area_indexes.h"
#include "db/ndx.h"
#include "platform/platform.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

// Converts a delimited text file into fixed-width records in memory, then appends them through the
// database engine. RunImport drives the work: RowReader splits the text into rows, the header row
// maps columns to fields, and StoreValue puts each value at its field's offset in one growing byte
// buffer. With --create, ParseCreate works out those offsets first, so rows can be converted
// before the new file exists. UniqueKeysFree then tries the finished records against the open
// unique indexes, and the write loop comes last. Both use the engine's current work area and its
// single record buffer.
constexpr uint8_t kCp437Mark = 0x01;
// Reading stops once this many problems have been reported. The count is tested between rows, so
// one row with several bad columns can carry the total past ten.
constexpr int kErrorsShown = 10;

// Where each field lies in a record, copied from an open file or worked out by ParseCreate.
// StoreValue writes by these offsets, so they must agree with the engine's own.
struct Layout {
  std::vector<db::FieldDesc> fields;
  // Starts at 1 because byte 0 of a record holds the deletion mark, which gives the first field
  // offset 1.
  int record_length = 1;
};

using Row = std::vector<std::string>;

// Reads rows one at a time from CSV text (RFC 4180: quoted fields with
// doubled quotes, CRLF or LF line ends) or TSV text (tab-separated, with
// \t \n \r \\ escapes). Lines that hold nothing are passed over.
class RowReader {
 public:
  // Keeps a reference to the text, not a copy: the string must outlive the reader and stay
  // unchanged while rows are still being read.
  RowReader(const std::string& text, bool tsv) : text_(text), tsv_(tsv) {}
  // The next row into *row; false at the end, or with *error for a quote
  // left open.
  bool Next(Row* row, std::string* error) {
    // Scans on from at_, which rests just past the last line end between calls, and gathers
    // characters in field until a separator or line end closes it.
    row->clear();
    std::string field;
    bool any = false;   // the line holds something, even an empty quoted field
    const size_t n = text_.size();
    while (at_ < n) {
      char c = text_[at_];
      // A quote opens a quoted field only while nothing has been gathered; in ab"c it is an
      // ordinary character. Text after the closing quote joins the same field, so "ab"cd reads as
      // abcd.
      if (!tsv_ && c == '"' && field.empty()) {
        ++at_;
        for (;;) {
          if (at_ >= n) {
            *error = "row " + std::to_string(rows_ + 1) + ": a quoted field is not closed";
            return false;
          }
          if (text_[at_] == '"') {
            // The doubled quote has to be tested before the closing one: "a ""b""" yields a "b",
            // where the last of the three final quotes ends the field.
            if (at_ + 1 < n && text_[at_ + 1] == '"') {
              field.push_back('"');
              at_ += 2;
              continue;
            }
            ++at_;
            break;
          }
          field.push_back(text_[at_++]);
        }
        any = true;
      } else if (tsv_ && c == '\\' && at_ + 1 < n) {
        char e = text_[at_ + 1];
        field.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
        at_ += 2;
        any = true;
      } else if (c == (tsv_ ? '\t' : ',')) {
        // Setting any here makes a line that ends in a separator yield a last empty column: a,b,
        // gives three columns.
        row->push_back(field);
        field.clear();
        any = true;
        ++at_;
      } else if (c == '\r' || c == '\n') {
        at_ += (c == '\r' && at_ + 1 < n && text_[at_ + 1] == '\n') ? 2 : 1;
        // On an empty line any is false and field is empty, so the scan runs on into the next line
        // and rows_ is not raised. A line holding just "" does count, as a row with one empty
        // column.
        if (any || !field.empty()) {
          row->push_back(field);
          ++rows_;
          return true;
        }
      } else {
        field.push_back(c);
        ++at_;
      }
    }
    // The last line may lack a line end. With nothing left the row stays empty and the result is
    // false with *error untouched, which is how the caller tells the end from an open quote.
    if (any || !field.empty()) row->push_back(field);
    rows_ += row->empty() ? 0 : 1;
    return !row->empty();
  }

 private:
  const std::string& text_;
  bool tsv_;
  size_t at_ = 0;
  size_t rows_ = 0;   // rows read, the header included
};

// Fields from "NAME:C:20,AMOUNT:N:12:2,BORN:D,ACTIVE:L"; false with *error.
bool ParseCreate(const std::string& list, std::vector<db::FieldSpec>* specs, Layout* layout, std::string* error) {
  // Takes the list apart at commas and each item at colons, checks it, and adds it to specs, which
  // the engine creates the file from, and to layout, which the rows are converted by. The two must
  // describe the same fields in the same order.
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::vector<std::string> parts;
    std::stringstream pieces(item);
    for (std::string part; std::getline(pieces, part, ':');) parts.push_back(part);
    if (parts.size() < 2 || parts.size() > 4) {
      *error = "field '" + item + "' is not NAME:TYPE[:WIDTH[:DECIMALS]]";
      return false;
    }
    std::string name = Upper(parts[0]);
    bool name_ok = !name.empty() && name.size() <= 10 && name[0] >= 'A' && name[0] <= 'Z';
    for (char c : name) name_ok = name_ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!name_ok) {
      *error = "field name '" + parts[0] + "' is not 1-10 letters, digits and _ beginning with a letter";
      return false;
    }
    std::string type = Upper(parts[1]);
    // Reads an optional numeric part: the fallback if the part is absent, -1 if it is not wholly a
    // number or lies outside 0 to 32767, the range an int16_t can hold.
    auto number = [&](size_t at, int fallback) {
      if (parts.size() <= at) return fallback;
      char* end = nullptr;
      long value = std::strtol(parts[at].c_str(), &end, 10);
      return (*end == 0 && !parts[at].empty() && value >= 0 && value < 32768) ? int(value) : -1;
    };
    int width = number(2, -1), decimals = number(3, 0);
    bool ok = type.size() == 1 && decimals >= 0;
    // A type that is not exactly one letter, or bad decimals, is turned into '?', so type[0] is
    // read only when it exists and the default case refuses the rest.
    switch (ok ? type[0] : '?') {
      case 'C': ok = width >= 1 && width <= 32000 && parts.size() <= 3; break;
      case 'N':
      // Decimals need room for the point and one digit before it: N:4:2 passes since 2 <= 4 - 2,
      // while N:3:2 is refused.
      case 'F': ok = width >= 1 && width <= 19 && (decimals == 0 || decimals <= width - 2); break;
      case 'D': width = width < 0 ? 8 : width; ok = width == 8 && parts.size() <= 3; break;
      case 'L': width = width < 0 ? 1 : width; ok = width == 1 && parts.size() <= 3; break;
      default: ok = false;
    }
    if (!ok) {
      *error = "field '" + item + "': types are C:WIDTH, N:WIDTH[:DECIMALS] (width 1-19), F, D and L";
      return false;
    }
    for (const db::FieldDesc& field : layout->fields) {
      if (name == field.name) {
        *error = "field " + name + " is named twice";
        return false;
      }
    }
    // Zeroing the struct matters for the name: memcpy copies no terminator, and the duplicate
    // check above compares field.name as a C string.
    db::FieldSpec spec = {};
    std::memcpy(spec.name, name.c_str(), name.size());
    spec.type = type[0];
    spec.width = int16_t(width);
    spec.decimals = int16_t(decimals);
    specs->push_back(spec);
    db::FieldDesc field = {};
    std::memcpy(field.name, name.c_str(), name.size());
    field.type = type[0];
    field.width = int16_t(width);
    field.decimals = int16_t(decimals);
    // The field begins where the record ended so far. NAME:C:20,AMOUNT:N:12:2,BORN:D,ACTIVE:L
    // gives offsets 1, 21, 33 and 41 and a record length of 42.
    field.offset = int16_t(layout->record_length);
    layout->fields.push_back(field);
    layout->record_length += width;
    // Tested after every field, so the next field's offset still fits in int16_t.
    if (layout->record_length >= 32768) {
      *error = "the records would be longer than 32767 bytes";
      return false;
    }
  }
  if (layout->fields.empty()) {
    *error = "--create needs at least one field";
    return false;
  }
  return true;
}

// True for [-]digits[.digits] (digits on at least one side); *decimals the
// digits after the point.
bool IsPlainNumber(const std::string& text, int* decimals) {
  // A leading plus sign is accepted too; exponents, inner spaces and a second point are not.
  // "-3.50" gives 2 decimals, "12." gives 0, and "." fails for want of a digit.
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0, digits = 0;
  *decimals = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++*decimals;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// Stores one value into its field of record; empty *problem when it fits.
void StoreValue(const db::FieldDesc& field, const std::string& value, bool utf8, uint8_t* record,
                std::string* problem) {
  uint8_t* p = record + field.offset;
  const size_t width = size_t(field.width);
  // The field is blanked first, so a shorter value is padded with spaces and an empty one leaves
  // the field blank, whatever its type.
  std::memset(p, ' ', width);
  std::string text = value;
  // Outer spaces are dropped for numbers, dates and logicals, but are part of the value in text
  // fields.
  if (field.type != 'C' && field.type != 'M') {
    size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  if (text.empty()) return;
  switch (field.type) {
    case 'N':
    case 'F': {
      int decimals = 0;
      if (!IsPlainNumber(text, &decimals)) {
        *problem = "'" + text + "' is not a number";
        return;
      }
      // The sign goes before the width is compared, because the text may be stored just as it
      // stands.
      if (text[0] == '+') text.erase(0, 1);
      // A number with the field's decimals goes in as written; others as the
      // engine formats them.
      if (decimals != field.decimals || text.size() > width) {
        // Reached when the decimals differ or the text is too long: for a field N:12:2, "12.50" is
        // kept as typed but "12.5" is formatted anew. The padding is then stripped so that the
        // width check below sees the digits alone.
        const char* formatted = convert::FormatNumber(std::strtod(text.c_str(), nullptr), field.width, field.decimals);
        text = formatted;
        size_t first = text.find_first_not_of(' ');
        text = first == std::string::npos ? "" : text.substr(first);
      }
      // Text beginning with an asterisk is taken as the formatter's sign that the number does not
      // fit the field.
      if (text.empty() || text[0] == '*' || text.size() > width) {
        *problem = "'" + value + "' does not fit in " + std::to_string(field.width) + " characters";
        return;
      }
      // Numbers are right-aligned: "12.50" in a field of 12 goes in after 7 spaces.
      std::memcpy(p + width - text.size(), text.data(), text.size());
      return;
    }
    case 'D': {
      std::string digits = text;
      // Dashes are removed from 2024-02-29 to give the stored form 20240229, which is also
      // accepted as input.
      if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-') {
        digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
      }
      double day = 0;
      bool all_digits = digits.size() == 8 && digits.find_first_not_of("0123456789") == std::string::npos;
      // Eight digits alone are not enough: the conversion to a day number is run for its status,
      // to refuse dates that do not exist, and the day itself is dropped.
      if (!all_digits || convert::DateTextToJulian(digits.c_str(), &day) != 0) {
        *problem = "'" + text + "' is not a date (YYYY-MM-DD)";
        return;
      }
      std::memcpy(p, digits.data(), 8);
      return;
    }
    case 'L': {
      std::string word = Upper(text);
      if (word == "TRUE" || word == "T" || word == "Y" || word == "YES" || word == "1") {
        p[0] = 'T';
      } else if (word == "FALSE" || word == "F" || word == "N" || word == "NO" || word == "0") {
        p[0] = 'F';
      } else {
        *problem = "'" + text + "' is not true or false";
      }
      return;
    }
    default: {
      std::string bytes;
      // Text arriving as UTF-8 becomes one code page 437 byte per character; with --encoding=cp437
      // the bytes are taken as they are.
      if (utf8) {
        for (size_t at = 0; at < text.size();) {
          int32_t code = NextUtf8(text, &at);
          int byte = code < 0 ? -1 : Cp437Byte(uint32_t(code));
          if (code < 0) {
            *problem = "the text is not UTF-8";
            return;
          }
          if (byte < 0) {
            char name[16];
            std::snprintf(name, sizeof(name), "U+%04X", unsigned(code));
            *problem = std::string("character ") + name + " has no form in code page 437";
            return;
          }
          bytes.push_back(char(byte));
        }
      } else {
        bytes = text;
      }
      // The width is compared after conversion, so it counts stored bytes: 20 letters é take 40
      // bytes in UTF-8 but fit a field of 20.
      if (bytes.size() > width) {
        *problem = "text of " + std::to_string(bytes.size()) + " characters is longer than the field (" +
                   std::to_string(field.width) + ")";
        return;
      }
      std::memcpy(p, bytes.data(), bytes.size());
    }
  }
}

// Before anything is written: a unique index named must not refuse any row,
// for a key it holds already or for a key two rows share. False after a
// message naming the row.
// hosts: the host path of each index by its completed DOS name.
bool UniqueKeysFree(const std::string& source, const std::vector<uint8_t>& records, size_t length,
                    const std::map<std::string, std::string>& hosts) {
  // Builds every row's key in each unique index while the file is still unchanged. The indexes
  // must already be open on the current work area, because the walk follows that area's own chain.
  db::WorkArea* area = db::CurrentWorkArea();
  // No row has been written yet, so each is tested under the number one past the last record,
  // which belongs to no existing record.
  const int32_t next = db::AreaRecCount(*area) + 1;
  std::vector<std::set<std::string>> seen;
  for (int16_t n = area->first_index; db::Ndx(n) != nullptr; n = db::Ndx(n)->links.down) {
    if (!db::NdxIsUnique(*db::Ndx(n))) continue;
    std::set<std::string> keys;
    // Keys are compared as raw bytes of a fixed length, 8 for a numeric key, since such bytes may
    // include zeros that would cut a C string short.
    const size_t key_length = db::NdxIsNumeric(*db::Ndx(n)) ? 8 : size_t(db::NdxKeyLength(*db::Ndx(n)));
    for (size_t r = 0; r * length < records.size(); ++r) {
      // The row goes into the area's record buffer before its key is evaluated, as the key
      // expression works on the current record.
      std::memcpy(area->record, records.data() + r * length, length);
      const uint8_t* key = db::NdxEvalKey(n);
      if (key == nullptr) return false;
      // insert reports false in second if an earlier row gave the same key; the engine is then not
      // asked at all.
      bool shared = !keys.insert(std::string(reinterpret_cast<const char*>(key), key_length)).second;
      SetEngineQuiet(true);   // the engine's message would name the index by its drive
      int16_t unique = shared ? 0 : db::CheckUniqueKeys(*area, next);
      SetEngineQuiet(false);
      if (shared || unique != 0) {
        // Row 1 is the header and r counts from 0, hence r + 2. at() throws for a name it lacks,
        // so RunImport must enter each index it opens in hosts.
        FileError(source, "row " + std::to_string(r + 2) + ": " + (shared ? "its key is another row's in " : "its key is in ") +
                              convert::EscapeControlBytes(hosts.at(db::Ndx(n)->file_name).data(),
                                                          hosts.at(db::Ndx(n)->file_name).size()) +
                              ", a unique index; nothing imported");
        return false;
      }
    }
  }
  // Clears the last trial row out of the shared buffer.
  db::BlankRecord(*area);
  return true;
}

}  // namespace

int RunImport(int argc, char** argv) {
  static const option kOptions[] = {{"create", required_argument, nullptr, 'c'},
                                    {"index", required_argument, nullptr, 'i'},
                                    {"format", required_argument, nullptr, 'f'},
                                    {"encoding", required_argument, nullptr, 'e'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  OptionParser parser(argc, argv, "hq", kOptions);
  std::string create, format;
  std::vector<std::string> indexes;
  bool utf8 = true, quiet = false;
  for (int c; (c = parser.Next()) != -1;) {
    std::string value = optarg == nullptr ? "" : optarg;
    switch (c) {
      case '?': return kExitUsage;
      case 'h':
        std::printf("usage: kelmdb import FILE.CSV FILE.DBF [--create=NAME:C:20,AMOUNT:N:12:2,...]\n"
                    "       [--index=X.NDX]... [--format=csv|tsv] [--encoding=utf-8|cp437]\n");
        return kExitOk;
      case 'c': create = value; break;
      case 'i': indexes.push_back(value); break;
      case 'f':
        if (value != "csv" && value != "tsv") return UsageError("unknown format '" + value + "'");
        format = value;
        break;
      case 'e':
        if (value == "utf-8" || value == "utf8") utf8 = true;
        else if (value == "cp437") utf8 = false;
        else return UsageError("unknown encoding '" + value + "'");
        break;
      case 'q': quiet = true; break;
      default: break;
    }
  }
  if (parser.positional.size() != 2) return UsageError("import needs a CSV file and a data file");
  const std::string source = parser.positional[0], data = WithExtension(parser.positional[1], ".DBF");
  for (std::string& index : indexes) index = WithExtension(index, ".NDX");
  if (format.empty()) {
    // Without --format the extension decides, in either case of letters; whatever is not .TSV is
    // read as CSV.
    format = source.size() > 4 && Upper(source.substr(source.size() - 4)) == ".TSV" ? "tsv" : "csv";
  }
  if (!CheckRegularFile(source)) return kExitFaults;
  struct stat info;
  bool exists = stat(data.c_str(), &info) == 0;
  // Both file checks come before the engine starts, so --create cannot replace an existing file
  // and a plain import cannot bring a new one into being.
  if (!create.empty() && exists) return FileError(data, "exists already; --create makes a new file");
  if (create.empty() && !CheckRegularFile(data)) return kExitFaults;
  for (const std::string& index : indexes) {
    if (!CheckRegularFile(index)) return kExitFaults;
  }
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return FileError(source, std::strerror(errno));
  // Left in place, the mark would become part of the first column's name, which would then match
  // no field.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);   // a byte-order mark
  RowReader reader(text, format == "tsv");
  Row header;
  std::string error;
  if (!reader.Next(&header, &error)) return FileError(source, error.empty() ? "no header row" : error);

  // The data file is entry 0 and the indexes follow; dos is used with the same positions further
  // down.
  std::vector<std::string> files = {data};
  files.insert(files.end(), indexes.begin(), indexes.end());
  std::vector<std::string> dos;
  if (!StartEngine(files, &dos)) return kExitUsage;
  SetCurrentFile(data);
  std::vector<db::FieldSpec> specs;
  Layout layout;
  if (!create.empty()) {
    // Only the layout is worked out here. The file is created after all rows have been converted,
    // so a bad row leaves no new file behind.
    if (!ParseCreate(create, &specs, &layout, &error)) return UsageError(error);
  } else {
    if (db::DbfOpen(dos[0].c_str()) < 0) return kExitFaults;
    db::WorkArea* area = db::CurrentWorkArea();
    layout.fields.assign(area->fields, area->fields + area->field_count);
    layout.record_length = area->record_length;
  }

  // Columns to fields by name; a column "_deleted" carries the deletion mark.
  std::vector<int> target(header.size(), -1);
  int deleted_column = -1;
  for (size_t c = 0; c < header.size(); ++c) {
    std::string name = Upper(header[c]);
    if (name == "_DELETED") {
      deleted_column = int(c);
      // The column's target stays -1, so it takes no part in the test for fields named twice.
      continue;
    }
    for (size_t f = 0; f < layout.fields.size(); ++f) {
      if (name == layout.fields[f].name) target[c] = int(f);
    }
    std::string shown = convert::EscapeControlBytes(header[c].data(), header[c].size());
    if (target[c] < 0) {
      return FileError(source, "row 1, column " + std::to_string(c + 1) + ": no field '" + shown + "' in " + data);
    }
    // Each field may be fed by one column at most. A field without any column is allowed and stays
    // blank in every record.
    for (size_t before = 0; before < c; ++before) {
      if (target[before] == target[c]) {
        return FileError(source, "row 1, column " + std::to_string(c + 1) + ": field '" + shown + "' named twice");
      }
    }
  }

  const size_t length = size_t(layout.record_length);
  std::vector<uint8_t> records;
  int errors = 0;
  Row row;
  for (size_t r = 2; errors < kErrorsShown && reader.Next(&row, &error); ++r) {
    // Each record starts as spaces, which also means not deleted. The pointer is taken after the
    // resize because growing the vector can move its storage. A faulty row keeps its slot, which
    // does no harm as any error ends the run before writing.
    records.resize(records.size() + length, ' ');
    uint8_t* record = records.data() + records.size() - length;
    if (row.size() != header.size()) {
      FileError(source, "row " + std::to_string(r) + ": " + std::to_string(row.size()) + " columns, the header has " +
                            std::to_string(header.size()));
      ++errors;
      continue;
    }
    for (size_t c = 0; c < row.size(); ++c) {
      std::string problem;
      if (int(c) == deleted_column) {
        std::string word = Upper(row[c]);
        if (word == "TRUE" || word == "T" || word == "*") {
          record[0] = '*';
        } else if (!word.empty() && word != "FALSE" && word != "F") {
          problem = "'" + row[c] + "' is not true or false";
        }
      } else {
        StoreValue(layout.fields[size_t(target[c])], row[c], utf8, record, &problem);
      }
      if (!problem.empty()) {
        std::string column = convert::EscapeControlBytes(header[c].data(), header[c].size());
        FileError(source, "row " + std::to_string(r) + ", column " + std::to_string(c + 1) + " (" + column +
                              "): " + convert::EscapeControlBytes(problem.data(), problem.size()));
        ++errors;
      }
    }
  }
  // Next also returns false for an unclosed quote, so the reason the loop ended has to be looked
  // at here.
  if (!error.empty()) {
    FileError(source, error);
    ++errors;
  }
  if (errors > 0) {
    std::fprintf(stderr, "kelmdb: %s: nothing imported\n", Shown(data.data(), data.size()).c_str());
    return kExitFaults;
  }
  // The reader is finished with the text, so its memory can go before the engine's work begins;
  // records now holds all that is needed.
  text.clear();
  text.shrink_to_fit();

  if (!create.empty()) {
    if (db::DbfCreate(dos[0].c_str(), uint16_t(specs.size()), specs.data(), true) != 0) return kExitFaults;
    // The engine names a new file in capitals; it gets the name asked for.
    char completed[db::kCompletedNameSize];
    db::CompleteFileName(completed, dos[0].c_str(), ".DBF");
    std::string made;
    // The completed DOS name is mapped back to the host path the engine used. The rename is done
    // before DbfOpen, so the file is opened under its final name.
    if (platform::MapDosPath(completed, &made) == platform::kDosOk && made != data &&
        std::rename(made.c_str(), data.c_str()) != 0) {
      return FileError(data, std::strerror(errno));
    }
    if (db::DbfOpen(dos[0].c_str()) < 0) return kExitFaults;
    db::WorkArea* area = db::CurrentWorkArea();
    uint8_t mark = kCp437Mark;
    uint32_t done = 0;
    // Byte 29 of the header is the code-page mark that kelmdb info reports; the text fields were
    // converted to code page 437 above.
    platform::DosWriteAt(area->handle, 29, &mark, 1, &done);
    for (uint16_t f = 0; f < area->field_count; ++f) {
      // The rows are already laid out by ParseCreate's offsets. If the engine placed a field
      // elsewhere, the bytes would land in the wrong fields, so the import stops before the first
      // append.
      if (area->fields[f].width != layout.fields[f].width || area->fields[f].offset != layout.fields[f].offset) {
        return FileError(data, "the fields were created differently from --create");
      }
    }
  }
  std::map<std::string, std::string> index_hosts;
  for (size_t i = 1; i < files.size(); ++i) {
    SetCurrentFile(files[i]);
    int16_t n = db::NdxOpen(dos[i].c_str());
    if (n < 0) return kExitFaults;
    // Keyed by the engine's own name for the index, so UniqueKeysFree can report the path the user
    // gave.
    index_hosts[db::Ndx(n)->file_name] = files[i];
  }
  SetCurrentFile(data);
  db::WorkArea* area = db::CurrentWorkArea();
  if (!UniqueKeysFree(source, records, length, index_hosts)) {
    (void)db::DbfCloseAll();   // the faults found are the outcome
    return kExitFaults;
  }
  // Indexes beside the file that were not named fall behind: say so.
  for (const std::string& beside : IndexesBeside(data, false)) {
    bool named = false;
    for (size_t i = 1; i < files.size(); ++i) {
      named = named || Upper(NameOf(files[i])) == Upper(NameOf(beside));
    }
    if (!named && FolderOf(beside) == FolderOf(data)) {
      // Only a warning: the returned exit code is dropped and the import goes on.
      FileError(beside, "not named with --index, so not kept up to date; rebuild it with kelmdb reindex");
    }
  }
  // Zero for a file with just a header row; the loop is then skipped and the run still succeeds.
  const int32_t count = int32_t(records.size() / length);
  Progress progress("import", count, quiet);
  for (int32_t r = 0; r < count; ++r) {
    std::memcpy(area->record, records.data() + size_t(r) * length, length);
    int16_t written = db::DbfWrite(0);
    if (written != 0) {
      // The r rows before this one are already in the file and stay there: a failure at r = 3
      // reports row 5 and 3 records appended.
      std::fprintf(stderr, "kelmdb: %s: stopped at row %d; %d records were appended\n",
                   Shown(data.data(), data.size()).c_str(), int(r + 2), int(r));
      (void)db::DbfCloseAll();   // the failed append is the outcome
      return kExitFaults;
    }
    progress.Update(r + 1);
  }
  progress.Finish();
  std::printf("%s: %d records appended\n", Shown(data.data(), data.size()).c_str(), int(count));
  // A failed close makes the whole run a failure, even though the count has been printed.
  return db::DbfCloseAll() == 0 ? kExitOk : kExitFaults;
}

}  // namespace kelm::kelmdb
