// kelmdb reindex and pack: the engine's own rebuild and pack, under the
// whole-file lock, which waits until no other program holds a lock of the
// data file (a kelm application standing on a record, appending, packing).
#include <cstdio>

#include "db/ndx.h"
#include "tools/kelmdb/kelmdb.h"

namespace kelm::kelmdb {
namespace {

enum class Work { kReindex, kPack };

int Maintain(int argc, char** argv, Work work) {
  static const option kOptions[] = {
      {"quiet", no_argument, nullptr, 'q'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  const char* usage = work == Work::kReindex ? "usage: kelmdb reindex FILE.DBF [X.NDX]...\n"
                                             : "usage: kelmdb pack FILE.DBF [X.NDX]...\n";
  OptionParser parser(argc, argv, "hq", kOptions);
  for (int c; (c = parser.Next()) != -1;) {
    if (c == '?') return kExitUsage;
    if (c == 'h') {
      std::fputs(usage, stdout);
      return kExitOk;
    }
  }
  std::vector<std::string> files = parser.positional;
  if (files.empty()) return UsageError(work == Work::kReindex ? "reindex needs a data file" : "pack needs a data file");
  for (size_t i = 0; i < files.size(); ++i) files[i] = WithExtension(files[i], i == 0 ? ".DBF" : ".NDX");
  for (const std::string& file : files) {
    if (!CheckRegularFile(file)) return kExitFaults;
  }
  const std::string data = files[0];
  std::vector<std::string> dos;
  if (!StartEngine(files, &dos)) return kExitUsage;
  SetCurrentFile(data);
  if (db::DbfOpen(dos[0].c_str()) < 0) return kExitFaults;
  if (files.size() == 1) {
    // No index named: every index beside the file that fits its fields, so
    // that none is left describing records that moved.
    for (const std::string& index : IndexesBeside(data, false)) {
      files.push_back(index);
      dos.push_back(dos[0].substr(0, 3) + NameOf(index));
    }
  }
  for (size_t i = 1; i < files.size(); ++i) {
    SetCurrentFile(files[i]);
    if (db::NdxOpen(dos[i].c_str()) < 0) return kExitFaults;
  }
  SetCurrentFile(data);
  if (!LockWholeFile(data)) return kExitFaults;
  db::WorkArea* area = db::CurrentWorkArea();
  const int32_t before = db::AreaRecCount(*area);
  int16_t result = work == Work::kPack ? db::DbfPack() : db::NdxRebuild(-1);
  if (result != 0) {
    db::DbfCloseAll();
    return kExitFaults;
  }
  if (work == Work::kPack) {
    int32_t after = db::AreaRecCount(*area);
    std::printf("%s: %d records kept, %d removed\n", Shown(data.data(), data.size()).c_str(), int(after),
                int(before - after));
  }
  for (size_t i = 1; i < files.size(); ++i) {
    std::printf("%s: rebuilt\n", Shown(files[i].data(), files[i].size()).c_str());
  }
  return db::DbfCloseAll() == 0 ? kExitOk : kExitFaults;
}

}  // namespace

int RunReindex(int argc, char** argv) { return Maintain(argc, argv, Work::kReindex); }
int RunPack(int argc, char** argv) { return Maintain(argc, argv, Work::kPack); }

}  // namespace kelm::kelmdb
