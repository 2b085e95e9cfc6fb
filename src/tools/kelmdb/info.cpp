// kelmdb info: what a data file's header says, its fields, how many records
// are marked deleted, its code-page mark and the indexes made for it.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "db/ndx.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

// Gathers the facts about one data file and prints them as a JSON object or as aligned text.
// RunInfo opens the file, reads its first 32 header bytes directly, and has ScanRecords pass the
// records to CountDeleted in blocks. It then opens each index found beside the file just long
// enough to copy its details into an IndexFacts, and only after that builds the output in one
// string. Text stored in code page 437 goes through Utf8 for the JSON form.
struct IndexFacts {
  std::string file;
  std::string expression;   // UTF-8
  char key_type = 0;
  int key_length = 0;
  bool unique = false;
  // Stays false when the index cannot be opened; the expression, key type and length then keep
  // their defaults and are not printed.
  bool usable = false;
};

bool CountDeleted(int32_t, const uint8_t* records, int32_t count, void* context) {
  // The length comes from the current work area, so the scanned file must be the current one.
  // Records lie back to back in the block, each starting with its mark byte: with a length of 42,
  // record 2 is judged by byte 84.
  const uint32_t length = db::CurrentWorkArea()->record_length;
  int32_t& deleted = *static_cast<int32_t*>(context);
  // Whatever is not a space counts as deleted, not just an asterisk. The total adds up across
  // blocks through context, which must point to an int32_t.
  for (int32_t i = 0; i < count; ++i) deleted += records[size_t(i) * length] != ' ' ? 1 : 0;
  return true;
}

// Takes a length because the bytes need not end in a zero: a field's type is a single char, and
// names are measured with strnlen.
std::string Utf8(const char* bytes, size_t length) {
  std::string out;
  AppendCp437AsUtf8(reinterpret_cast<const uint8_t*>(bytes), length, &out);
  return out;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  static const option kOptions[] = {{"json", no_argument, nullptr, 'j'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  OptionParser parser(argc, argv, "hq", kOptions);
  bool json = false, quiet = false;
  for (int c; (c = parser.Next()) != -1;) {
    if (c == '?') return kExitUsage;
    if (c == 'h') {
      std::printf("usage: kelmdb info FILE.DBF [--json]\n");
      return kExitOk;
    }
    if (c == 'j') json = true;
    if (c == 'q') quiet = true;
  }
  if (parser.positional.size() != 1) return UsageError("info needs one data file");
  const std::string file = WithExtension(parser.positional[0], ".DBF");
  if (!CheckRegularFile(file)) return kExitFaults;
  std::vector<std::string> dos;
  if (!StartEngine({file}, &dos)) return kExitUsage;
  SetCurrentFile(file);
  if (db::DbfOpenAsIs(dos[0].c_str()) < 0) return kExitFaults;
  db::WorkArea* area = db::CurrentWorkArea();
  uint8_t header[32] = {};
  // A short read is an error, as the date, version and code-page mark below are all taken from
  // these 32 bytes.
  if (db::DbfReadAt(*area, 0, header, 32) != 32) return FileError(file, "header cannot be read");
  const int32_t records = db::AreaRecCount(*area);
  int32_t deleted = 0;
  Progress progress("info", records, quiet);
  if (!ScanRecords(file, records, &progress, CountDeleted, &deleted)) return kExitFaults;
  progress.Finish();

  std::vector<IndexFacts> indexes;
  // The first three characters of the DOS path, the drive and its root, are put before each
  // index's bare name to address it on the data file's drive.
  std::string drive = dos[0].substr(0, 3);
  for (const std::string& path : IndexesBeside(file, true)) {
    IndexFacts facts;
    facts.file = path;
    SetCurrentFile(path);
    int16_t n = db::NdxOpen((drive + NameOf(path)).c_str());
    // An index that fails to open does not end the command; it is still added to the list, marked
    // as not usable. The details are copied out before NdxClose because index refers to the
    // engine's own entry.
    if (n >= 0) {
      const db::NdxFile& index = *db::Ndx(n);
      const char* expression = db::NdxExpression(index);
      facts.expression = Utf8(expression, strnlen(expression, db::kHdrExpressionSize));
      facts.key_type = index.key_type;
      facts.key_length = db::NdxKeyLength(index);
      facts.unique = db::NdxIsUnique(index);
      facts.usable = true;
      (void)db::NdxClose(n);   // only opened to look: nothing was changed
    }
    indexes.push_back(facts);
  }
  // Further engine calls, such as the final close, concern the data file again and not the last
  // index.
  SetCurrentFile(file);

  char date[16];
  // The year is stored as an offset from 1900, so a byte of 124 prints as 2024. Month and day are
  // shown as stored, without a check.
  std::snprintf(date, sizeof(date), "%04d-%02d-%02d", 1900 + header[1], header[2], header[3]);
  const char* code_page = CodePageName(header[29]);
  std::string out;
  char line[256];
  if (json) {
    out = "{\"file\":";
    AppendJsonString(file, &out);
    std::snprintf(line, sizeof(line),
                  ",\"version\":%u,\"last_update\":\"%s\",\"records\":%d,\"header_records\":%d,"
                  "\"header_length\":%d,\"record_length\":%d,\"deleted\":%d,\"code_page_mark\":%u,"
                  "\"code_page\":",
                  header[0], date, int(records), int(db::HeaderCount(*area)), int(db::HeaderLength(*area)),
                  int(area->record_length), int(deleted), header[29]);
    out += line;
    // JSON gives null both for no mark and for an unknown one; code_page_mark still carries the
    // number that tells them apart. The text form prints "none" or "unknown".
    if (code_page == nullptr || header[29] == 0) {
      out += "null";
    } else {
      AppendJsonString(code_page, &out);
    }
    out += ",\"fields\":[";
    for (uint16_t i = 0; i < area->field_count; ++i) {
      const db::FieldDesc& field = area->fields[i];
      out += i == 0 ? "{\"name\":" : ",{\"name\":";
      // At most 10 characters are read, so a name that fills its space without a terminator is
      // still cut correctly. Names and types go through Utf8 first because the header holds code
      // page 437 bytes.
      AppendJsonString(Utf8(field.name, strnlen(field.name, 10)), &out);
      out += ",\"type\":";
      AppendJsonString(Utf8(&field.type, 1), &out);
      std::snprintf(line, sizeof(line), ",\"width\":%d,\"decimals\":%d}", field.width, field.decimals);
      out += line;
    }
    out += "],\"indexes\":[";
    for (size_t i = 0; i < indexes.size(); ++i) {
      const IndexFacts& index = indexes[i];
      out += i == 0 ? "{\"file\":" : ",{\"file\":";
      AppendJsonString(index.file, &out);
      if (index.usable) {
        out += ",\"expression\":";
        AppendJsonString(index.expression, &out);
        std::snprintf(line, sizeof(line), ",\"key_type\":\"%c\",\"key_length\":%d,\"unique\":%s}",
                      index.key_type, index.key_length, index.unique ? "true" : "false");
        out += line;
      } else {
        out += ",\"usable\":false}";
      }
    }
    out += "]}\n";
  } else {
    auto add = [&](const char* label, const std::string& value) {
      std::snprintf(line, sizeof(line), "%-15s %s\n", label, value.c_str());
      out += line;
    };
    char text[64];
    add("file", convert::EscapeControlBytes(file.data(), file.size()));
    std::snprintf(text, sizeof(text), "0x%02X%s", header[0], header[0] == 0x83 ? " (with memo fields)" : "");
    add("version", text);
    add("last update", date);
    // Two counts are shown because they come from different places: the engine's record count for
    // the file, which the scan also used, and the number stored in the header.
    std::snprintf(text, sizeof(text), "%d (header says %d)", int(records), int(db::HeaderCount(*area)));
    add("records", text);
    add("deleted", std::to_string(deleted));
    add("header length", std::to_string(db::HeaderLength(*area)));
    add("record length", std::to_string(area->record_length));
    std::snprintf(text, sizeof(text), "0x%02X (%s)", header[29],
                  header[29] == 0 ? "none" : code_page == nullptr ? "unknown" : code_page);
    add("code page mark", text);
    std::snprintf(line, sizeof(line), "fields          %d\n", int(area->field_count));
    out += line;
    for (uint16_t i = 0; i < area->field_count; ++i) {
      const db::FieldDesc& field = area->fields[i];
      std::snprintf(line, sizeof(line), "  %-10s %s %5d %3d\n", Shown(field.name, strnlen(field.name, 10)).c_str(),
                    Shown(&field.type, 1).c_str(), field.width, field.decimals);
      out += line;
    }
    std::snprintf(line, sizeof(line), "indexes         %d\n", int(indexes.size()));
    out += line;
    for (const IndexFacts& index : indexes) {
      std::string name = convert::EscapeControlBytes(index.file.data(), index.file.size());
      if (!index.usable) {
        out += "  " + name + "  (cannot be opened)\n";
        continue;
      }
      std::string expression = convert::EscapeControlBytes(index.expression.data(), index.expression.size());
      std::snprintf(line, sizeof(line), "  %s  %c %d%s  ", name.c_str(), index.key_type, index.key_length,
                    index.unique ? " unique" : "");
      // The expression is joined on as a string and so is not bound by the size of the line
      // buffer.
      out += line + expression + "\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  // The report has been printed by now, but a close that fails still gives a failing exit code.
  return db::DbfClose() == 0 ? kExitOk : kExitFaults;
}

}  // namespace kelm::kelmdb
