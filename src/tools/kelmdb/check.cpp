// kelmdb check: walks an index against its data file and lists every fault;
// with --all, every index beside the data file.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "db/ndx_check.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

// Resolves the command line to one data file and one or more indexes, opens the data file once,
// and runs the engine's index check for each index against that same work area. Faults come back
// through a callback that prints them to standard output as they are found, ahead of the summary
// line for that index. The file names are checked before the engine starts, because its drive
// names are built from the same list and in the same order.
void PrintFault(const char* fault, void*) {
  std::printf("%s\n", convert::EscapeControlBytes(fault, std::strlen(fault)).c_str());
}

// kExitOk sound, kExitFaults with faults or an index that cannot be used.
int CheckOne(const std::string& index_host, const std::string& index_dos, int16_t area) {
  SetCurrentFile(index_host);
  db::NdxCheckResult result;
  // False means the check could not be carried out, so there are no counts to print.
  if (!db::CheckIndexFile(index_dos.c_str(), area, PrintFault, nullptr, &result)) return kExitUsage;
  std::printf("%s: %d faults; %d blocks, %d keys, depth %d\n",
              convert::EscapeControlBytes(index_host.data(), index_host.size()).c_str(), int(result.faults),
              int(result.blocks), int(result.keys), int(result.depth));
  return result.faults == 0 ? kExitOk : kExitFaults;
}

}  // namespace

int RunCheck(int argc, char** argv) {
  static const option kOptions[] = {
      {"all", no_argument, nullptr, 'a'}, {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  OptionParser parser(argc, argv, "hq", kOptions);
  bool all = false;
  for (int c; (c = parser.Next()) != -1;) {
    if (c == '?') return kExitUsage;
    if (c == 'h') {
      std::printf("usage: kelmdb check INDEX.NDX DATA.DBF\n       kelmdb check --all DATA.DBF\n");
      return kExitOk;
    }
    if (c == 'a') all = true;
  }
  std::vector<std::string> files = parser.positional;
  if (files.size() != (all ? 1u : 2u)) {
    return UsageError(all ? "check --all needs one data file" : "check needs an index file and a data file");
  }
  // The index comes first and the data file last. With --all the list holds the data file alone,
  // so this step must be skipped or it would get the index extension.
  if (!all) files[0] = WithExtension(files[0], ".NDX");
  files.back() = WithExtension(files.back(), ".DBF");
  const std::string& data = files.back();
  for (const std::string& file : files) {
    if (!CheckRegularFile(file)) return kExitUsage;
  }
  std::vector<std::string> dos;
  if (!StartEngine(files, &dos)) return kExitUsage;
  SetCurrentFile(data);
  int16_t area = db::DbfOpenAsIs(dos.back().c_str());
  if (area < 0) return kExitUsage;
  if (!all) return CheckOne(files[0], dos[0], area);

  std::vector<std::string> indexes = IndexesBeside(data, false);
  if (indexes.empty()) {
    std::printf("%s: no index beside it fits its fields\n",
                convert::EscapeControlBytes(data.data(), data.size()).c_str());
    return kExitOk;
  }
  // The indexes are in the data file's folder, so on its drive.
  std::string drive = dos.back().substr(0, 3);
  int status = kExitOk;
  for (const std::string& index : indexes) {
    // One bad index does not stop the others. Any failure, even an index that could not be
    // checked, ends as kExitFaults.
    if (CheckOne(index, drive + NameOf(index), area) != kExitOk) status = kExitFaults;
  }
  return status;
}

}  // namespace kelm::kelmdb
