// Helpers of the end-to-end tests of the file, program and machine
// built-ins: an application that runs some lines and shows some values.
#ifndef KELM_TESTS_E2E_SYSTEM_E2E_H_
#define KELM_TESTS_E2E_SYSTEM_E2E_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::test {

// An application whose main rule runs `lines` and then shows `outputs`
// (expressions, one per screen row from row 0) until a key is pressed.
inline std::string App(const std::string& declarations, const std::string& lines,
                const std::vector<std::string>& outputs) {
  std::string source = "main go\n" + declarations + "\nrule go\n" + lines + "\n  and display show\nend\n";
  source += "screen show\n  picture\n";
  for (size_t i = 0; i < outputs.size(); ++i) source += "    |" + std::string(60, ' ') + "|\n";
  source += "  end\n";
  for (size_t i = 0; i < outputs.size(); ++i) {
    source += "  output " + outputs[i] + " at 0, " + std::to_string(i) + " width 60\n";
  }
  return source + "end\n";
}

// Row `row` of the dump without the blanks before it (numbers may be shown
// right-aligned in their field).
inline std::string Cell(const std::string& screen, int row) {
  std::string line = ScreenRow(screen, row);
  return line.substr(std::min(line.size(), line.find_first_not_of(' ')));
}

// Faults kelmdb check lists that a kill in the middle of one record's
// write may leave: a stale entry of the record beside its own, or no entry
// yet for a record just appended. The record each names is added to
// *records; false when a fault is of another kind (the tree itself unsound),
// with those faults in *other.
inline bool OnlyInFlightFaults(const std::string& check_output, std::set<std::string>* records, std::string* other) {
  static const char* const kInFlight[] = {" differs from the record's key", ": 2 entries", ": no entry"};
  bool sound = true;
  for (size_t at = 0; at < check_output.size();) {
    const size_t end = std::min(check_output.find('\n', at), check_output.size());
    const std::string line = check_output.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.rfind("status ", 0) == 0 || line.find(" faults; ") != std::string::npos) continue;
    const size_t named = line.find("record ");
    const bool in_flight = named != std::string::npos &&
                           std::any_of(std::begin(kInFlight), std::end(kInFlight),
                                       [&](const char* kind) { return line.find(kind) != std::string::npos; });
    if (!in_flight) {
      sound = false;
      *other += line + "\n";
      continue;
    }
    records->insert(line.substr(named + 7, line.find_first_not_of("0123456789", named + 7) - named - 7));
  }
  return sound;
}

// An application that creates D:\SHARED.DBF for the tests of several
// processes: WHO C 2, SEQ N 5, HITS N 6, with record 1 the shared counter
// (WHO "--", HITS 0); then `more_lines`, each beginning "  and ".
inline std::string SharedCounterFile(const std::string& more_lines = "") {
  return "main go\nnumber r, a, widths[3], decs[3]\nstring names[3], types[3]\n"
         "rule go\n"
         "  let names[0] = \"WHO\"\n  and let types[0] = \"C\"\n  and let widths[0] = 2\n"
         "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 5\n"
         "  and let names[2] = \"HITS\"\n  and let types[2] = \"N\"\n  and let widths[2] = 6\n"
         "  and let r = DBCREATE(\"D:\\\\SHARED\", 3, names, types, widths, decs)\n"
         "  and let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBAPPEND()\n"
         "  and let $WHO = \"--\"\n  and let #HITS = 0\n" +
         more_lines + "end\n";
}

// Why the host gives no file lease on a new file in folder dir (not the
// file's owner, leases switched off, a file system without them); empty
// when it gives one. The tests of leases are skipped with it.
inline std::string NoLeaseReason(const std::string& dir) {
  const std::string path = dir + "/lease-probe";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot make " + path;
  std::string reason;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) reason = std::string("no file leases here: ") + std::strerror(errno);
  close(fd);
  unlink(path.c_str());
  return reason;
}

// Waits (up to two minutes) until the file holds `text`.
inline bool WaitForText(const std::string& path, const std::string& text) {
  for (int tries = 0; tries < 12000; ++tries) {
    if (FileExists(path) && ReadFile(path).find(text) != std::string::npos) return true;
    platform::WaitRealTime(10);
  }
  return false;
}

// Sets /proc/sys/fs/lease-break-time for the test and puts it back.
class LeaseBreakTime {
 public:
  explicit LeaseBreakTime(int seconds) {
    saved_ = ReadFile(kPath);
    FILE* file = std::fopen(kPath, "w");
    if (file == nullptr) return;
    set_ = std::fprintf(file, "%d\n", seconds) > 0;
    set_ = std::fclose(file) == 0 && set_;
  }
  ~LeaseBreakTime() {
    if (!set_) return;
    FILE* file = std::fopen(kPath, "w");
    if (file == nullptr) return;
    std::fputs(saved_.c_str(), file);
    std::fclose(file);
  }
  bool set() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/lease-break-time";
  std::string saved_;
  bool set_ = false;
};

// The state letter of process pid in /proc (T when stopped), '?' when gone.
inline char ProcessState(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t after = stat.rfind(')');
  return after == std::string::npos || after + 2 >= stat.size() ? '?' : stat[after + 2];
}

}  // namespace kelm::test

#endif  // KELM_TESTS_E2E_SYSTEM_E2E_H_
