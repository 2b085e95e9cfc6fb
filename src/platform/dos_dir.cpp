// DOS directory services on the host: delete, rename, attributes, make and
// remove directories, and find first/next with DOS wildcards.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "convert/ascii.h"
#include "platform/dos_internal.h"

namespace kelm::platform {
namespace dos_internal {

void DosDateTime(time_t when, uint16_t* date, uint16_t* time) {
  struct tm local = {};
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    *date = (1 << 5) | 1;   // 1 January 1980, the first date DOS can hold
    *time = 0;
    return;
  }
  if (local.tm_year > 207) {   // 2107, the last year DOS can hold
    *date = uint16_t((127 << 9) | (12 << 5) | 31);
    *time = uint16_t((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  *time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

}  // namespace dos_internal

using namespace dos_internal;

namespace {

// Host names are listed only when DOS could hold them: printable ASCII.
bool IsDosNameChar(char c) { return c > ' ' && c <= '~' && c != '.' && !IsReservedInDosNames(c); }

// The 11-character blank-padded form of a name ("FOO     TXT"); "." and ".."
// keep their dots in the name field.
void NameFields(const char* name, char fields[11]) {
  std::memset(fields, ' ', 11);
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    std::memcpy(fields, name, std::strlen(name));
    return;
  }
  const char* dot = std::strrchr(name, '.');
  size_t base = dot ? size_t(dot - name) : std::strlen(name);
  for (size_t i = 0; i < base && i < 8; ++i) fields[i] = convert::UpperAscii(name[i]);
  if (dot) {
    for (size_t i = 0; dot[1 + i] != 0 && i < 3; ++i) fields[8 + i] = convert::UpperAscii(dot[1 + i]);
  }
}

// The pattern as DOS's search template: "*" fills the rest of its field with
// "?"; characters past a field's width are ignored.
void PatternFields(const char* pattern, char fields[11]) {
  std::memset(fields, ' ', 11);
  const char* p = pattern;
  for (int field = 0; field < 2; ++field) {
    int start = field == 0 ? 0 : 8;
    int width = field == 0 ? 8 : 3;
    for (int i = 0; *p != 0 && *p != '.'; ++p) {
      if (*p == '*') {
        while (i < width) fields[start + i++] = '?';
      } else if (i < width) {
        fields[start + i++] = convert::UpperAscii(*p);
      }
    }
    if (*p == '.') ++p;
  }
}

struct FindEntry {
  char name[13];
  char host_name[13];     // as the host spells it
  uint8_t attributes;
  uint32_t size;
  uint16_t date;
  uint16_t time;
};

struct FindState {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

void FillEntry(const char* name, const struct stat& st, FindEntry* entry) {
  std::snprintf(entry->name, sizeof entry->name, "%s", name);
  std::memcpy(entry->host_name, entry->name, sizeof entry->name);
  for (char& c : entry->name) c = convert::UpperAscii(c);
  entry->attributes = AttributesOf(st);
  entry->size = S_ISDIR(st.st_mode) ? 0
                : st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
  DosDateTime(st.st_mtime, &entry->date, &entry->time);
}

void CopyOut(const FindEntry& entry, DosFindData* data) {
  std::memcpy(data->name, entry.name, sizeof data->name);
  data->attributes = entry.attributes;
  data->size = entry.size;
  data->date = entry.date;
  data->time = entry.time;
}

// Hidden, system and directory entries are found only when the search
// attribute asks for them; normal files always are.
bool AttributesWanted(uint8_t entry, uint16_t search) {
  return (entry & (kDosAttrHidden | kDosAttrSystem | kDosAttrDirectory) & ~search) == 0;
}

// Name order; of host names that differ only in case, the one that a DOS
// name opens (the smallest in byte order) comes first.
bool DirectoryEntryOrder(const FindEntry& a, const FindEntry& b) {
  bool a_dots = a.name[0] == '.', b_dots = b.name[0] == '.';
  if (a_dots != b_dots) return a_dots;
  int order = std::strcmp(a.name, b.name);
  return order != 0 ? order < 0 : std::strcmp(a.host_name, b.host_name) < 0;
}

bool SameDosName(const FindEntry& a, const FindEntry& b) { return std::strcmp(a.name, b.name) == 0; }

}  // namespace

bool DosIsShortName(const char* name) {
  size_t length = std::strlen(name);
  const char* dot = std::strchr(name, '.');
  size_t base = dot ? size_t(dot - name) : length;
  if (base == 0 || base > 8) return false;
  if (dot && (length - base - 1 == 0 || length - base - 1 > 3)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (i != base && !IsDosNameChar(name[i])) return false;
  }
  return true;
}

size_t DosNameStart(const char* dos_path) {
  size_t start = 0;
  for (size_t i = 0; dos_path[i] != 0; ++i) {
    char c = dos_path[i];
    if (c == '\\' || c == '/' || (c == ':' && i == 1)) start = i + 1;
  }
  return start;
}

bool DosNameMatches(const char* pattern, const char* name) {
  char want[11], have[11];
  PatternFields(pattern, want);
  NameFields(name, have);
  for (int i = 0; i < 11; ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

namespace {

// Calls act(directory fd, name) on the last component of resolved, in its
// directory opened beneath the drive's root; kDosOk, or the host's failure
// through the critical-error handler or as a DOS error (missing names as
// `missing`).
template <typename Act>
DosError ActOnName(const ResolvedPath& resolved, DosError missing, Act act) {
  int dir = OpenResolvedParent(resolved);
  if (dir < 0) return kDosPathNotFound;
  int status = act(dir, resolved.parts.back().c_str());
  int error = errno;
  close(dir);
  if (status == 0) return kDosOk;
  if (RaiseDeviceFault(error, true, false, resolved.host)) return kDosFailOnCritical;
  return error == ENOENT ? missing : ErrnoToDos(error);
}

}  // namespace

DosError DosDelete(const char* dos_name) {
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) return result;
  if (!resolved.device.empty()) return kDosAccessDenied;
  // A link is deleted only when what it reaches is a file of the drive.
  struct stat st;
  if (!resolved.exists || !StatResolved(resolved, &st)) return kDosFileNotFound;
  // DOS deletes neither directories nor read-only files.
  if (!S_ISREG(st.st_mode) || HostReadOnly(st)) return kDosAccessDenied;
  return ActOnName(resolved, kDosFileNotFound, [](int dir, const char* name) { return unlinkat(dir, name, 0); });
}

DosError DosRename(const char* old_name, const char* new_name) {
  ResolvedPath from, to;
  DosError result = ResolveDosPath(old_name, &from);
  if (result != kDosOk) return result;
  struct stat st;
  if (!from.device.empty()) return kDosAccessDenied;
  if (!from.exists || from.parts.empty() || !StatResolved(from, &st)) return kDosFileNotFound;
  result = ResolveDosPath(new_name, &to);
  if (result != kDosOk) return result;
  if (to.drive != from.drive) return kDosNotSameDevice;
  if (to.exists || to.parts.empty() || !to.device.empty()) return kDosAccessDenied;
  if (!IsNewDosName(to.parts.back())) return kDosPathNotFound;
  int to_dir = OpenResolvedParent(to);
  if (to_dir < 0) return kDosPathNotFound;
  result = ActOnName(from, kDosFileNotFound, [&](int dir, const char* name) {
    return renameat2(dir, name, to_dir, to.parts.back().c_str(), RENAME_NOREPLACE);
  });
  close(to_dir);
  return result == kDosFileExists ? kDosAccessDenied : result;
}

DosError DosGetAttributes(const char* dos_name, uint16_t* attributes) {
  *attributes = 0;
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) return result;
  if (!resolved.device.empty()) return kDosOk;   // a device is there, with no attributes
  struct stat st;
  if (!resolved.exists || !StatResolved(resolved, &st)) return kDosFileNotFound;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kDosFileNotFound;   // no DOS file
  *attributes = AttributesOf(st);
  return kDosOk;
}

bool DosFileExists(const char* dos_name) {
  uint16_t attributes = 0;
  return DosGetAttributes(dos_name, &attributes) == kDosOk;
}

bool DosSameFile(const char* first, const char* second) {
  ResolvedPath a, b;
  struct stat sa, sb;
  return ResolveDosPath(first, &a) == kDosOk && ResolveDosPath(second, &b) == kDosOk &&
         a.device.empty() && b.device.empty() && StatResolved(a, &sa) && StatResolved(b, &sb) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

DosError DosMakeDirectory(const char* dos_name) {
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) return result;
  if (resolved.exists || !resolved.device.empty()) return kDosAccessDenied;
  if (!IsNewDosName(resolved.parts.back())) return kDosPathNotFound;
  return ActOnName(resolved, kDosPathNotFound, [](int dir, const char* name) { return mkdirat(dir, name, 0777); });
}

DosError DosRemoveDirectory(const char* dos_name) {
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) return result;
  struct stat st;
  if (!resolved.exists || !resolved.device.empty() || !StatResolved(resolved, &st)) return kDosPathNotFound;
  if (resolved.parts.empty()) return kDosAccessDenied;   // a drive's root stays
  if (IsCurrentDirectory(resolved.drive, resolved.parts)) return kDosCurrentDirectory;
  if (!S_ISDIR(st.st_mode)) return kDosPathNotFound;
  // A link to a directory is no directory to remove.
  result = ActOnName(resolved, kDosPathNotFound, [](int dir, const char* name) {
    return unlinkat(dir, name, AT_REMOVEDIR);
  });
  return result == kDosOk || result == kDosPathNotFound || result == kDosFailOnCritical ? result
                                                                                       : kDosAccessDenied;
}

DosError DosFindFirst(const char* pattern, uint16_t attributes, DosFindData* data) {
  data->state = nullptr;
  // Split into the directory (with its drive) and the name pattern.
  const char* name = pattern + DosNameStart(pattern);
  std::string directory(pattern, name);
  if (directory.empty() || directory.back() == ':') directory += '.';
  ResolvedPath resolved;
  DosError result = ResolveDosPath(directory.c_str(), &resolved);
  if (result != kDosOk) return result;
  int dir_fd = resolved.exists && resolved.device.empty() ? OpenResolved(resolved, O_RDONLY | O_DIRECTORY) : -1;
  DIR* dir = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
  if (dir == nullptr) {
    if (dir_fd >= 0) close(dir_fd);
    return kDosPathNotFound;
  }

  auto* state = new FindState;
  struct stat st;
  ResolvedPath entry_path = resolved;
  if (!resolved.parts.empty()) {   // DOS lists "." and ".." below the root only
    for (const char* dots : {".", ".."}) {
      entry_path.parts = resolved.parts;
      if (dots[1] != 0) entry_path.parts.pop_back();
      if (!StatResolved(entry_path, &st)) continue;
      FindEntry entry;
      FillEntry(dots, st, &entry);
      if (AttributesWanted(entry.attributes, attributes) && DosNameMatches(name, dots)) {
        state->entries.push_back(entry);
      }
    }
  }
  // Host names that are not 8.3 names have no DOS name and are not listed,
  // nor are names of devices, nor links that lead out of the drive.
  entry_path.parts = resolved.parts;
  entry_path.parts.emplace_back();
  while (struct dirent* host_entry = readdir(dir)) {
    const char* host_name = host_entry->d_name;
    if (!DosIsShortName(host_name) || !DeviceOf(host_name).empty() || !DosNameMatches(name, host_name)) {
      continue;
    }
    if (fstatat(dirfd(dir), host_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      entry_path.parts.back() = host_name;
      if (!StatResolved(entry_path, &st)) continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    FindEntry entry;
    FillEntry(host_name, st, &entry);
    if (AttributesWanted(entry.attributes, attributes)) state->entries.push_back(entry);
  }
  closedir(dir);
  std::sort(state->entries.begin(), state->entries.end(), DirectoryEntryOrder);
  // DOS shows one entry per name.
  state->entries.erase(std::unique(state->entries.begin(), state->entries.end(), SameDosName),
                       state->entries.end());
  data->state = state;
  return DosFindNext(data);
}

DosError DosFindNext(DosFindData* data) {
  auto* state = static_cast<FindState*>(data->state);
  if (state == nullptr) return kDosNoMoreFiles;
  if (state->next >= state->entries.size()) {
    DosFindClose(data);
    return kDosNoMoreFiles;
  }
  CopyOut(state->entries[state->next++], data);
  return kDosOk;
}

void DosFindClose(DosFindData* data) {
  delete static_cast<FindState*>(data->state);
  data->state = nullptr;
}

}  // namespace kelm::platform
