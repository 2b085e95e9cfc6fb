// Helpers for tests that run the built programs: temporary folders, files,
// compiling Kelm source with kelmc and running kelm headless.
#ifndef KELM_TESTS_SUPPORT_TEST_SUPPORT_H_
#define KELM_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <string>
#include <vector>

namespace kelm::test {

// A fresh empty folder under the system's temporary folder, removed by the
// destructor unless KELM_KEEP_TEST_FILES is set.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);

struct ProcessResult {
  int status = -1;            // exit status, or 128 + signal
  std::string out;            // standard output
  std::string err;            // standard error
  long max_rss_kb = 0;        // peak resident memory of the process
  double processor_seconds = 0;   // user and system time of the process
};
// Runs argv[0] with the arguments in folder cwd (empty: the current one),
// with standard input from /dev/null.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// Compiles `source` with kelmc into dir/name.kvi; returns the image path, or
// an empty string with kelmc's messages in *errors.
std::string CompileKelm(const TempDir& dir, const std::string& source,
                        std::string* errors = nullptr, const std::string& name = "app");

struct KelmRun {
  int status = -1;
  std::string screen;         // --screen dump
  std::string frames;         // --frames dump
  std::string out, err;
  long max_rss_kb = 0;        // peak resident memory of kelm
  double processor_seconds = 0;   // user and system time of kelm
};
// Runs kelm headless on `app` with the key script `keys` in folder dir
// (also drive C), with --screen and --frames and the extra options.
KelmRun RunKelm(const TempDir& dir, const std::string& app, const std::string& keys,
                const std::vector<std::string>& options = {});

// A kelm run as RunKelm's, started in the background. A run still going
// after timeout_seconds is ended by SIGALRM (status 142), so that a hang
// fails a test instead of stopping it; the destructor kills a run not
// finished.
class BackgroundKelm {
 public:
  BackgroundKelm(const TempDir& dir, const std::string& app, const std::string& keys,
                 const std::vector<std::string>& options = {}, unsigned timeout_seconds = 120);
  ~BackgroundKelm();
  BackgroundKelm(const BackgroundKelm&) = delete;
  BackgroundKelm& operator=(const BackgroundKelm&) = delete;
  int pid() const { return pid_; }
  // Waits for the run's end.
  KelmRun Finish();

 private:
  const TempDir& dir_;
  int pid_ = -1;
};

// CompileKelm, then RunKelm on the image; fails the test, and gives an
// empty run, when kelmc refuses the source.
KelmRun CompileAndRun(const TempDir& dir, const std::string& source, const std::string& keys,
                      const std::vector<std::string>& options = {});

// Maps drive C to host folder `dir` for tests that run the engine in
// process; the mapping's error text, empty on success.
std::string MapDriveC(const std::string& dir);

// Line `row` of a screen dump (0-24 text, 25-49 attributes with --attrs);
// empty past the end.
std::string ScreenRow(const std::string& screen, int row);

// `count` attribute bytes (hexadecimal pairs) of text row `row` from
// `column`, in a dump written with --attrs.
std::string DumpAttrs(const std::string& screen, int row, int column, int count);

// The screens of a --frames dump, one a frame, without their headings.
std::vector<std::string> DumpFrames(const std::string& dump);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_TEST_SUPPORT_H_
