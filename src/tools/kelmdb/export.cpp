// kelmdb export: records as CSV (RFC 4180, with a header row), TSV or JSON
// lines. In natural order the records are read in chunks of about a
// megabyte, each under the lock of the records it holds; in index order the
// engine walks the index and reads each record under its own lock.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "db/ndx.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

// Collects the options in an Exporter, picks the columns from the open data file, and sends each
// record through one writer that filters on the deletion mark, formats the fields and appends them
// to a buffer. The records reach that writer either in chunks from ScanRecords or one by one as
// the engine steps along the index. The buffer is written out when it passes its limit and once
// more at the end. A failed write sets a flag that stops both loops, and the final exit code
// reflects it.
enum class Format { kCsv, kTsv, kJsonLines };
enum class Deleted { kSkip, kOnly, kInclude };

struct Column {
  std::string name;   // UTF-8
  char type;
  int offset;
  int width;
};

struct Exporter {
  Format format = Format::kCsv;
  Deleted deleted = Deleted::kSkip;
  bool utf8 = true;
  bool keep_blanks = false;
  bool to_terminal = false;   // control bytes of values escaped
  std::vector<Column> columns;
  std::string out;            // written out whenever it passes a megabyte
  FILE* file = nullptr;
  // Set by a failed write and not cleared again, so later successful writes cannot hide a gap in
  // the output.
  bool failed = false;
  int64_t rows = 0;
  // The UTF-8 form of each code page 437 byte.
  char utf8_form[256][4];
  // The forms above have no terminating zero, so this length is needed to use them. Both tables
  // must be filled before the first record is written.
  uint8_t utf8_length[256];

  // Hands the buffer to stdio only; RunExport's closing fflush or fclose pushes it to the file.
  // The buffer is emptied even after a failure.
  void Flush() {
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size()) failed = true;
    out.clear();
  }
};

// A value's text as it goes out: code page 437 bytes, converted when asked.
void AppendText(Exporter& ex, const uint8_t* bytes, size_t length, std::string* to) {
  if (!ex.utf8) {
    to->append(reinterpret_cast<const char*>(bytes), length);
    return;
  }
  for (size_t i = 0; i < length; ++i) to->append(ex.utf8_form[bytes[i]], ex.utf8_length[bytes[i]]);
}

// True for a field of no length as well.
bool IsBlank(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != ' ') return false;
  }
  return true;
}

// A JSON number as written: -?digits(.digits)? with no leading zero before
// another digit.
bool IsJsonNumber(const uint8_t* p, size_t n) {
  // "-0.5" and "120" pass; "007", ".5", "1." and "+3" do not, and ColumnValue then returns them as
  // text, so JSON gets a quoted string.
  size_t i = 0;
  if (i < n && p[i] == '-') ++i;
  size_t digits = i;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  if (i == digits || (p[digits] == '0' && i - digits > 1)) return false;
  if (i < n && p[i] == '.') {
    size_t point = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == point) return false;
  }
  return i == n;
}

// Decides how JSON writes a value: text is quoted, the others are bare. CSV and TSV ignore it and
// write only the text, so a null becomes an empty field.
enum class Kind { kText, kNumber, kBool, kNull };

// The value of a column in a record: its kind and its text (UTF-8 or the
// file's bytes) in *value.
Kind ColumnValue(Exporter& ex, const Column& column, const uint8_t* record, std::string* value) {
  const uint8_t* p = record + column.offset;
  size_t n = size_t(column.width);
  // WriteRecord reuses one string for all columns. The null returns below rely on it being empty
  // here.
  value->clear();
  switch (column.type) {
    case 'N':
    case 'F': {
      while (n > 0 && p[0] == ' ') ++p, --n;
      while (n > 0 && p[n - 1] == ' ') --n;
      if (n == 0) return Kind::kNull;
      value->assign(reinterpret_cast<const char*>(p), n);
      // Digits are copied as stored, without conversion to a floating-point number, so no
      // precision is lost.
      return IsJsonNumber(p, n) ? Kind::kNumber : Kind::kText;
    }
    case 'D':
      if (IsBlank(p, n)) return Kind::kNull;
      if (n == 8) {
        bool digits = true;
        for (size_t i = 0; i < 8; ++i) digits = digits && p[i] >= '0' && p[i] <= '9';
        if (digits) {
          const char* d = reinterpret_cast<const char*>(p);
          // "19991231" becomes "1999-12-31". The test above looks only for eight digits, not for a
          // real calendar date.
          value->append(d, 4).append(1, '-').append(d + 4, 2).append(1, '-').append(d + 6, 2);
          return Kind::kText;
        }
      }
      break;   // not a date: as written
    case 'L':
      // A blank or '?' is a logical field not yet filled in, so it becomes null rather than false.
      if (n == 0 || p[0] == ' ' || p[0] == '?') return Kind::kNull;
      *value = (p[0] == 'Y' || p[0] == 'y' || p[0] == 'T' || p[0] == 't' || p[0] == '1') ? "true" : "false";
      return Kind::kBool;
    default:
      break;
  }
  // Only the padding at the end is dropped; leading spaces are part of the value. "AB   " goes out
  // as "AB" unless --keep-blanks is given.
  if (!ex.keep_blanks) {
    while (n > 0 && p[n - 1] == ' ') --n;
  }
  AppendText(ex, p, n, value);
  if (ex.to_terminal) *value = convert::EscapeControlBytes(value->data(), value->size());
  return Kind::kText;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
void AppendCsvField(const std::string& value, std::string* out) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    *out += value;
    return;
  }
  out->push_back('"');
  for (char c : value) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// TSV has no quoting, so tabs and line breaks become backslash escapes. The backslash itself is
// doubled, so that a stored \t in two characters can be told from a real tab.
void AppendTsvField(const std::string& value, std::string* out) {
  for (char c : value) {
    switch (c) {
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\\': *out += "\\\\"; break;
      default: out->push_back(c);
    }
  }
}

// The columns and the closing _deleted must come in the same order as in WriteRecord. JSON lines
// have no header because each line carries its names.
void WriteHeader(Exporter& ex) {
  if (ex.format == Format::kJsonLines) return;
  bool first = true;
  auto add = [&](const std::string& name) {
    if (!first) ex.out.push_back(ex.format == Format::kCsv ? ',' : '\t');
    first = false;
    if (ex.format == Format::kCsv) {
      AppendCsvField(name, &ex.out);
    } else {
      AppendTsvField(name, &ex.out);
    }
  };
  for (const Column& column : ex.columns) add(column.name);
  if (ex.deleted == Deleted::kInclude) add("_deleted");
  ex.out += ex.format == Format::kCsv ? "\r\n" : "\n";
}

void WriteRecord(Exporter& ex, const uint8_t* record) {
  // The first byte of a record is its deletion mark; anything but a space counts as deleted.
  bool is_deleted = record[0] != ' ';
  if ((ex.deleted == Deleted::kSkip && is_deleted) || (ex.deleted == Deleted::kOnly && !is_deleted)) return;
  ++ex.rows;
  std::string value;
  if (ex.format == Format::kJsonLines) {
    ex.out.push_back('{');
    bool first = true;
    for (const Column& column : ex.columns) {
      if (!first) ex.out.push_back(',');
      first = false;
      AppendJsonString(column.name, &ex.out);
      ex.out.push_back(':');
      switch (ColumnValue(ex, column, record, &value)) {
        case Kind::kNull: ex.out += "null"; break;
        case Kind::kNumber:
        case Kind::kBool: ex.out += value; break;
        case Kind::kText: AppendJsonString(value, &ex.out); break;
      }
    }
    if (ex.deleted == Deleted::kInclude) ex.out += is_deleted ? ",\"_deleted\":true" : ",\"_deleted\":false";
    ex.out += "}\n";
  } else {
    const char separator = ex.format == Format::kCsv ? ',' : '\t';
    bool first = true;
    for (const Column& column : ex.columns) {
      if (!first) ex.out.push_back(separator);
      first = false;
      ColumnValue(ex, column, record, &value);
      if (ex.format == Format::kCsv) {
        AppendCsvField(value, &ex.out);
      } else {
        AppendTsvField(value, &ex.out);
      }
    }
    if (ex.deleted == Deleted::kInclude) {
      ex.out.push_back(separator);
      ex.out += is_deleted ? "true" : "false";
    }
    ex.out += ex.format == Format::kCsv ? "\r\n" : "\n";
  }
  // Tested after a whole record, so the buffer may run past a megabyte by up to one formatted
  // record.
  if (ex.out.size() >= (1u << 20)) ex.Flush();
}

// The visitor given to ScanRecords. Returning false after a failed write ends the scan instead of
// reading the rest of the file for nothing.
bool WriteChunk(int32_t, const uint8_t* records, int32_t count, void* context) {
  Exporter& ex = *static_cast<Exporter*>(context);
  const size_t length = db::CurrentWorkArea()->record_length;
  for (int32_t i = 0; i < count; ++i) WriteRecord(ex, records + size_t(i) * length);
  return !ex.failed;
}

// The columns named in a list "A,B" (all fields when empty); false after a
// message for a name the file lacks.
bool ChooseColumns(const std::string& list, Exporter* ex) {
  // Needs the data file open as the current work area. Columns come out in the order of the list,
  // and a name given twice yields two columns.
  db::WorkArea* area = db::CurrentWorkArea();
  auto add = [&](int index) {
    const db::FieldDesc& field = area->fields[index];
    Column column;
    // A name may fill all 10 bytes without a terminating zero, so the length is bounded here.
    AppendCp437AsUtf8(reinterpret_cast<const uint8_t*>(field.name), strnlen(field.name, 10), &column.name);
    column.type = field.type;
    column.offset = field.offset;
    column.width = field.width;
    ex->columns.push_back(column);
  };
  if (list.empty()) {
    for (int i = 0; i < area->field_count; ++i) add(i);
    return true;
  }
  size_t start = 0;
  // The test is <= so that a trailing comma is seen: for "A," the last round starts at the end of
  // the list, finds an empty name and refuses it.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    db::FieldRef field = name.empty() || name.size() > 10 ? db::kNoField : db::DbfFieldFind(name.c_str());
    if (field == db::kNoField) {
      UsageError("no field '" + name + "' in the data file");
      return false;
    }
    // The low 16 bits of a field reference hold the field's index in the work area.
    add(field & 0xFFFF);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

int RunExport(int argc, char** argv) {
  static const option kOptions[] = {{"format", required_argument, nullptr, 'f'},
                                    {"encoding", required_argument, nullptr, 'e'},
                                    {"deleted", required_argument, nullptr, 'd'},
                                    {"fields", required_argument, nullptr, 'F'},
                                    {"index", required_argument, nullptr, 'i'},
                                    {"keep-blanks", no_argument, nullptr, 'k'},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  OptionParser parser(argc, argv, "ho:q", kOptions);
  Exporter ex;
  std::string fields, index, output;
  bool quiet = false;
  for (int c; (c = parser.Next()) != -1;) {
    // optarg is null for options without a value, and a std::string must not be built from a null
    // pointer.
    std::string value = optarg == nullptr ? "" : optarg;
    switch (c) {
      case '?': return kExitUsage;
      case 'h':
        std::printf("usage: kelmdb export FILE.DBF [--format=csv|tsv|jsonl] [--encoding=utf-8|cp437]\n"
                    "       [--deleted=skip|only|include] [--fields=A,B] [--index=X.NDX] [--keep-blanks]\n"
                    "       [-o FILE]\n");
        return kExitOk;
      case 'f':
        if (value == "csv") ex.format = Format::kCsv;
        else if (value == "tsv") ex.format = Format::kTsv;
        else if (value == "jsonl") ex.format = Format::kJsonLines;
        else return UsageError("unknown format '" + value + "'");
        break;
      case 'e':
        if (value == "utf-8" || value == "utf8") ex.utf8 = true;
        else if (value == "cp437") ex.utf8 = false;
        else return UsageError("unknown encoding '" + value + "'");
        break;
      case 'd':
        if (value == "skip") ex.deleted = Deleted::kSkip;
        else if (value == "only") ex.deleted = Deleted::kOnly;
        else if (value == "include") ex.deleted = Deleted::kInclude;
        else return UsageError("--deleted takes skip, only or include, not '" + value + "'");
        break;
      case 'F': fields = value; break;
      case 'i': index = value; break;
      case 'k': ex.keep_blanks = true; break;
      case 'o': output = value; break;
      case 'q': quiet = true; break;
      default: break;
    }
  }
  if (parser.positional.size() != 1) return UsageError("export needs one data file");
  // Checked after the loop so that --format and --encoding may come in either order.
  if (ex.format == Format::kJsonLines && !ex.utf8) return UsageError("JSON lines are always UTF-8");
  const std::string data = WithExtension(parser.positional[0], ".DBF");
  std::vector<std::string> files = {data};
  // The index is stored back with its extension, since later messages use it. Data file first and
  // index second gives dos[0] and dos[1] below.
  if (!index.empty()) files.push_back(index = WithExtension(index, ".NDX"));
  for (const std::string& file : files) {
    if (!CheckRegularFile(file)) return kExitFaults;
  }
  std::vector<std::string> dos;
  if (!StartEngine(files, &dos)) return kExitUsage;
  SetCurrentFile(data);
  if (db::DbfOpenAsIs(dos[0].c_str()) < 0) return kExitFaults;
  if (!ChooseColumns(fields, &ex)) return kExitUsage;
  if (!index.empty()) {
    // Messages raised while the index opens should name the index; afterwards the data file is
    // named again.
    SetCurrentFile(index);
    if (db::NdxOpen(dos[1].c_str()) < 0) return kExitFaults;
    SetCurrentFile(data);
  }
  for (int c = 0; c < 256; ++c) {
    std::string form;
    uint8_t byte = uint8_t(c);
    AppendCp437AsUtf8(&byte, 1, &form);
    std::memcpy(ex.utf8_form[c], form.data(), form.size());
    ex.utf8_length[c] = uint8_t(form.size());
  }
  if (output.empty()) {
    ex.file = stdout;
    ex.to_terminal = isatty(STDOUT_FILENO) == 1;
  } else {
    // Opening with "wb" empties an existing file, so it is done only once the data file, the
    // fields and the index have been accepted.
    ex.file = std::fopen(output.c_str(), "wb");
    if (ex.file == nullptr) return FileError(output, std::strerror(errno));
  }
  // The margin above a megabyte leaves room for the record that crosses the limit, so the buffer
  // seldom has to grow.
  ex.out.reserve((1u << 20) + 4096);
  WriteHeader(ex);

  db::WorkArea* area = db::CurrentWorkArea();
  const int32_t total = db::AreaRecCount(*area);
  Progress progress("export", total, quiet);
  bool read = true;
  if (index.empty()) {
    read = ScanRecords(data, total, &progress, WriteChunk, &ex);
  } else {
    int64_t walked = 0;
    int16_t step = db::DbfTop();
    // The walk ends when a step returns non-zero, when there is no current record, or when a write
    // has failed. Each DbfSkip brings the next record into area->record, so a record must be
    // written before the skip.
    while (step == 0 && db::DbfRecNo() > 0 && !ex.failed) {
      WriteRecord(ex, area->record);
      // Updates progress once every 4096 records.
      if ((++walked & 4095) == 0) progress.Update(walked);
      step = db::DbfSkip(1);
    }
    // Only -1 counts as a read failure; any other non-zero step is taken as the end of the index.
    read = step != -1;
  }
  // Clears the progress line first, so that an error message below does not land on it.
  progress.Finish();
  ex.Flush();
  // stdio may still hold data, so a full disk can show up only here; the result counts as much as
  // that of the earlier writes.
  bool closed = output.empty() ? std::fflush(stdout) == 0 : std::fclose(ex.file) == 0;
  if (ex.failed || !closed) {
    FileError(output.empty() ? "standard output" : output, std::strerror(errno));
    return kExitFaults;
  }
  // Comes after the write check because ScanRecords also returns false when the visitor stops it
  // for a failed write, which has then been reported already.
  if (!read) return kExitFaults;
  return db::DbfCloseAll() == 0 ? kExitOk : kExitFaults;
}

}  // namespace kelm::kelmdb
