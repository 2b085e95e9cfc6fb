// kelmdb codepage: shows or sets the code-page mark, header byte 29, which
// tells other readers how the file's text is encoded. The run-time itself
// writes 0 there (no mark) when it creates a file and never changes it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

constexpr uint32_t kMarkOffset = 29;

struct CodePageMark {
  uint8_t mark;
  const char* name;
};

// The first entry of a code page is the mark written for it; the others are
// marks that readers also take for it.
constexpr CodePageMark kMarks[] = {
    {0x01, "437"},  {0x02, "850"},  {0x03, "1252"}, {0x04, "10000"}, {0x64, "852"},
    {0x65, "866"},  {0x66, "865"},  {0x67, "861"},  {0x6A, "737"},   {0x6B, "857"},
    {0x6C, "863"},  {0x7B, "932"},  {0x7A, "936"},  {0x79, "949"},   {0x78, "950"},
    {0x7C, "874"},  {0x7D, "1255"}, {0x7E, "1256"}, {0xC8, "1250"},  {0xC9, "1251"},
    {0xCB, "1253"}, {0xCA, "1254"}, {0xCC, "1257"}, {0x57, "1252"},  {0x58, "1252"},
    {0x59, "1252"}, {0x08, "865"},  {0x09, "437"},  {0x0A, "850"},   {0x0B, "437"},
    {0x0D, "437"},  {0x0E, "850"},  {0x0F, "437"},  {0x10, "850"},   {0x11, "437"},
    {0x12, "850"},  {0x14, "850"},  {0x15, "437"},  {0x16, "850"},   {0x17, "865"},
    {0x18, "437"},  {0x19, "437"},  {0x1A, "850"},  {0x1B, "437"},   {0x1C, "863"},
    {0x1D, "850"},  {0x1F, "852"},  {0x22, "852"},  {0x23, "852"},   {0x24, "860"},
    {0x25, "850"},  {0x26, "866"},  {0x37, "850"},  {0x40, "852"},   {0x4D, "936"},
    {0x4E, "949"},  {0x4F, "950"},  {0x50, "874"},  {0x13, "932"},
};

// The mark for a code page named by number, or a mark given as 0xNN; -1.
int MarkFor(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    long value = std::strtol(text.c_str() + 2, &end, 16);
    return *end == 0 && value >= 0 && value <= 255 ? int(value) : -1;
  }
  for (const CodePageMark& entry : kMarks) {
    if (text == entry.name) return entry.mark;
  }
  return -1;
}

void PrintMark(const std::string& file, uint8_t mark) {
  const char* name = CodePageName(mark);
  std::printf("%s: code page mark 0x%02X (%s)\n", Shown(file.data(), file.size()).c_str(), mark,
              mark == 0 ? "none" : name == nullptr ? "unknown" : name);
}

}  // namespace

const char* CodePageName(uint8_t mark) {
  for (const CodePageMark& entry : kMarks) {
    if (entry.mark == mark) return entry.name;
  }
  return nullptr;
}

int RunCodepage(int argc, char** argv) {
  static const option kOptions[] = {
      {"quiet", no_argument, nullptr, 'q'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  OptionParser parser(argc, argv, "hq", kOptions);
  for (int c; (c = parser.Next()) != -1;) {
    if (c == '?') return kExitUsage;
    if (c == 'h') {
      std::printf("usage: kelmdb codepage FILE.DBF [437|850|1252|...|0xNN]\n");
      return kExitOk;
    }
  }
  const std::vector<std::string>& args = parser.positional;
  if (args.empty() || args.size() > 2) return UsageError("codepage needs a data file and at most one code page");
  int mark = args.size() == 2 ? MarkFor(args[1]) : -1;
  if (args.size() == 2 && mark < 0) return UsageError("unknown code page '" + args[1] + "'");
  const std::string file = WithExtension(args[0], ".DBF");
  if (!CheckRegularFile(file)) return kExitFaults;
  std::vector<std::string> dos;
  if (!StartEngine({file}, &dos)) return kExitUsage;
  SetCurrentFile(file);
  // Opened as it is: only the mark may change.
  if (db::DbfOpenAsIs(dos[0].c_str()) < 0) return kExitFaults;
  db::WorkArea* area = db::CurrentWorkArea();
  uint8_t stored = 0;
  if (db::DbfReadAt(*area, kMarkOffset, &stored, 1) != 1) return FileError(file, "header cannot be read");
  if (mark >= 0 && mark != stored) {
    // Header bytes change under the append lock, as the count does.
    uint8_t byte = uint8_t(mark);
    uint32_t done = 0;
    bool written = db::DbfLock(0, true) == 0 &&
                   platform::DosWriteAt(area->handle, kMarkOffset, &byte, 1, &done) == platform::kDosOk &&
                   done == 1;
    (void)db::DbfUnlock(0);   // shows 720 if it fails; the write decides
    if (!written) return FileError(file, "header cannot be written");
    stored = byte;
  }
  PrintMark(file, stored);
  return db::DbfClose() == 0 ? kExitOk : kExitFaults;
}

}  // namespace kelm::kelmdb
