// What every kelmdb subcommand shares: option parsing, drives for the files
// named, the engine's messages, locks with a word while waiting, indexes
// beside a data file, code page 437 text and the progress line.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"
#include "db/ndx.h"
#include "platform/console_internal.h"
#include "platform/platform.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

// Put before engine messages once SetCurrentFile has named a file; while it is empty they carry
// only the program's name.
std::string current_file;
// Mutes engine errors and device faults, which both pass through ShowEngineMessage. Lock notices
// and FileError do not look at it.
bool engine_quiet = false;

void ShowEngineMessage(const char* text) {
  if (engine_quiet) return;
  std::string shown = convert::EscapeControlBytes(text, std::strlen(text));
  if (current_file.empty()) {
    std::fprintf(stderr, "kelmdb: %s\n", shown.c_str());
  } else {
    std::fprintf(stderr, "kelmdb: %s: %s\n", current_file.c_str(), shown.c_str());
  }
}

// A lock wait is named on a terminal once it has lasted about a second, as
// kelm names it on its status line; nothing ends it but the wait limit.
void ShowLockWait(const char* text) {
  if (!StderrIsTerminal()) return;
  std::string shown = convert::EscapeControlBytes(text, std::strlen(text));
  // The text follows "kelmdb: " on the line, so its first letter is made small; an empty text has
  // none to change.
  if (!shown.empty()) shown[0] = convert::LowerAscii(shown[0]);
  std::fprintf(stderr, "kelmdb: %s\n", shown.c_str());
}
// The notice is a printed line of its own, so there is nothing to take back when the wait ends.
void HideLockWait() {}
bool LockWaitEscaped() { return false; }
// A folder whose files cannot be locked: said whatever standard error is.
void WarnUnshared(const char* text) {
  std::fprintf(stderr, "kelmdb: %s\n", convert::EscapeControlBytes(text, std::strlen(text)).c_str());
}
// The engine is given the address of this table, and of kEngineHost below, so both live as long as
// the program. Their entries are matched by position.
constexpr db::LockWaitHooks kLockWaitHooks = {ShowLockWait, HideLockWait, LockWaitEscaped, WarnUnshared};

// The engine's host: the C heap, its errors on standard error, exit.
void* Allocate(uint32_t size) { return std::calloc(size, 1); }
void Release(void* block) { std::free(block); }
void ReportEngineError(uint16_t, const char* message, const char*) { ShowEngineMessage(message); }
void EndProgram(int status) { std::exit(status); }
constexpr db::EngineHost kEngineHost = {Allocate, Release, ReportEngineError, EndProgram};

// A device fault under a file: DOS's text, as the engine's own errors are said.
void ShowCriticalError(uint16_t code, bool) {
  // A code without a text is passed over in silence.
  if (const char* text = platform::CriticalErrorText(code)) ShowEngineMessage(text);
}

}  // namespace

std::string Upper(std::string text) {
  for (char& c : text) c = convert::UpperAscii(c);
  return text;
}

// The colon put before the short options makes getopt tell a missing value from an unknown option.
// argv and the option table are kept as pointers and must outlive the parser.
OptionParser::OptionParser(int argc, char** argv, const char* short_options, const option* long_options)
    : argc_(argc), argv_(argv), short_options_(std::string(":") + short_options), long_options_(long_options) {
  // getopt keeps its position in globals, so a new parser starts the scan again at the first
  // argument, and two parsers cannot be used in turns.
  optind = 1;
  opterr = 0;
}

// The positional arguments are filled in only when this returns -1, so a caller must run its loop
// to the end before reading them, and must not call again, which would add them twice. Errors are
// printed here and both kinds come back as '?'.
int OptionParser::Next() {
  int c = getopt_long(argc_, argv_, short_options_.c_str(), long_options_, nullptr);
  if (c == -1) {
    for (int i = optind; i < argc_; ++i) positional.emplace_back(argv_[i]);
  } else if (c == '?' || c == ':') {
    // The option as typed, without a value: a long one is the argument
    // getopt stopped at, a short one its letter.
    const char* last = argv_[optind - 1];
    std::string typed = std::strncmp(last, "--", 2) == 0 ? std::string(last) : std::string("-") + char(optopt);
    typed = typed.substr(0, typed.find('='));
    // "--quiet=1" has been cut to "--quiet"; finding that in the table shows that the value was
    // wrong, not the name.
    bool known = false;   // a known long option refused because it was given a value
    for (const option* o = long_options_; o->name != nullptr; ++o) known = known || typed == std::string("--") + o->name;
    UsageError(c == ':'  ? "option '" + typed + "' needs a value"
               : known ? "option '" + typed + "' takes no value"
                       : "unknown option '" + typed + "'");
    return '?';
  }
  return c;
}

int UsageError(const std::string& text) {
  std::fprintf(stderr, "kelmdb: %s\nTry 'kelmdb --help'.\n", text.c_str());
  return kExitUsage;
}

// "a/b.dbf" gives "a", "/b.dbf" gives "/", and a bare name gives ".", so the result is never
// empty.
std::string FolderOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The added extension follows the case of the name: "CUSTOMER" gets ".DBF", while one small
// letter, as in "Customer", is enough for ".dbf". A name with a dot anywhere is left alone, and so
// is a path that ends in a slash.
std::string WithExtension(const std::string& host_path, const char* extension) {
  std::string name = NameOf(host_path);
  if (name.empty() || name.find('.') != std::string::npos) return host_path;
  bool lower = name.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
  std::string added = extension;
  for (char& c : added) c = lower ? convert::LowerAscii(c) : c;
  return host_path + added;
}

std::string NameOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// Gives each folder a drive letter and each path a DOS name, in the order of host_paths. With no
// drives set beforehand, a/X.DBF, b/Y.DBF and a/Z.NDX become C:\X.DBF, D:\Y.DBF and C:\Z.NDX.
// After a false, dos_names may be partly filled.
bool StartEngine(const std::vector<std::string>& host_paths, std::vector<std::string>* dos_names) {
  platform::HostOptions options;
  dos_names->clear();
  for (const std::string& path : host_paths) {
    std::string folder = FolderOf(path), name = NameOf(path);
    if (name.empty()) {
      FileError(path, "not a file name");
      return false;
    }
    char letter = 0;
    // Folders are compared as text, so "a" and "./a" take two letters.
    for (const auto& [drive, root] : options.drives) {
      if (root == folder) letter = drive;
    }
    if (letter == 0) {
      // Letters run from C to Z, which is 24.
      if (options.drives.size() >= 24) {
        FileError(path, "too many folders at once");
        return false;
      }
      letter = char('C' + options.drives.size());
      options.drives.push_back({letter, folder});
    }
    std::string dos = std::string(1, letter) + ":\\" + name;
    if (dos.size() >= size_t(db::kFileNameSize) - 4) {
      FileError(path, "name too long for the engine");
      return false;
    }
    dos_names->push_back(dos);
  }
  options.operator_names = true;   // host paths of the operator, not an application's names
  std::string error;
  // The drives, the host table, the fault handler and the lock hooks are all in place before
  // DbEngineInit runs, so that it can already use them.
  if (!platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "kelmdb: %s\n", error.c_str());
    return false;
  }
  db::SetEngineHost(&kEngineHost);
  platform::SetCriticalErrorHandler(ShowCriticalError);
  db::SetLockWaitHooks(&kLockWaitHooks);
  (void)db::DbEngineInit(10, 10, 12, db::kExpressionBufferSize);   // refuses only a second start
  return true;
}

void SetCurrentFile(const std::string& host_path) { current_file = host_path; }
void SetEngineQuiet(bool quiet) { engine_quiet = quiet; }

// Returns the status for a subcommand to pass on; helpers that return bool ignore it.
int FileError(const std::string& host_path, const std::string& reason) {
  std::string shown = convert::EscapeControlBytes(host_path.data(), host_path.size());
  std::fprintf(stderr, "kelmdb: %s: %s\n", shown.c_str(), reason.c_str());
  return kExitFaults;
}

bool CheckRegularFile(const std::string& host_path) {
  struct stat info;
  if (stat(host_path.c_str(), &info) != 0) {
    // Saved at once, because the folder search below can change errno and the message must give
    // the first failure.
    int error = errno;
    // The engine finds names without regard to case, as DOS does.
    std::string upper = Upper(NameOf(host_path)), found;
    // Only a missing file starts the search; any other failure, such as a refused permission, is
    // reported directly.
    if (DIR* dir = error == ENOENT ? opendir(FolderOf(host_path).c_str()) : nullptr) {
      while (dirent* entry = readdir(dir)) {
        if (Upper(entry->d_name) == upper) found = entry->d_name;
      }
      closedir(dir);
    }
    std::string path = host_path.find('/') == std::string::npos ? found : FolderOf(host_path) + "/" + found;
    if (found.empty() || stat(path.c_str(), &info) != 0) {
      FileError(host_path, std::strerror(error));
      return false;
    }
  }
  if (!S_ISREG(info.st_mode)) {
    FileError(host_path, "not a regular file");
    return false;
  }
  return true;
}

// Needs the data file open in the current work area, since each index is tried against its fields;
// without one the list is empty. The paths returned are host paths.
std::vector<std::string> IndexesBeside(const std::string& data_host_path, bool stem_only) {
  std::string folder = FolderOf(data_host_path);
  std::string stem = Upper(NameOf(data_host_path));
  stem = stem.substr(0, stem.rfind('.'));
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name, upper = Upper(name);
      // Five characters ask for at least one before ".NDX".
      if (upper.size() < 5 || upper.compare(upper.size() - 4, 4, ".NDX") != 0) continue;
      // Only the beginning has to match: CUSTOMER.DBF takes in both CUSTOMER.NDX and
      // CUSTOMER2.NDX.
      if (stem_only && upper.compare(0, stem.size(), stem) != 0) continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives names in no set order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  // Each is tried through the drive of the data file's folder. One whose key
  // cannot be evaluated over this file's fields belongs to another file; one
  // that fails to open otherwise is kept, for the checker to report.
  std::vector<std::string> fitting;
  const db::WorkArea* work = db::CurrentWorkArea();
  if (work == nullptr) return fitting;
  std::string data_dos = work->file_name;
  // Keeps the part through the first backslash: "C:\" from "C:\CUSTOMER.DBF".
  std::string drive = data_dos.substr(0, data_dos.find('\\') + 1);
  for (const std::string& name : names) {
    std::string host = data_host_path.find('/') == std::string::npos ? name : folder + "/" + name;
    struct stat info;
    if (stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // An index the caller opened already stays open.
    char completed[db::kCompletedNameSize];
    db::CompleteFileName(completed, (drive + name).c_str(), ".NDX");
    // Asked before NdxOpen, because afterwards the index is open in either case.
    bool was_open = db::FindOpenNdx(completed) >= 0;
    // Indexes of other files are expected to fail here, so their errors are not shown.
    SetEngineQuiet(true);
    int16_t n = db::NdxOpen((drive + name).c_str());
    SetEngineQuiet(false);
    if (n >= 0) {
      if (!was_open) (void)db::NdxClose(n);   // only opened to look: nothing was changed
    } else if (db::LastDbError >= 721 || db::LastDbError == 716) {
      // Error 716 and those from 721 up drop the index; after any other failure it is still
      // listed.
      continue;
    }
    fitting.push_back(host);
  }
  return fitting;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool LockWholeFile() { return db::DbfLock(-1, true) == 0; }

// Each record is locked through one byte at kLockBase plus its number, not through its data: first
// 101 and count 50 cover kLockBase+101 to kLockBase+150. UnlockRecords must be given the same two
// numbers.
bool LockRecords(int32_t first, int32_t count) {
  db::WorkArea* area = db::CurrentWorkArea();
  if (area == nullptr) return false;
  const db::LockSubject subject = {area->file_name, 0, false};
  return db::LockRegion(area->handle, db::kLockBase + uint32_t(first), uint32_t(count), true, &subject) == 0;
}

void UnlockRecords(int32_t first, int32_t count) {
  db::WorkArea* area = db::CurrentWorkArea();
  // A failed unlock has shown 720; the records were read all the same.
  if (area != nullptr) (void)db::UnlockRegion(area->handle, db::kLockBase + uint32_t(first), uint32_t(count));
}

void AppendCp437AsUtf8(const uint8_t* bytes, size_t length, std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = bytes[i];
    if (c < 0x80) {
      out->push_back(char(c));
    } else {
      platform::AppendUtf8(platform::kCp437ToUnicode[c], out);
    }
  }
}

int Cp437Byte(uint32_t code_point) {
  if (code_point < 0x80) return int(code_point);
  // Every upper-half character of the code page lies below U+2600.
  static const std::array<uint8_t, 0x2600> table = [] {
    std::array<uint8_t, 0x2600> built{};
    for (int c = 0x80; c < 256; ++c) {
      uint32_t u = platform::kCp437ToUnicode[c];
      // Zero can mark "no such character" in the table, because only the bytes 0x80 to 0xFF are
      // stored. ASCII was answered before the lookup.
      if (u < built.size()) built[u] = uint8_t(c);
    }
    return built;
  }();
  return code_point < table.size() && table[code_point] != 0 ? table[code_point] : -1;
}

// Returns one code point, or -1 for a malformed sequence, and moves at least one byte on either
// way, so a loop over bad text ends. At the end of the text it returns 0 and still moves, so the
// caller must test the position itself.
int32_t NextUtf8(const std::string& text, size_t* at) {
  auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
  uint8_t lead = byte(*at);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  if (extra < 0) {
    ++*at;
    return -1;
  }
  // The shift leaves the lead byte's own bits: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  int32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t next = byte(*at + size_t(k));
    // A text cut short reads as 0 here and fails the same test. The byte that does not fit is not
    // consumed, so in E2 41 the "A" is read by the next call.
    if ((next & 0xC0) != 0x80) {
      *at += size_t(k);
      return -1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  *at += size_t(extra) + 1;
  static constexpr int32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as C0 80 for 0, values past the Unicode range, and surrogates.
  if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return -1;
  return code;
}

Progress::Progress(const char* what, int64_t total, bool quiet)
    : what_(what), total_(total), active_(!quiet && StderrIsTerminal()) {
  start_ = last_ = std::chrono::steady_clock::now();
}

// Clears the line also when a subcommand returns early.
Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done) {
  if (!active_) return;
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - start_).count();
  // Work done within a second shows nothing; after that the line is redrawn at most five times a
  // second.
  if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  double rate = double(done) / elapsed;
  char left[32] = "";
  if (total_ > 0 && rate > 0) {
    // With 5000 of 20000 records done in 2 s the rate is 2500/s, which leaves 6 s.
    std::snprintf(left, sizeof(left), ", %.0f s left", double(total_ - done) / rate);
  }
  std::fprintf(stderr, "\r%s: %lld of %lld records, %.0f/s%s\x1b[K", what_, static_cast<long long>(done),
               static_cast<long long>(total_), rate, left);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Finish() {
  if (shown_) std::fprintf(stderr, "\r\x1b[K");
  shown_ = false;
  active_ = false;
}

}  // namespace kelm::kelmdb

namespace kelm::kelmdb {

// Hands the records to the visitor in chunks, each locked only while it is read, so the visitor
// runs without a lock. The buffer is reused, so its pointer holds only during the call. A false
// from the visitor ends the scan with false; a file that turns out shorter than total still gives
// true.
bool ScanRecords(const std::string& host_path, int32_t total, Progress* progress, ChunkVisitor visit,
                 void* context) {
  db::WorkArea* area = db::CurrentWorkArea();
  if (area == nullptr) return false;
  const uint32_t length = area->record_length;
  // About 1 MiB a chunk: 10485 records of 100 bytes, and at least one however long a record is.
  // The record length must not be 0.
  const int32_t per_chunk = int32_t(std::max<uint32_t>(1, (1u << 20) / length));
  std::vector<uint8_t> chunk(size_t(per_chunk) * length);
  for (int32_t first = 1; first <= total;) {
    int32_t count = std::min(per_chunk, total - first + 1);
    if (!LockRecords(first, count)) return false;
    uint32_t offset = uint32_t(db::HeaderLength(*area)) + uint32_t(first - 1) * length;
    int32_t read = db::DbfReadAt(*area, offset, chunk.data(), uint32_t(count) * length);
    // Unlocked before the result is looked at, so a failed read does not leave the lock behind.
    UnlockRecords(first, count);
    if (read < 0) {
      FileError(host_path, "cannot be read");
      return false;
    }
    // The division drops a record that was read only in part.
    int32_t whole = int32_t(uint32_t(read) / length);
    if (whole > 0 && !visit(first, chunk.data(), whole, context)) return false;
    if (whole < count) break;   // cut by another program meanwhile
    first += count;
    // first already points at the next chunk, so first - 1 is the number of records done.
    if (progress != nullptr) progress->Update(first - 1);
  }
  return true;
}

}  // namespace kelm::kelmdb

namespace kelm::kelmdb {

std::string Shown(const char* bytes, size_t length) {
  std::string utf8;
  AppendCp437AsUtf8(reinterpret_cast<const uint8_t*>(bytes), length, &utf8);
  return convert::EscapeControlBytes(utf8.data(), utf8.size());
}

// Bytes from 0x80 up are copied as they are, so the text must already be UTF-8.
void AppendJsonString(const std::string& text, std::string* out) {
  out->push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control bytes
    // below.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      *out += escape;
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

}  // namespace kelm::kelmdb
