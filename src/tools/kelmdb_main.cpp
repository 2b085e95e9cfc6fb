// kelmdb: tools for data and index files outside any application.
// `kelmdb check INDEX.NDX DATA.DBF` walks an index against its data file.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core_internal.h"
#include "db/db_internal.h"
#include "db/ndx_check.h"
#include "platform/platform.h"

namespace {

constexpr int kSound = 0;
constexpr int kFaults = 1;
constexpr int kUnusable = 2;

void ShowEngineMessage(const char* text, uint8_t) { std::fprintf(stderr, "kelmdb: %s\n", text); }

void PrintFault(const char* fault, void*) { std::printf("%s\n", fault); }

// Splits a host path into its folder (mapped to a drive) and its name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int Usage() {
  std::fprintf(stderr, "usage: kelmdb check INDEX.NDX DATA.DBF\n");
  return kUnusable;
}

int Check(const std::string& index_path, const std::string& data_path) {
  std::string data_folder, data_name, index_folder, index_name;
  SplitPath(data_path, &data_folder, &data_name);
  SplitPath(index_path, &index_folder, &index_name);
  if (data_name.empty() || index_name.empty()) return Usage();
  kelm::platform::HostOptions options;
  options.drives.push_back({'C', data_folder});
  options.drives.push_back({'D', index_folder});
  std::string error;
  if (!kelm::platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kUnusable;
  }
  kelm::core::MessageSinkForTests = ShowEngineMessage;
  kelm::db::DbEngineInit(10, 10, 12, 1000);
  int16_t area = kelm::db::DbfOpenAsIs(("C:\\" + data_name).c_str());
  if (area < 0) return kUnusable;
  kelm::db::NdxCheckResult result;
  if (!kelm::db::CheckIndexFile(("D:\\" + index_name).c_str(), area, PrintFault, nullptr, &result)) {
    return kUnusable;
  }
  std::printf("%s: %d faults; %d blocks, %d keys, depth %d\n", index_path.c_str(), int(result.faults),
              int(result.blocks), int(result.keys), int(result.depth));
  return result.faults == 0 ? kSound : kFaults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "check") != 0) return Usage();
  return Check(argv[2], argv[3]);
}
