// Seeded mutation of valid inputs and bounded runs of the readers under test:
// every case is reproducible from its number, and a hang ends the run.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "builtins/builtins.h"

namespace kelm::test {

// Damaged code may call the built-ins that run host commands, with any text:
// in this program and the programs it starts they run a command that does
// nothing.
constexpr const char* kHarmlessInterpreter = "/bin/true";
// The variable exists for its initializer, which changes this process's environment without any
// test having to call it; children inherit the setting.
[[maybe_unused]] const bool kCommandsDisarmed = setenv("COMSPEC", kHarmlessInterpreter, 1) == 0;
// The loaded images and screens call the built-ins, as the run-time's own.
[[maybe_unused]] const bool kBuiltinsInstalled = (builtins::InstallBuiltins(), true);

// atoi reads leading digits and gives 0 for other text, so "50x" means 50 cases, while "abc", "0"
// and "-5" give the fallback.
int FuzzIterations(int fallback) {
  const char* text = std::getenv("KELM_FUZZ_ITERATIONS");
  if (text == nullptr || *text == 0) return fallback;
  int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

// The standard fixes the output of both seed_seq and mt19937, so a case number names the same
// input with any library. Changing the hash, the constant or the order of the seed words renumbers
// every case and makes reported numbers useless.
std::mt19937 CaseGenerator(const std::string& stream, int index) {
  // FNV-1a of the name keeps streams of different tests apart.
  uint32_t hash = 2166136261u;
  for (unsigned char c : stream) hash = (hash ^ c) * 16777619u;
  std::seed_seq seed{hash, uint32_t(index), 0x4b454c4du};
  return std::mt19937(seed);
}

namespace {

// A number from 0 to bound - 1. A plain remainder is used because the standard's distributions may
// differ between libraries, which would break replay by case number. A bound of 0 draws nothing
// from the generator.
uint32_t Below(std::mt19937& generator, uint32_t bound) {
  return bound == 0 ? 0 : uint32_t(generator() % bound);
}

// Numbers that sit on the edges of what a count, offset or length may be.
uint32_t BoundaryValue(std::mt19937& generator, size_t file_size, int width) {
  const uint32_t max = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t half = max / 2;
  const uint32_t size = uint32_t(file_size);
  // The sums wrap and the mask on return cuts them to the field: with a 300-byte file and width 1,
  // `size` becomes 44 and 0x200 becomes 0.
  const uint32_t values[] = {0,        1,        2,         max,          max - 1,
                             half,     half + 1, half - 1,  size,         size + 1,
                             size - 1, size / 2, size * 2,  0x80,         0x7F,
                             0x100,    0x1FF,    0x200,     0x201,        512u * 1000000u,
                             10,       81,       128,       129,          255};
  uint32_t value = values[Below(generator, std::size(values))];
  if (Below(generator, 8) == 0) value = uint32_t(generator());
  return value & max;
}

// Little-endian: 0x0201 with width 2 writes 01, then 02. Bytes that would fall past the end are
// dropped, since a hinted offset can lie there after an earlier cut.
void Store(FuzzBytes& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width && at + size_t(i) < bytes.size(); ++i)
    bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Applies one damage. Every position is chosen at `keep` or later, so the prefix survives cuts,
// insertions and removals too. The input must hold at least `keep` bytes, because the insertion
// starts from that offset.
void MutateOnce(FuzzBytes& bytes, std::mt19937& generator, const std::vector<FieldHint>& hints,
                size_t keep) {
  const size_t size = bytes.size();
  const size_t room = size > keep ? size - keep : 0;
  // With keep 106 and size 206 this gives 106 to 205. With no room it would give the end itself,
  // hence the checks of `room` before its uses.
  auto anywhere = [&]() { return keep + Below(generator, uint32_t(room)); };
  switch (Below(generator, 10)) {
    case 0:   // one bit
      if (room > 0) bytes[anywhere()] ^= uint8_t(1u << Below(generator, 8));
      break;
    case 1:   // one byte, random or on an edge
      if (room > 0) {
        const uint8_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFE, ' ', '0', '9', '*', 0x0D, 0x1A};
        bytes[anywhere()] = Below(generator, 2) ? uint8_t(generator())
                                                : edges[Below(generator, std::size(edges))];
      }
      break;
    case 2:
    case 3:
    case 4: {  // a boundary number, at a hinted field when there are hints
      int width = 1 << Below(generator, 3);
      size_t at;
      // Given hints, three in four of these land on a hinted field with that field's width; the
      // rest go anywhere with a width of 1, 2 or 4.
      if (!hints.empty() && Below(generator, 4) != 0) {
        const FieldHint& hint = hints[Below(generator, uint32_t(hints.size()))];
        at = hint.offset;
        width = hint.width;
      } else {
        if (room == 0) break;
        at = anywhere();
      }
      // Hints describe the undamaged input and are not shifted after insertions or removals, so in
      // later rounds they may hit other bytes. Those inside the prefix are skipped.
      if (at >= keep) Store(bytes, at, BoundaryValue(generator, size, width), width);
      break;
    }
    case 5:   // cut
      // The new length is between `keep` and size - 1, so at least one byte goes.
      if (room > 0) bytes.resize(anywhere());
      break;
    case 6: {  // a run of random bytes inserted
      // The extra 1 allows the position just past the last byte, which appends the run.
      size_t at = keep + Below(generator, uint32_t(room + 1));
      FuzzBytes run(1 + Below(generator, 32));
      for (uint8_t& b : run) b = uint8_t(generator());
      bytes.insert(bytes.begin() + long(at), run.begin(), run.end());
      break;
    }
    case 7: {  // a run removed
      if (room == 0) break;
      size_t at = anywhere();
      size_t length = std::min<size_t>(1 + Below(generator, 64), size - at);
      bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + length));
      break;
    }
    case 8: {  // a run copied over another place
      if (room < 2) break;
      size_t from = anywhere(), to = anywhere();
      // Clipped so that neither range passes the end. The two may overlap, which memmove allows
      // and memcpy does not.
      size_t length = std::min<size_t>({1 + Below(generator, 64), size - from, size - to});
      std::memmove(bytes.data() + to, bytes.data() + from, length);
      break;
    }
    default: {  // a run filled with one byte
      if (room == 0) break;
      size_t at = anywhere();
      size_t length = std::min<size_t>(1 + Below(generator, 32), size - at);
      std::memset(bytes.data() + at, Below(generator, 2) ? 0 : 0xFF, length);
      break;
    }
  }
}

}  // namespace

// Each round damages the result of the one before. The result can still equal the input, for
// instance when a boundary value was already there, so callers can't count on a difference.
FuzzBytes Mutate(const FuzzBytes& input, std::mt19937& generator,
                 const std::vector<FieldHint>& hints, size_t keep_prefix) {
  FuzzBytes bytes = input;
  int rounds = 1 + int(Below(generator, 4));
  for (int i = 0; i < rounds; ++i) MutateOnce(bytes, generator, hints, keep_prefix);
  return bytes;
}

// The lengths ascend without repeats and leave out `size` itself. For size 10128 and 2000 samples
// they are 0 to 63, then 64, 69, 74 up to 10059, then 10064 to 10127.
std::vector<size_t> CutLengths(size_t size, size_t samples) {
  std::vector<size_t> lengths;
  if (size <= samples + 128) {
    for (size_t n = 0; n < size; ++n) lengths.push_back(n);
    return lengths;
  }
  for (size_t n = 0; n < 64; ++n) lengths.push_back(n);
  for (size_t i = 0; i < samples; ++i) lengths.push_back(64 + (size - 128) * i / samples);
  for (size_t n = size - 64; n < size; ++n) lengths.push_back(n);
  return lengths;
}

void WriteBytes(const std::string& path, const FuzzBytes& bytes) {
  // Overwritten and then cut to size rather than opened with O_TRUNC: on
  // ext4 a file truncated on open is flushed to the disk when closed, which
  // would make each case cost milliseconds.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  // A failed ASSERT returns from this function alone; the caller carries on with the failure
  // recorded.
  ASSERT_GE(fd, 0) << path;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) break;
    done += size_t(written);
  }
  EXPECT_EQ(done, bytes.size()) << path;
  // Removes the tail of a longer earlier case: after 500 bytes, a case of 300 would otherwise be
  // read with 200 stale bytes behind it.
  EXPECT_EQ(ftruncate(fd, off_t(bytes.size())), 0) << path;
  close(fd);
}

// A file that can't be opened gives an empty result, just as an empty file does.
FuzzBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FuzzBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Hex(const FuzzBytes& bytes, size_t limit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  if (bytes.size() > limit) text += "...";
  return text;
}

namespace {

// The name depends on the test and index alone, so a repeated failure overwrites its earlier file.
// `test` becomes part of the file name and should hold no slash.
std::string FailingInputPath(const std::string& test, int index) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kelm-fuzz-" + test + "-" +
         std::to_string(index) + ".bin";
}

}  // namespace

std::string KeepFailingInput(const std::string& test, int index, const FuzzBytes& bytes) {
  const std::string path = FailingInputPath(test, index);
  WriteBytes(path, bytes);
  return path + (bytes.size() <= 512 ? " (" + Hex(bytes, 512) + ")" : "");
}

// Output goes to files rather than pipes, so a talkative child can't block on a full pipe while
// the parent merely polls. argv[0] must be a path, as execv does not search PATH. Status 126 also
// stands for failed setup and 127 for a failed exec; a failed fork leaves -1 with both flags
// false.
BoundedRun RunBounded(const std::vector<std::string>& argv, const std::string& cwd,
                      int seconds) {
  BoundedRun run;
  TempDir capture;
  const std::string out_path = capture.File("out"), err_path = capture.File("err");
  pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    // A process group of its own lets the timeout also kill programs the child has started.
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A leak report at exit would change the status the test looks at.
    std::string asan = "detect_leaks=0";
    // Ours goes last because the later setting of a sanitizer option wins.
    if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    setenv("COMSPEC", kHarmlessInterpreter, 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The group may not exist yet if the child has not reached setpgid, so the child is also
      // killed directly. The blocking waitpid then reaps it.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Tested first, since a killed child would otherwise count as crashed with status 137 (128 + 9).
  if (run.timed_out) {
    run.status = -1;
  } else if (WIFSIGNALED(status)) {
    run.signalled = true;
    run.status = 128 + WTERMSIG(status);
  } else {
    run.status = WEXITSTATUS(status);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

bool HasCrashReport(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos ||
         err.find("Segmentation fault") != std::string::npos;
}

namespace {

// Filled in before the alarm is armed, because a signal handler can't safely format text or
// allocate. There is one set per process, so guards must not overlap.
char hang_message[512];
char hang_input_path[256];
const FuzzBytes* hang_input = nullptr;

// Only system calls here: the program is stuck somewhere unknown.
void OnHang(int) {
  if (hang_input != nullptr) {
    int fd = open(hang_input_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ssize_t written = write(fd, hang_input->data(), hang_input->size());
      (void)written;
      close(fd);
    }
  }
  ssize_t written = write(2, hang_message, std::strlen(hang_message));
  (void)written;
  std::abort();
}

}  // namespace

// `input` is borrowed: it must outlive the guard and stay unchanged meanwhile. The alarm is armed
// last, when the handler's data is complete; 0 seconds would arm none.
HangGuard::HangGuard(const std::string& test, int index, const FuzzBytes* input, int seconds) {
  hang_input = input;
  std::snprintf(hang_input_path, sizeof(hang_input_path), "%s", FailingInputPath(test, index).c_str());
  std::snprintf(hang_message, sizeof(hang_message), "\nfuzz: %s case %d did not finish in %d s%s%s\n",
                test.c_str(), index, seconds, input != nullptr ? "; input kept in " : "",
                input != nullptr ? hang_input_path : "");
  signal(SIGALRM, OnHang);
  alarm(unsigned(seconds));
}

HangGuard::~HangGuard() {
  // Disarmed before the pointer is cleared, so that a late alarm still finds the input to save.
  alarm(0);
  hang_input = nullptr;
}

}  // namespace kelm::test
