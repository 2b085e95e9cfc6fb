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
  bool quiet = false;
  for (int c; (c = parser.Next()) != -1;) {
    if (c == '?') return kExitUsage;
    if (c == 'q') quiet = true;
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
  std::vector<int16_t> numbers;
  for (size_t i = 1; i < files.size(); ++i) {
    SetCurrentFile(files[i]);
    numbers.push_back(db::NdxOpen(dos[i].c_str()));
    if (numbers.back() < 0) return kExitFaults;
  }
  SetCurrentFile(data);
  if (!LockWholeFile()) return kExitFaults;
  db::WorkArea* area = db::CurrentWorkArea();
  const int32_t before = db::AreaRecCount(*area);
  // The engine's rebuild and pack say nothing while they work; on a
  // terminal a line names what is being done.
  const bool tell = !quiet && StderrIsTerminal();
  auto note = [&](const std::string& text) {
    if (tell) std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  };
  int16_t result = 0;
  if (work == Work::kPack) {
    note("pack: " + Shown(data.data(), data.size()) + ", " + std::to_string(before) + " records");
    result = db::DbfPack();
  } else {
    for (size_t i = 0; i < numbers.size() && result == 0; ++i) {
      note("reindex: " + Shown(files[i + 1].data(), files[i + 1].size()) + " (" + std::to_string(i + 1) + " of " +
           std::to_string(numbers.size()) + "), " + std::to_string(before) + " records");
      result = db::NdxRebuild(numbers[i]);
    }
  }
  note("");
  if (result != 0) {
    (void)db::DbfCloseAll();   // the failed rebuild is the outcome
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
