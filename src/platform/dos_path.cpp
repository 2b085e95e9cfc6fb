// The drive table: DOS drive letters mapped to host directories, each with
// its own current directory, and the resolution of DOS names to host paths.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "convert/ascii.h"
#include "platform/dos_internal.h"
#include "platform/platform.h"

namespace kelm::platform {
namespace dos_internal {
namespace {

// Holds one process-wide table of drives and works out DOS names against it. ResolveDosPath splits
// a name, looks up each component beneath the drive's root descriptor and fills a ResolvedPath;
// OpenResolved and StatResolved later open that result afresh beneath the same descriptor. Most
// entry points call EnsureConfigured first, which maps C to the working directory if ConfigureDos
// has not run. Functions that take a ResolvedPath skip that call and use its drive number as an
// index unchecked, so the path must come from a resolution. No lock guards the table.
struct Drive {
  bool mapped = false;
  std::string root;                 // absolute host directory, no trailing "/"
  int root_fd = -1;                 // the root, O_PATH: every name is opened beneath it
  std::vector<std::string> cwd;     // host names below the root
};

struct DosState {
  // Set by ResetState, so it is true even after a ConfigureDos that failed, and EnsureConfigured
  // then maps nothing.
  bool configured = false;
  Drive drives[kDriveCount];
  int current = 2;                  // C
  DosSettings settings;
};

// Being local to the function, the state is built at the first call, so initializers of other
// files may use it too.
DosState& State() {
  static DosState state;
  return state;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A prefix is no match: for "DATA" against "DATA1" the loop stops at i = 4, where a has ended but
// b has 5 characters.
bool SameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != 0 && i < b.size(); ++i) {
    if (convert::UpperAscii(a[i]) != convert::UpperAscii(b[i])) return false;
  }
  return a[i] == 0 && i == b.size();
}

std::string JoinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    // The root "/" keeps its slash, so this test makes "/" and "a" into "/a" and not "//a".
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path.empty() ? std::string("/") : path;
}

// Host names joined below a drive's root: the first count of parts, "."
// for none.
std::string RelativeName(const std::vector<std::string>& parts, size_t count) {
  std::string relative;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += parts[i];
  }
  return relative.empty() ? std::string(".") : relative;
}

// The host name in the directory dir_fd (O_PATH, which it closes) that
// matches name ignoring case; an exact match wins, otherwise the first in
// byte order so that the choice is stable.
bool FindHostName(int dir_fd, const std::string& name, std::string* found) {
  struct stat st;
  // Not following links means that a dangling one still counts as found; where it leads matters
  // only when the name is opened.
  const bool exact = fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Only a search ignoring case reads the directory.
  const int readable = exact ? -1 : openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An O_PATH descriptor cannot be read with readdir, hence the second one on "."; dir_fd itself
  // is finished with on every way out from here.
  close(dir_fd);
  if (exact) {
    *found = name;
    return true;
  }
  DIR* d = readable >= 0 ? fdopendir(readable) : nullptr;
  if (d == nullptr) {
    // fdopendir owns the descriptor only when it succeeds; after that, closedir closes it.
    if (readable >= 0) close(readable);
    return false;
  }
  bool any = false;
  while (struct dirent* entry = readdir(d)) {
    if (!SameIgnoringCase(entry->d_name, name)) continue;
    // With both "Data" and "DATA" on the host, "data" gives "DATA" ('A' is 65, 'a' is 97), in
    // whatever order readdir lists them.
    if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) *found = entry->d_name;
    any = true;
  }
  closedir(d);
  return any;
}

// Opens a name below the drive's root: beneath it, or for the operator's
// names wherever the links lead.
int OpenBelowRoot(const Drive& drive, const std::string& relative, int flags, mode_t mode = 0) {
  if (State().settings.operator_names) return openat(drive.root_fd, relative.c_str(), flags | O_CLOEXEC, mode);
  return OpenBeneath(drive.root_fd, relative, flags, mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the host directory absolute and canonical; false if it is no directory.
bool CanonicalDirectory(const std::string& dir, std::string* out) {
  char buffer[PATH_MAX];
  if (realpath(dir.c_str(), buffer) == nullptr) return false;
  // realpath succeeds for plain files as well, so the kind is checked separately.
  if (!IsDirectory(buffer)) return false;
  *out = buffer;
  if (out->size() > 1 && out->back() == '/') out->pop_back();
  return true;
}

void ResetState(DosState* state) {
  for (Drive& drive : state->drives) {
    // Drive has no destructor: assigning over it without this close would leak the descriptor.
    if (drive.root_fd >= 0) close(drive.root_fd);
    drive = Drive{};
  }
  state->current = 2;
  state->settings = DosSettings{};
  state->configured = true;
}

// Maps the drive to the canonical directory root; false when it cannot be
// opened.
bool MapDrive(Drive* drive, const std::string& root) {
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // The new root is already open here, so a failure leaves the old mapping intact. Mapping a
  // letter again, as an option for C does, replaces the earlier root and its current directory.
  if (drive->root_fd >= 0) close(drive->root_fd);
  *drive = Drive{true, root, fd, {}};
  return true;
}

void EnsureConfigured() {
  DosState& state = State();
  if (state.configured) return;
  ResetState(&state);
  std::string cwd;
  // If this fails, C stays unmapped and names on it give kDosInvalidDrive.
  if (CanonicalDirectory(".", &cwd)) MapDrive(&state.drives[2], cwd);
}

}  // namespace

bool IsReservedInDosNames(char c) {
  // The cast keeps bytes from 0x80 up out of the control range where char is signed. A zero byte
  // is caught by the first test; strchr would match it against its own terminator.
  return uint8_t(c) < ' ' || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

std::string DeviceOf(const std::string& name) {
  size_t end = name.find('.');
  if (end == std::string::npos) end = name.size();
  // One colon before the extension is dropped: "prn:" gives "PRN" and "lpt1.txt" gives "LPT1",
  // while "CON1" matches nothing.
  if (end > 0 && name[end - 1] == ':') --end;
  std::string base;
  for (size_t i = 0; i < end; ++i) base += convert::UpperAscii(name[i]);
  for (const char* device : {"NUL", "CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
    if (base == device) return base;
  }
  return std::string();
}

bool IsNewDosName(const std::string& name) {
  if (Settings().operator_names) return true;
  return DosIsShortName(name.c_str()) && DeviceOf(name).empty();
}

const DosSettings& Settings() {
  EnsureConfigured();
  return State().settings;
}

int OpenResolved(const ResolvedPath& path, int flags, mode_t mode, int count) {
  // For a root, which has no parts, OpenResolvedParent passes -1; that selects all of the parts,
  // here none, so "." opens the root itself.
  size_t used = count < 0 ? path.parts.size() : size_t(count);
  return OpenBelowRoot(State().drives[path.drive], RelativeName(path.parts, used), flags, mode);
}

bool StatResolved(const ResolvedPath& path, struct stat* st) {
  int fd = OpenResolved(path, O_PATH);
  if (fd < 0) return false;
  bool known = fstat(fd, st) == 0;
  close(fd);
  return known;
}

// Walks the name from left to right, keeping the host names so far in out->parts. With current
// directory {"data"}, "..\SUB\new.txt" starts from {"data"}, drops it, takes "sub" as the host
// spells it, then adds "new.txt" with exists false if it is not there. On failure, out may be
// partly filled.
DosError ResolveDosPath(const char* dos_name, ResolvedPath* out) {
  EnsureConfigured();
  DosState& state = State();
  if (dos_name[0] == 0) return kDosPathNotFound;   // DOS names no file by ""
  const char* p = dos_name;
  int drive = state.current;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    drive = convert::UpperAscii(p[0]) - 'A';
    p += 2;
  }
  const Drive& entry = state.drives[drive];
  if (!entry.mapped) return kDosInvalidDrive;
  out->drive = drive;
  out->parts.clear();
  out->device.clear();
  if (IsSeparator(*p)) {
    ++p;
  } else {
    // A name such as "D:X" starts from D's own current directory, not from that of the current
    // drive.
    out->parts = entry.cwd;
  }
  out->exists = true;
  std::string component;
  std::string found;
  while (true) {
    const char* end = p;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    component.assign(p, end);
    // After a trailing separator the last component is empty, so in "NEW\" the name NEW is a
    // middle one and must exist.
    bool last = *end == 0;
    // "NAME." is DOS's way of writing NAME without an extension.
    if (component.size() > 1 && component.back() == '.' && component.find('.') == component.size() - 1) {
      // "README." becomes "README"; "A.B." keeps its dot because its first dot is not its last
      // character, and ".." is kept for the same reason.
      component.pop_back();
    }
    if (component.empty() || component == ".") {
      // nothing: "\\" and "." stay where they are
    } else if (component == "..") {
      // At the root ".." stays there, so "\..\X" is "\X". It removes a name from the list and does
      // not ask the host, so after a link it returns to the directory holding the link.
      if (!out->parts.empty()) out->parts.pop_back();
      out->exists = true;
    } else {
      // Each directory is opened beneath the root, so a link on the way
      // that leads out of the drive is a missing directory.
      int dir = OpenBelowRoot(entry, RelativeName(out->parts, out->parts.size()), O_PATH | O_DIRECTORY);
      // Also catches a middle component that matched a plain file: in "FILE.TXT\X" the lookup of X
      // fails here, by O_DIRECTORY.
      if (dir < 0) return kDosPathNotFound;
      // A device is there in any directory that exists, whatever the host
      // holds under its name.
      if (last && !state.settings.operator_names) out->device = DeviceOf(component);
      // FindHostName closes dir, found or not, so no branch below does.
      if (FindHostName(dir, component, &found)) {
        out->parts.push_back(found);
        out->exists = true;
      } else if (last && (!out->device.empty() ||
                          std::none_of(component.begin(), component.end(), IsReservedInDosNames))) {
        // The device test comes first because "LPT1:" holds a reserved colon and would otherwise
        // be refused, as "*.DBF" is.
        out->parts.push_back(component);   // a new name, as written
        out->exists = false;
      } else {
        return kDosPathNotFound;
      }
    }
    if (last) break;
    p = end + 1;
  }
  out->host = JoinHost(entry.root, out->parts);
  return kDosOk;
}

int OpenCurrentDirectory() {
  EnsureConfigured();
  // Uses the stored host names with no search ignoring case, so a directory renamed on the host
  // counts as gone.
  ResolvedPath current;
  current.drive = State().current;
  current.parts = State().drives[current.drive].cwd;
  return OpenResolved(current, O_PATH | O_DIRECTORY);
}

bool IsCurrentDirectory(int drive, const std::vector<std::string>& parts) {
  // An exact comparison is enough, since both sides hold names in the host's spelling.
  return drive >= 0 && drive < kDriveCount && State().drives[drive].cwd == parts;
}

}  // namespace dos_internal

using namespace dos_internal;

bool ConfigureDos(const HostOptions& options, std::string* error) {
  DosState& state = State();
  // Drops all earlier mappings first. A failure below leaves the drives mapped so far in place and
  // the settings at their defaults.
  ResetState(&state);
  std::string root;
  if (!CanonicalDirectory(".", &root)) {
    *error = "kelm: cannot use the current directory as drive C:";
    return false;
  }
  if (!MapDrive(&state.drives[2], root)) {
    *error = "kelm: cannot use the current directory as drive C:";
    return false;
  }
  for (const auto& [letter, dir] : options.drives) {
    char upper = convert::UpperAscii(letter);
    // The order matters: the letter is checked before it becomes an index, and CanonicalDirectory
    // fills root before MapDrive reads it.
    if (upper < 'A' || upper > 'Z' || !CanonicalDirectory(dir, &root) ||
        !MapDrive(&state.drives[upper - 'A'], root)) {
      *error = std::string("kelm: cannot map drive ") + letter + ": to " + dir;
      return false;
    }
  }
  uint8_t* equipment = Memory() + kBdaEquipment;
  int floppies = DosFloppyDriveCount();
  // Bit 0 says that there is a floppy drive, bits 6 and 7 hold their number less one; 0x3E clears
  // these three and keeps the rest. With two drives 0x2C becomes 0x6D. The drives must be mapped
  // before this count.
  equipment[0] = uint8_t((equipment[0] & 0x3E) | (floppies > 0 ? 1 : 0) | (floppies > 1 ? 0x40 : 0));
  state.settings.printer = options.printer;
  state.settings.date_format = options.date_format;
  state.settings.date_sep = options.date_sep;
  state.settings.time_sep = options.time_sep;
  state.settings.no_programs = options.no_programs;
  state.settings.operator_names = options.operator_names;
  return true;
}

DosError MapDosPath(const char* dos_name, std::string* host_path) {
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result == kDosOk) *host_path = resolved.host;
  return result;
}

DosError DosChangeDirectory(const char* dos_name) {
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) return result;
  struct stat st;
  // A name that was not found is refused without opening anything; a link to a directory within
  // the drive is accepted.
  if (!resolved.exists || !StatResolved(resolved, &st) || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  // Changes the drive that the name gives and leaves the current drive as it is.
  State().drives[resolved.drive].cwd = resolved.parts;
  return kDosOk;
}

DosError DosGetCurrentDirectory(int drive, std::string* directory) {
  EnsureConfigured();
  // Here 0 is the current drive and 1 is A, whereas DosDriveMapped and DosSetCurrentDrive count
  // from 0 for A.
  int index = drive == 0 ? State().current : drive - 1;
  if (index < 0 || index >= kDriveCount || !State().drives[index].mapped) return kDosInvalidDrive;
  directory->clear();
  for (const std::string& part : State().drives[index].cwd) {
    // The result has no drive letter or leading backslash: {"data", "old"} gives "DATA\OLD", and
    // the root gives an empty string.
    if (!directory->empty()) *directory += '\\';
    for (char c : part) *directory += convert::UpperAscii(c);
  }
  return kDosOk;
}

int DosGetCurrentDrive() {
  EnsureConfigured();
  return State().current;
}

void DosSetCurrentDrive(int drive) {
  // An unmapped drive is ignored without an error; DosGetCurrentDrive shows whether the change
  // took place.
  if (DosDriveMapped(drive)) State().current = drive;
}

int DosMappedDriveCount() {
  int count = 0;
  for (int drive = 0; drive < kDriveCount; ++drive) count += DosDriveMapped(drive) ? 1 : 0;
  return count;
}

bool DosDriveMapped(int drive) {
  EnsureConfigured();
  return drive >= 0 && drive < kDriveCount && State().drives[drive].mapped;
}

std::string DosDriveRoot(int drive) {
  return DosDriveMapped(drive) ? State().drives[drive].root : std::string();
}

int DosFloppyDriveCount() {
  // B alone still counts as two, since B is by position the second floppy drive.
  if (DosDriveMapped(1)) return 2;
  return DosDriveMapped(0) ? 1 : 0;
}

bool DosDriveReadOnly(int drive) {
  if (!DosDriveMapped(drive)) return false;
  const std::string& root = State().drives[drive].root;
  struct statvfs fs;
  if (statvfs(root.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  struct stat st;
  // A root that can no longer be examined is reported as read-only.
  return stat(root.c_str(), &st) != 0 || HostReadOnly(st);
}

DosError DosDiskSpace(int drive, uint64_t* free_bytes, uint64_t* total_bytes) {
  *free_bytes = *total_bytes = 0;
  int index = drive == 0 ? DosGetCurrentDrive() : drive - 1;
  if (!DosDriveMapped(index)) return kDosInvalidDrive;
  struct statvfs fs;
  // Both counts are in units of f_frsize, and f_bavail leaves out blocks reserved for privileged
  // users. On an error both results stay 0.
  if (statvfs(State().drives[index].root.c_str(), &fs) != 0) return ErrnoToDos(errno);
  *free_bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  *total_bytes = uint64_t(fs.f_blocks) * fs.f_frsize;
  return kDosOk;
}

}  // namespace kelm::platform
