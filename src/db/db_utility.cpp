// Engine utilities: the error catalogue and report, allocation, opening
// files, completing file names and sorting fixed-size records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/ascii.h"
#include "db/db_internal.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

// A catalogue entry, found by code and not by position, so the table need not be in numeric order.
struct EngineError {
  uint16_t code;
  // The first character decides the punctuation DbError puts before this text, so changing its
  // case changes the whole message.
  const char* message;
};

// Searched in this order.
constexpr EngineError kEngineErrorTable[] = {
    {700, "creating file"},
    {701, "opening file"},
    {702, "reading from file"},
    {703, "writing to file"},
    {704, "closing file"},
    {705, "File is not a database:"},
    {706, "No open database"},
    {707, "Record length is too large"},
    {708, "changing database size"},
    {709, "building index file"},
    {710, "closing index file"},
    {711, "File is not an index file"},
    {712, "index file is missing a key"},
    {713, "index file record does not exist"},
    {714, "Key is not unique"},
    {715, "Key evaluates to logical result"},
    {716, "Key length or type has changed"},
    {717, "Key length over 100 characters"},
    {718, "Seek on database with no index file"},
    {719, "locking a file"},
    {720, "unlocking a file"},
    {721, "Database not located while evaluating expression"},
    {722, "executing null expression"},
    {724, "Expecting \",\" or \")\" while evaluating expression"},
    {725, "Expression is not complete"},
    {723, "Illegal date"},
    {726, "Overflow while evaluating expression"},
    {727, "Parameter or operator has the wrong type"},
    {728, ": '(' missing in expression"},
    {729, "Unrecognized function in expression"},
    {730, "Unrecognized operator in expression"},
    {731, "Unrecognized value in expression"},
    {732, "Unterminated string in expression"},
    {733, "Out of memory"},
    {734, "Memory allocation error"},
    {735, "Internal error"},
    {736, "Unknown field name :"},
};

constexpr size_t kMessageMax = 79;
// Sizes Sorter's exchange buffer, so SortRecords has to refuse any longer record.
constexpr uint16_t kSortRecordMax = 104;

// Appends " text" when the message stays within kMessageMax characters.
bool IsFileOperationError(uint16_t code) {
  // These codes get the host's path and reason added to their report; for the others DbError
  // leaves a recorded host failure out.
  return (code >= 700 && code <= 704) || (code >= 708 && code <= 710) || code == 719 || code == 720;
}

// Adds a blank and the text, or leaves the message untouched and returns false. The length
// excludes the NUL, for which callers keep one byte beyond kMessageMax: after "Error opening file"
// (18 characters) a text of 60 still fits, one of 61 does not.
bool AppendText(char* message, size_t* length, const char* text) {
  size_t add = std::strlen(text);
  if (*length + 1 + add > kMessageMax) return false;
  message[(*length)++] = ' ';
  std::memcpy(message + *length, text, add);
  *length += add;
  message[*length] = 0;
  return true;
}

// The host of a program that installed none.
void* PlainAllocate(uint32_t size) { return std::calloc(size, 1); }
void PlainRelease(void* block) { std::free(block); }
void PlainReport(uint16_t, const char* message, const char* host_detail) {
  if (host_detail != nullptr) {
    std::fprintf(stderr, "%s (%s)\n", message, host_detail);
  } else {
    std::fprintf(stderr, "%s\n", message);
  }
}
void PlainEnd(int status) { std::exit(status); }
constexpr EngineHost kPlainHost = {PlainAllocate, PlainRelease, PlainReport, PlainEnd};
const EngineHost* host = &kPlainHost;

}  // namespace

// Only the pointer is kept, so the installed host must outlive its use. Blocks are released
// through whichever host is current, so a switch while blocks are out hands them to the new one.
void SetEngineHost(const EngineHost* installed) { host = installed != nullptr ? installed : &kPlainHost; }

// Builds the message, hands it to the host and returns 1, except for codes 733 to 735, which do
// not return. An unlisted code gives just "Error" and the texts.
int16_t DbError(uint16_t code, std::initializer_list<const char*> texts) {
  LastDbError = code;
  char message[kMessageMax + 1] = "Error";
  size_t length = 5;
  for (const EngineError& entry : kEngineErrorTable) {
    if (entry.code != code) continue;
    char first = entry.message[0];
    // Lowercase text continues the sentence, other text follows a colon: 701 gives "Error opening
    // file", 706 gives "Error: No open database".
    if (!(first >= 'a' && first <= 'z')) message[length++] = ':';
    message[length] = 0;
    AppendText(message, &length, entry.message);
    break;
  }
  // The first null or overlong text ends the list, so later texts are dropped even if they would
  // fit.
  for (const char* text : texts) {
    if (text == nullptr || !AppendText(message, &length, text)) break;
  }
  // A failed file operation also names the host file and the host's reason,
  // in the log and (headless) on standard error: the message itself keeps
  // the DOS name only.
  std::string detail;
  // The detail must be built before the failure is cleared below, since this is a reference and
  // not a copy.
  const platform::HostFailure& failure = platform::LastHostFailure();
  if (IsFileOperationError(code) && failure.error != 0)
    detail = failure.path + ": " + std::strerror(failure.error);
  platform::ClearHostFailure();   // a later error without a host failure names none
  ++CallsOutOfOperation;   // the message may wait for a key
  host->report_error(code, message, detail.empty() ? nullptr : detail.c_str());
  --CallsOutOfOperation;
  if (code >= 733 && code <= 735) {
    host->end_program(1);
    std::exit(1);   // the callers of these codes do not go on
  }
  return 1;
}

// Leaves failure to the caller: a null result is returned without a report.
void* DbTryAlloc(uint32_t size) { return host->allocate(size); }

// Does not return null, because error 733 ends the program; callers use the block unchecked.
void* DbAlloc(uint32_t size) {
  // An allocator may answer a zero size with null, which would pass for lack of memory. A data
  // file without fields asks for zero bytes in ReadDescriptors.
  void* block = host->allocate(size == 0 ? 1 : size);
  if (block == nullptr) DbError(733);
  return block;
}

void DbFree(void* block) {
  if (block != nullptr) host->release(block);
}

// Returns a handle the caller must close, or -1 with nothing left open.
platform::DosHandle DbOpenFile(const char* name, int mode) {
  platform::DosHandle handle = -1;
  // Forgets earlier failures, so that an error reported here cannot name an unrelated file.
  platform::ClearHostFailure();
  platform::DosError error;
  // A name of exactly kFileNameSize characters is refused too, as its NUL would not fit in a
  // buffer of that size.
  if (std::strlen(name) >= size_t(kFileNameSize)) {
    DbError(mode == kOpenExisting ? 701 : 700, {name});
    return -1;
  }
  if (mode == kCreateNew) {
    // An open that succeeds proves the file exists, so it is closed again and creation is refused.
    if (platform::DosOpen(name, platform::DosAccess::kReadWrite, &handle) == platform::kDosOk) {
      platform::DosClose(handle);
      DbError(700, {name});
      return -1;
    }
    error = platform::DosCreateNew(name, &handle);
  } else if (mode == kReplace) {
    // The result is ignored because there may be no file to delete; the create that follows
    // decides.
    platform::DosDelete(name);
    error = platform::DosCreate(name, &handle);
  } else {
    error = platform::DosOpen(name, platform::DosAccess::kReadWrite, &handle);
    // A write-protected file is still opened, for reading only, so a valid handle does not promise
    // that writes will work.
    if (error == platform::kDosAccessDenied) error = platform::DosOpen(name, platform::DosAccess::kRead, &handle);
  }
  if (error != platform::kDosOk) {
    DbError(mode == kOpenExisting ? 701 : 700, {name});
    return -1;
  }
  if (JoinSharedFile(handle, name) != 0) {
    platform::DosClose(handle);
    return -1;
  }
  return handle;
}

// Trims trailing blanks, converts to upper case and adds the extension only if the last path
// component has no dot: "data" with ".DBF" becomes "DATA.DBF", while "data." stays "DATA.".
void CompleteFileName(char* out, const char* name, const char* extension) {
  size_t length = strnlen(name, 64);
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) --length;
  for (size_t i = 0; i < length; ++i) out[i] = convert::UpperAscii(name[i]);
  out[length] = 0;
  for (size_t i = length; i > 0; --i) {
    char c = out[i - 1];
    // A dot in a folder name does not count: "a.b\c" becomes "A.B\C.DBF".
    if (c == '\\' || c == '/') break;
    if (c == '.') return;
  }
  if (extension[0] != '.') out[length++] = '.';
  for (const char* e = extension; *e != 0 && length < size_t(kCompletedNameSize - 1); ++e) {
    out[length++] = convert::UpperAscii(*e);
  }
  out[length] = 0;
}

bool IsFileNameChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '\\' || c == '_';
}

namespace {

// A quicksort in place over fixed-size records; equal records may change their relative order.
struct Sorter {
  uint8_t* base;
  uint16_t size;
  RecordCompare compare;
  uint8_t swap[kSortRecordMax];

  uint8_t* At(uint32_t i) const { return base + i * size; }
  int Compare(uint32_t x, uint32_t y) const { return compare(At(x), At(y)); }
  void Exchange(uint32_t x, uint32_t y) {
    if (x == y) return;
    std::memcpy(swap, At(x), size);
    std::memcpy(At(x), At(y), size);
    std::memcpy(At(y), swap, size);
  }

  // Sorts records first..first+n-1. The smaller part is sorted by recursion
  // and the larger by looping, so the depth stays logarithmic whatever the
  // keys; the parts are disjoint, so the order of the work changes nothing.
  void Sort(uint32_t first, uint32_t n) {
    while (n >= 2) {
      uint32_t lo = first, mid = first + n / 2, hi = first + n - 1;
      if (n == 2) {
        if (Compare(lo, hi) > 0) Exchange(lo, hi);
        return;
      }
      // These exchanges leave the median of the three at lo, as the pivot, with the smallest at
      // mid and the largest at hi. Keys 3, 4, 5 become 4, 3, 5, so for n of 3 one more exchange
      // finishes the sort.
      if (Compare(mid, hi) > 0) Exchange(mid, hi);
      if (Compare(mid, lo) > 0) {
        Exchange(mid, lo);
      } else if (Compare(lo, hi) > 0) {
        Exchange(lo, hi);
      }
      if (n == 3) {
        Exchange(lo, mid);
        return;
      }
      uint32_t i = first + 1, j = hi;
      while (i < j) {
        // Records before i sort below the pivot, and those after j do not. Equal keys stop i but
        // not j, so they gather on the right.
        if (Compare(i, first) < 0) {
          ++i;
          continue;
        }
        for (;;) {
          if (Compare(first, j) > 0) {
            Exchange(i, j);
            --j;
            ++i;
            break;
          }
          --j;
          if (!(i < j)) break;
        }
      }
      // The loop can stop on a record not yet compared. If it is below the pivot, the two trade
      // places and the pivot starts the right part.
      if (Compare(i, first) < 0) Exchange(i, first);
      // Here i lies between first + 1 and the last record, so neither part is empty and every pass
      // shrinks n.
      uint32_t before = i - first;
      uint32_t after = n - before;
      if (before < after) {
        Sort(first, before);
        first = i;
        n = after;
      } else {
        Sort(i, after);
        n = before;
      }
    }
  }
};

}  // namespace

void SortRecords(void* base, uint16_t count, uint16_t size, RecordCompare compare) {
  // An unsupported size leaves the records as they were, without an error.
  if (size == 0 || size > kSortRecordMax) return;
  Sorter sorter{static_cast<uint8_t*>(base), size, compare, {}};
  sorter.Sort(0, count);
}

}  // namespace kelm::db
