// Built-ins: files, directories and drives, directory listings, programs,
// the end of the run, waiting, memory by address and the machine's facts.
#include <cstdio>
#include <cstring>

#include "builtins/array_access.h"
#include "builtins/builtins.h"
#include "convert/ascii.h"
#include "convert/convert.h"
#include "convert/little_endian.h"
#include "core/core.h"
#include "db/db.h"
#include "platform/platform.h"
#include "ui/video.h"

namespace kelm::builtins {
namespace {

using core::kStringSize;

// Strings popped before the next push are copied, since a push reuses the
// popped string's room.
struct Text {
  char chars[kStringSize];
};

Text PopText() {
  Text text;
  // The text is cut to the room available and is terminated in either case.
  std::snprintf(text.chars, sizeof text.chars, "%s", core::PopString());
  return text;
}

void PushSuccess(platform::DosError result) { core::PushBool(result == platform::kDosOk ? 1 : 0); }

// The bounds test of an element of a one-dimensional run; false also for a
// reference that is no array.
bool ElementFits(const core::VarDesc* array, uint16_t i) {
  uint32_t element = 0;
  return array != nullptr && (array->type & core::kVarArrayFlag) != 0 &&
         core::ElementNumber(*array, i, 0, 0, &element);
}

// The machine facts that the emulated PC reports.
constexpr double kDosVersion = platform::kDosVersionMajor + platform::kDosVersionMinor / 100.0;
constexpr double kProcessor80486 = 8;
constexpr double kCoprocessor80387 = 3;
constexpr double kVideoMonochrome = 0;
constexpr double kVideoVga = 3;
// Free memory as a DOS run-time would see it beside its heap: the host's
// memory means nothing to an application sized for 640 KiB.
constexpr double kFreeMemory = 400000;

// COPYFILE's buffer sizes, tried largest first.
constexpr uint32_t kCopyBufferSizes[] = {64000, 32000, 16000, 8000, 4000, 2000, 1000};

// A size of 4 GiB or more is reported as 4294967295, the largest 32-bit value.
double ClampToDword(uint64_t bytes) { return double(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes); }

// Real-mode addressing: the linear address is segment * 16 + offset, so 0x40:0x17 is 0x417, and
// different pairs can name the same byte.
uint32_t Address(uint16_t segment, uint16_t offset) { return platform::LinearAddress(segment, offset); }

// Copies src to dst through buffer; true when every byte arrived and no
// critical error was flagged.
bool CopyContents(platform::DosHandle src, platform::DosHandle dst, uint8_t* buffer, uint32_t size) {
  // A read that returns less than this request is taken as the end of the file. If the file size
  // is an exact multiple of it, one more read returns 0 bytes; nothing is written then and the
  // loop ends.
  uint32_t request = size & ~1u;
  while (true) {
    uint32_t got = 0, put = 0;
    if (platform::DosRead(src, buffer, request, &got) != platform::kDosOk) return false;
    if (got > 0 && (platform::DosWrite(dst, buffer, got, &put) != platform::kDosOk || put != got)) {
      return false;   // a full disk: the copy is incomplete
    }
    // Tested after both the read and the write, so a critical error in either makes the copy fail
    // even if the calls themselves reported success.
    if (core::CriticalErrorFlag) return false;
    if (got < request) return true;
  }
}

}  // namespace

// The popped text can be passed on without a copy, because the push comes after the call has
// finished. The same holds for the next three built-ins.
void Bi_CHDIR() { PushSuccess(platform::DosChangeDirectory(core::PopString())); }

void Bi_MKDIR() { PushSuccess(platform::DosMakeDirectory(core::PopString())); }

void Bi_RMDIR() { PushSuccess(platform::DosRemoveDirectory(core::PopString())); }

void Bi_DELETEFILE() { PushSuccess(platform::DosDelete(core::PopString())); }

void Bi_RENAME() {
  // The new name is the last argument and so is popped first.
  Text new_name = PopText();
  Text old_name = PopText();
  PushSuccess(platform::DosRename(old_name.chars, new_name.chars));
}

void Bi_FILEEXISTS() { core::PushBool(platform::DosFileExists(core::PopString()) ? 1 : 0); }

void Bi_CURDIR() {
  std::string directory;
  platform::DosGetCurrentDirectory(0, &directory);
  char text[kStringSize];
  // Drive 0 is A, so drive 2 with directory "DATA" gives "C:\DATA".
  std::snprintf(text, sizeof text, "%c:\\%s", 'A' + platform::DosGetCurrentDrive(), directory.c_str());
  core::PushString(text);
}

void Bi_DRIVE() {
  char letter = convert::UpperAscii(core::PopString()[0]);
  if (letter != 0) platform::DosSetCurrentDrive(letter - 'A');
  core::PushNumber(double('A' + platform::DosGetCurrentDrive()));
}

void Bi_DRIVESTATUS() {
  enum : uint16_t { kReady = 0, kNoDisk = 1, kWriteProtected = 3, kNoSuchDrive = 65535 };
  const char* letter = core::PopString();
  if (letter[0] == 0) {
    core::PushNumber(kReady);
    return;
  }
  int drive = convert::UpperAscii(letter[0]) - 'A';
  const uint8_t* equipment = platform::Memory() + platform::kBdaEquipment;
  int floppies = (equipment[0] & 1) ? ((equipment[0] >> 6) & 3) + 1 : 0;
  uint16_t status;
  if (drive < 0 || drive > floppies - 1) {
    status = kNoSuchDrive;
  } else if (!platform::DosDriveMapped(drive)) {
    status = kNoDisk;
  } else {
    status = platform::DosDriveReadOnly(drive) ? kWriteProtected : kReady;
  }
  core::PushNumber(status);
}

void Bi_COPYFILE() {
  Text dst = PopText();
  Text src = PopText();
  // A copy onto itself would empty the file before reading it.
  if (!platform::DosFileExists(src.chars) || platform::DosSameFile(src.chars, dst.chars)) {
    core::PushBool(0);
    return;
  }
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  for (uint32_t candidate : kCopyBufferSizes) {
    buffer = static_cast<uint8_t*>(core::CheckedAlloc(candidate));
    if (buffer != nullptr) {
      size = candidate;
      break;
    }
  }
  if (buffer == nullptr) {
    core::ReportMessage(188);
    core::PushBool(0);
    return;
  }
  core::CriticalErrorFlag = false;
  bool copied = false;
  platform::DosHandle in = -1, out = -1;
  if (platform::DosOpen(src.chars, platform::DosAccess::kRead, &in) == platform::kDosOk &&
      !core::CriticalErrorFlag) {
    if (platform::DosCreate(dst.chars, &out) == platform::kDosOk && !core::CriticalErrorFlag) {
      copied = CopyContents(in, out, buffer, size);
      platform::DosClose(out);
    }
    platform::DosClose(in);
  }
  core::CheckedFree(buffer);
  core::PushBool(copied && !core::CriticalErrorFlag ? 1 : 0);
}

void Bi_DIRLIST() {
  core::VarDesc* attrs = core::PopRef();
  core::VarDesc* stamps = core::PopRef();
  core::VarDesc* sizes = core::PopRef();
  core::VarDesc* names = core::PopRef();
  uint16_t wanted = core::PopInt();
  Text pattern = PopText();

  // Names are listed with the pattern's drive and directory in front.
  size_t prefix_length = platform::DosNameStart(pattern.chars);
  char name[kStringSize];
  std::memcpy(name, pattern.chars, prefix_length);
  for (size_t i = 0; i < prefix_length; ++i) name[i] = convert::UpperAscii(name[i]);

  uint16_t listed = 0;
  platform::DosFindData entry;
  platform::DosError found = platform::DosFindFirst(pattern.chars, wanted, &entry);
  for (; found == platform::kDosOk; found = platform::DosFindNext(&entry)) {
    if (wanted != 64 && wanted != entry.attributes) continue;
    bool stored = false;
    if (ElementFits(attrs, listed)) {
      ArrayStoreNumber(attrs, listed, 0, 0, entry.attributes);
      if (ElementFits(sizes, listed)) {
        ArrayStoreNumber(sizes, listed, 0, 0, entry.size);
        if (ElementFits(names, listed)) {
          std::snprintf(name + prefix_length, sizeof name - prefix_length, "%s", entry.name);
          ArrayStoreString(names, listed, 0, 0, name);
          if (ElementFits(stamps, listed)) {
            double day = convert::DmyToJulian(entry.date & 31, (entry.date >> 5) & 15, (entry.date >> 9) + 1980);
            double time = convert::HmsToTime(entry.time >> 11, (entry.time >> 5) & 63, (entry.time & 31) * 2);
            ArrayStoreNumber(stamps, listed, 0, 0, day + time);
            stored = true;
          }
        }
      }
    }
    if (!stored) {
      core::RaiseError(500);
      platform::DosFindClose(&entry);
      break;
    }
    ++listed;
  }
  core::PushNumber(listed);
}

void Bi_SYSINFO() {
  core::VarDesc* info = core::PopRef();
  if (!ElementFits(info, 0) || !ElementFits(info, 7)) {
    core::RaiseError(500);
    core::PushBool(0);
    return;
  }
  uint64_t free_bytes = 0, total_bytes = 0;
  platform::DosDiskSpace(0, &free_bytes, &total_bytes);
  int drives = 0;
  for (int drive = 0; drive < 25; ++drive) drives += platform::DosDriveMapped(drive) ? 1 : 0;
  const uint8_t* memory = platform::Memory();
  uint16_t crt_port = convert::ReadLe16(memory + platform::kBdaCrtPort);
  const double facts[8] = {
      ClampToDword(free_bytes), ClampToDword(total_bytes), double(drives), kFreeMemory,
      kDosVersion, kProcessor80486, kCoprocessor80387,
      crt_port == 0x3B4 ? kVideoMonochrome : kVideoVga,
  };
  for (uint16_t i = 0; i < 8; ++i) ArrayStoreNumber(info, i, 0, 0, facts[i]);
  core::PushBool(1);
}

void Bi_SHELL() {
  Text command = PopText();
  int status = -1;
  bool started = platform::RunCommand(command.chars, &status);
  ui::SavedCursor = ui::GetCursorPos();
  core::PushBool(started && status == 0 ? 1 : 0);
}

void Bi_RUN() {
  Text program = PopText();
  // The extension becomes ".exe"; a full stop before the last separator is
  // part of a directory name.
  char* dot = std::strrchr(program.chars + platform::DosNameStart(program.chars), '.');
  if (dot != nullptr) *dot = 0;
  char name[kStringSize + 4];
  std::snprintf(name, sizeof name, "%s.exe", program.chars);
  if (platform::DosFileExists(name) && platform::DosCanStart(name)) {
    (void)db::DbfCloseAll();   // the program goes on regardless, as QUIT does
    platform::DosReplaceProcess(name);
  }
  core::PushBool(0);
}

void Bi_QUIT() {
  (void)db::DbfCloseAll();   // the run ends whatever a close showed
  core::ExitProgram(1);
}

void Bi_DELAY() {
  platform::Sleep(core::PopInt());
  core::PushBool(1);
}

void Bi_PEEK() {
  // The offset is the last argument and comes off the stack before the segment.
  uint16_t offset = core::PopInt();
  uint16_t segment = core::PopInt();
  core::PushNumber(platform::Memory()[Address(segment, offset)]);
}

void Bi_PEEKW() {
  uint16_t offset = core::PopInt();
  uint16_t segment = core::PopInt();
  const uint8_t* memory = platform::Memory();
  // The high byte of a word at offset FFFF comes from offset 0 of the segment.
  core::PushNumber(memory[Address(segment, offset)] | memory[Address(segment, uint16_t(offset + 1))] << 8);
}

void Bi_POKE() {
  uint16_t value = core::PopInt();
  uint16_t offset = core::PopInt();
  uint16_t segment = core::PopInt();
  // Just the low byte is stored: 0x1234 writes 0x34.
  platform::Memory()[Address(segment, offset)] = uint8_t(value);
  core::PushBool(1);
}

void Bi_POKEW() {
  uint16_t value = core::PopInt();
  uint16_t offset = core::PopInt();
  uint16_t segment = core::PopInt();
  uint8_t* memory = platform::Memory();
  memory[Address(segment, offset)] = uint8_t(value);
  // The low byte goes first: 0x1234 stores 0x34 and then 0x12. The cast makes offset FFFF wrap to
  // 0 within the segment, matching PEEKW.
  memory[Address(segment, uint16_t(offset + 1))] = uint8_t(value >> 8);
  core::PushBool(1);
}

void Bi_NOP() { core::PushBool(1); }

}  // namespace kelm::builtins
