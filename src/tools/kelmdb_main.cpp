// kelmdb: tools for data and index files outside any application. The
// subcommands live in tools/kelmdb/; this chooses one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/db.h"

#include "tools/kelmdb/kelmdb.h"

namespace {

// Turns the command line into one call of a subcommand and makes its result the exit status.
// TakeLockWait runs first: it cuts the lock limit out of the copied arguments and hands it to the
// data engine, so the limit is set before a command starts and the command never sees the option.
// main then answers help and version itself and looks the first remaining word up in kCommands. A
// new command needs an entry in that table and, separately, its lines in this usage text.
constexpr const char* kUsage =
    "usage: kelmdb COMMAND [OPTION]... FILE...\n"
    "Looks at, converts and repairs data (.DBF) and index (.NDX) files, with the\n"
    "same locks as kelm, so applications may use the files meanwhile.\n"
    "\n"
    "Commands:\n"
    "  info FILE.DBF [--json]             header, fields, deleted records, code page, indexes\n"
    "  export FILE.DBF [OPTION]...        records as CSV, TSV or JSON lines\n"
    "      --format=csv|tsv|jsonl         (csv)\n"
    "      --encoding=utf-8|cp437         text written as (utf-8)\n"
    "      --deleted=skip|only|include    deleted records (skip)\n"
    "      --fields=A,B                   these fields, in this order\n"
    "      --index=X.NDX                  in the order of this index\n"
    "      --keep-blanks                  keep trailing blanks of text\n"
    "      -o, --output=FILE              write to FILE instead of standard output\n"
    "  import FILE.CSV FILE.DBF [OPTION]...  append the rows of a CSV file\n"
    "      --create=NAME:C:20,AMOUNT:N:12:2,...  create FILE.DBF with these fields\n"
    "      --index=X.NDX                  keep this index up to date (repeatable)\n"
    "      --format=csv|tsv, --encoding=utf-8|cp437\n"
    "  reindex FILE.DBF X.NDX...          rebuild indexes from their key expressions\n"
    "  pack FILE.DBF [X.NDX...]           remove deleted records, rebuild the indexes\n"
    "  check INDEX.NDX DATA.DBF           check an index against its data file\n"
    "  check --all DATA.DBF               check every index beside the data file\n"
    "  codepage FILE.DBF [437|850|...]    show or set the code-page mark (header byte 29)\n"
    "\n"
    "Every command takes --quiet (no progress line), --lock-wait=SECONDS (give up\n"
    "waiting for a lock another program holds after so long; the default waits\n"
    "without limit) and --help.\n"
    "Exit status: 0 done, 1 failed or faults found, 2 unusable arguments.\n";

// The stream decides the status: text sent to stdout counts as help that was asked for, anywhere
// else as a usage failure.
int Usage(FILE* to) {
  std::fputs(kUsage, to);
  return to == stdout ? kelm::kelmdb::kExitOk : kelm::kelmdb::kExitUsage;
}

// run gets the command's own name as argv[0], and what it returns becomes the exit status of the
// process.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"info", kelm::kelmdb::RunInfo},       {"export", kelm::kelmdb::RunExport},
    {"import", kelm::kelmdb::RunImport},   {"reindex", kelm::kelmdb::RunReindex},
    {"pack", kelm::kelmdb::RunPack},       {"check", kelm::kelmdb::RunCheck},
    {"codepage", kelm::kelmdb::RunCodepage},
};

// Takes --lock-wait=SECONDS (or --lock-wait SECONDS), which every command
// knows, out of the arguments; false after a usage message.
bool TakeLockWait(std::vector<char*>* args) {
  for (size_t i = 1; i < args->size();) {
    std::string arg = (*args)[i];
    // Both spellings pass: the bare option is 11 characters long, and a longer one must go on with
    // '='. A word such as --lock-waits is left for the command to judge.
    if (arg.rfind("--lock-wait", 0) != 0 || (arg.size() > 11 && arg[11] != '=')) {
      ++i;
      continue;
    }
    size_t taken = 1;
    std::string value = arg.size() > 11 ? arg.substr(12) : "";
    if (arg.size() == 11) {
      if (i + 1 >= args->size()) {
        kelm::kelmdb::UsageError("option '--lock-wait' needs a value");
        return false;
      }
      value = (*args)[i + 1];
      taken = 2;
    }
    char* end = nullptr;
    long seconds = std::strtol(value.c_str(), &end, 10);
    // The end pointer must reach the terminator, so "5s" is refused. A number too big for long
    // comes back as the largest long and fails the upper bound.
    if (value.empty() || *end != 0 || seconds < 0 || seconds > 86400) {
      kelm::kelmdb::UsageError("--lock-wait takes a number of seconds, not '" + value + "'");
      return false;
    }
    kelm::db::SetLockWaitLimit(uint32_t(seconds));
    // i stays where it is, because the argument after the erased ones has moved into its place.
    args->erase(args->begin() + long(i), args->begin() + long(i + taken));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  if (!TakeLockWait(&args)) return kelm::kelmdb::kExitUsage;
  // This test follows TakeLockWait, so a line with nothing but --lock-wait=5 still counts as
  // lacking a command.
  if (args.size() < 2) {
    std::fputs("kelmdb: a command is needed\nTry 'kelmdb --help'.\n", stderr);
    return kelm::kelmdb::kExitUsage;
  }
  const char* first = args[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return Usage(stdout);
  if (std::strcmp(first, "--version") == 0) {
    std::printf("kelmdb, the Kelm data tools, for the Kelm run-time 2.11\n");
    return kelm::kelmdb::kExitOk;
  }
  const int count = int(args.size()) - 1;   // the command and its arguments
  // The count is taken before this null is added, so the command sees argv[argc] == nullptr as
  // main does. For "kelmdb --lock-wait=5 pack A.DBF" it gets a count of 2 and "pack", "A.DBF",
  // null.
  args.push_back(nullptr);
  for (const Command& command : kCommands) {
    if (std::strcmp(first, command.name) == 0) return command.run(count, args.data() + 1);
  }
  if (first[0] == '-') return kelm::kelmdb::UsageError(std::string("unknown option '") + first + "'");
  return kelm::kelmdb::UsageError(std::string("unknown command '") + first + "'");
}
