// kelmdb: the data and index file tools. Every subcommand works through the
// engine (data files, fields, indexes, rebuild, pack and the engine's locks),
// so it is safe beside kelm applications using the same files.
#ifndef KELM_TOOLS_KELMDB_KELMDB_H_
#define KELM_TOOLS_KELMDB_KELMDB_H_

#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "db/db_internal.h"

namespace kelm::kelmdb {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFaults = 1;    // the work failed, or check found faults
inline constexpr int kExitUsage = 2;     // arguments that cannot be used

// ---- Options -------------------------------------------------------------------

// getopt_long over a subcommand's arguments (args[0] is the subcommand):
// returns the option's value as getopt_long does, -1 at the end, or '?'
// after writing the usage message for an unknown option or a missing value.
// Positional arguments are gathered in *positional.
struct OptionParser {
  OptionParser(int argc, char** argv, const char* short_options, const option* long_options);
  int Next();
  std::vector<std::string> positional;

 private:
  int argc_;
  char** argv_;
  std::string short_options_;
  const option* long_options_;
};
// Writes "kelmdb: TEXT" and the hint to see --help; returns kExitUsage.
int UsageError(const std::string& text);

// ---- Files and the engine ----------------------------------------------------------

// Maps the folders of the host paths to drives C, D, ... and starts the
// engine; *dos_names receives the DOS name of each path. False after a
// message when a path cannot be mapped.
bool StartEngine(const std::vector<std::string>& host_paths, std::vector<std::string>* dos_names);
// The file the engine's messages are about, shown in front of them.
void SetCurrentFile(const std::string& host_path);
// While set, the engine's messages are dropped (probing files that may not fit).
void SetEngineQuiet(bool quiet);
// "kelmdb: FILE: reason"; returns kExitFaults.
int FileError(const std::string& host_path, const std::string& reason);
// Refuses (with the host's reason) a path that is missing or not a regular file.
bool CheckRegularFile(const std::string& host_path);
// The path with the extension (".DBF", ".NDX") added when its name has
// none, as the engine adds it; lower case for a name with lower-case letters.
std::string WithExtension(const std::string& host_path, const char* extension);
// The folder part and the name part of a host path.
std::string FolderOf(const std::string& host_path);
std::string NameOf(const std::string& host_path);

// Indexes in the folder of data_host_path whose key expression the data file
// open in the current area can evaluate; with stem_only, only those whose
// name begins with the data file's name stem. Host paths, in name order.
std::vector<std::string> IndexesBeside(const std::string& data_host_path, bool stem_only);

// Takes the whole-file lock of the current area, which waits until no other
// program holds a lock of the file. A wait is named on a terminal after
// about a second (the engine's wait notice), and given up after the wait
// limit (--lock-wait). False when it failed.
bool LockWholeFile();
// Takes the lock of records first..first+count-1 of the current area (one
// region covering their record locks), waiting as LockWholeFile does.
// Released with UnlockRecords.
bool LockRecords(int32_t first, int32_t count);
void UnlockRecords(int32_t first, int32_t count);

// Reads records 1..total of the current area in natural order, in chunks of
// about a megabyte, each under the lock of its records; visit gets the first
// record's number, the records and their count, and returns false to stop.
// Ends early, without fault, when another program cut the file meanwhile.
// False when a lock or a read failed (after a message) or visit stopped.
using ChunkVisitor = bool (*)(int32_t first, const uint8_t* records, int32_t count, void* context);
class Progress;
bool ScanRecords(const std::string& host_path, int32_t total, Progress* progress, ChunkVisitor visit,
                 void* context);

// ---- Code pages -----------------------------------------------------------------

// The code page a header's mark (byte 29) names ("437"), or null when the
// mark is unknown; 0 names none.
const char* CodePageName(uint8_t mark);

// ---- Text -------------------------------------------------------------------------------

// Only A-Z and a-z have a case, as in the engine.
std::string Upper(std::string text);
// Code page 437 text to UTF-8: bytes below 0x80 as themselves.
void AppendCp437AsUtf8(const uint8_t* bytes, size_t length, std::string* out);
// The code page 437 byte of a Unicode character, or -1 (characters below
// 0x80 are themselves).
int Cp437Byte(uint32_t code_point);
// A text from a file (code page 437) for a terminal: UTF-8, control bytes escaped.
std::string Shown(const char* bytes, size_t length);
// Appends text (UTF-8) as a JSON string, quotes and escapes included.
void AppendJsonString(const std::string& text, std::string* out);
// Decodes one UTF-8 character at text[*at] (advancing *at); -1 for an
// invalid sequence.
int32_t NextUtf8(const std::string& text, size_t* at);

// ---- Progress -----------------------------------------------------------------------------

// A line on standard error for work that lasts more than a second: records
// done, rate and time left; nothing when standard error is not a terminal
// or when quiet.
class Progress {
 public:
  Progress(const char* what, int64_t total, bool quiet);
  ~Progress();
  void Update(int64_t done);
  void Finish();

 private:
  const char* what_;
  int64_t total_;
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// True when standard error is a terminal.
bool StderrIsTerminal();

// ---- Subcommands ----------------------------------------------------------------------------

int RunCheck(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunExport(int argc, char** argv);
int RunImport(int argc, char** argv);
int RunReindex(int argc, char** argv);
int RunPack(int argc, char** argv);
int RunCodepage(int argc, char** argv);

}  // namespace kelm::kelmdb

#endif  // KELM_TOOLS_KELMDB_KELMDB_H_
