// kelmc: compiles Kelm source into an application image (a standalone file,
// or appended to a copy of the run-time) and lists images.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/kelmc/kelmc.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: kelmc [options] SOURCE.kelm          compile SOURCE into an application image\n"
    "       kelmc --disasm=FILE                  list the image that FILE carries\n"
    "\n"
    "  -o, --output=FILE         the image or program to write (default: SOURCE with .kvi,\n"
    "                            or without extension for --exe)\n"
    "      --exe                 write the run-time with the image appended: one program\n"
    "      --runtime=FILE        the run-time for --exe (default: kelm beside kelmc)\n"
    "      --input-charset=SET   the sources' character set: utf-8 (default) or cp437\n"
    "      --disasm=FILE         list the image that FILE carries\n"
    "      --list-builtins       print the reference of the built-in functions (Markdown)\n"
    "  -h, --help                show this text\n"
    "      --version             show the version\n";

// Reads a whole regular file; false with the host's reason.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
  // On Linux a folder opens for reading without complaint and fails only at the first fread, so
  // the ferror test after the loop is what catches it.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  // The errno value is taken before fclose, which may change it.
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) *reason = std::strerror(error);   // a folder: "Is a directory"
  return error == 0;
}

// Writes a whole file; false with the host's reason.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  // An empty vector passes: fwrite then returns 0, which equals its size.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int error = written ? 0 : errno;
  // fclose flushes what stdio still buffers, so a full disk may show only here. It is tested first
  // so that the file is closed even after a short write, and the errno of that write wins over the
  // one from closing.
  if (std::fclose(file) != 0 || !written) {
    *reason = std::strerror(error != 0 ? error : errno);
    return false;
  }
  return true;
}

// The run-time that sits beside this program.
std::string RuntimeBeside(const char* argv0) {
  // The /proc link gives the real location even when kelmc was found through PATH, where argv[0]
  // holds no folder. /opt/bin/kelmc leads to /opt/bin/kelm.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::path(argv0);
  return (self.parent_path() / "kelm").string();
}

// Returns the exit status, so that main can report and leave in one statement. Status 2 stands for
// wrong usage and file trouble, 1 for a source that does not compile.
int UsageError(const std::string& message) {
  std::cerr << "kelmc: " << message << "\nTry 'kelmc --help'.\n";
  return 2;
}

int FileError(const std::string& path, const std::string& reason) {
  std::cerr << "kelmc: " << path << ": " << reason << "\n";
  return 2;
}

// The listing is printed whatever the result, so a false from the lister still shows what it
// produced and ends with status 1.
int Disassemble(const std::string& path) {
  std::vector<uint8_t> file;
  std::string reason;
  if (!ReadBytes(path, &file, &reason)) return FileError(path, reason);
  std::string listing;
  const bool whole = kelm::kelmc::Disassemble(file, &listing);
  std::cout << listing;
  return whole ? 0 : 1;
}

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The values start at 256, above every character code, so a long option can never be mistaken for
// 'o', 'h', ':' or '?'.
enum Option { kExe = 256, kRuntime, kDisasm, kInputCharset, kVersion, kListBuiltins };

}  // namespace

int main(int argc, char** argv) {
  std::string source_path, output_path, runtime_path, disasm_path;
  bool exe = false, cp437 = false;
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},   {"exe", no_argument, nullptr, kExe},
      {"runtime", required_argument, nullptr, kRuntime}, {"disasm", required_argument, nullptr, kDisasm},
      {"input-charset", required_argument, nullptr, kInputCharset},
      {"list-builtins", no_argument, nullptr, kListBuiltins},
      {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  // getopt's own messages are turned off; the cases below word them instead.
  opterr = 0;
  for (;;) {
    // The leading colon makes getopt return ':' for a missing value, apart from the '?' it returns
    // for other errors.
    const int chosen = getopt_long(argc, argv, ":o:h", kOptions, nullptr);
    if (chosen == -1) break;
    // The option as typed (without a value given with "="), for the messages.
    std::string typed = optind > 1 && optind - 1 < argc ? argv[optind - 1] : "";
    // "--exe=5" is cut to "--exe", the form that the search through kOptions below compares with.
    if (typed.rfind("--", 0) == 0) typed = typed.substr(0, typed.find('='));
    else if (optopt > 0 && optopt < 256) typed = std::string("-") + char(optopt);
    switch (chosen) {
      case 'o': output_path = optarg; break;
      case kExe: exe = true; break;
      case kRuntime: runtime_path = optarg; break;
      case kDisasm: disasm_path = optarg; break;
      case kInputCharset: {
        const std::string set = optarg;
        if (set == "cp437" || set == "CP437" || set == "437") cp437 = true;
        else if (set == "utf-8" || set == "UTF-8" || set == "utf8") cp437 = false;
        else return UsageError("unknown character set '" + set + "' (utf-8 or cp437)");
        break;
      }
      // This option, the help and the version leave at once, so they need no source file, but a
      // wrong option before them is still reported first.
      case kListBuiltins: std::cout << kelm::kelmc::BuiltinReference(); return 0;
      case 'h': std::cout << kUsage; return 0;
      case kVersion: std::cout << "kelmc, the Kelm compiler, for the Kelm run-time 2.11\n"; return 0;
      case ':': return UsageError("option '" + typed + "' needs a value");
      default:
        // getopt returns '?' both for an unknown option and for a value given to one that takes
        // none. Finding the name in the table tells them apart: "--exe=5" takes no value. The
        // closing entry has a null name and must be skipped.
        for (const struct option& known : kOptions)
          if (known.name != nullptr && typed == std::string("--") + known.name)
            return UsageError("option '" + typed + "' takes no value");
        return UsageError("unknown option '" + typed + "'");
    }
  }
  // getopt_long has moved the plain arguments behind the options, so a source named before an
  // option is found here too.
  for (int i = optind; i < argc; ++i) {
    if (!source_path.empty()) return UsageError("more than one source file");
    source_path = argv[i];
  }
  if (!disasm_path.empty()) {
    if (!source_path.empty() || exe) return UsageError("--disasm takes only the file to list");
    return Disassemble(disasm_path);
  }
  if (source_path.empty()) return UsageError("no source file");
  if (exe && runtime_path.empty()) runtime_path = RuntimeBeside(argv[0]);
  // "dir/app.kelm" becomes "dir/app.kvi", or "dir/app" with --exe. A source without an extension
  // would then name itself under --exe, which the next check refuses.
  if (output_path.empty()) {
    fs::path out(source_path);
    out.replace_extension(exe ? "" : ".kvi");
    output_path = out.string();
  }

  // Never write over the source or over the run-time being copied.
  std::error_code same_error;
  // equivalent compares the files and not their spelling, so a link or another path to an input is
  // caught. An output that does not exist yet gives false and sets the error code instead of
  // throwing.
  if (fs::equivalent(output_path, source_path, same_error) ||
      (exe && !runtime_path.empty() && fs::equivalent(output_path, runtime_path, same_error))) {
    std::cerr << "kelmc: the output " << output_path << " would overwrite an input\n";
    return 2;
  }
  std::vector<uint8_t> source;
  std::string reason;
  if (!ReadBytes(source_path, &source, &reason)) return FileError(source_path, reason);
  std::vector<uint8_t> file;
  if (exe) {
    // An empty run-time is refused too; the reason is still blank then, which selects the "empty
    // file" text.
    if (!ReadBytes(runtime_path, &file, &reason) || file.empty()) {
      std::cerr << "kelmc: " << runtime_path << ": " << (file.empty() && reason.empty() ? "empty file" : reason)
                << " (the run-time; give it with --runtime=FILE)\n";
      return 2;
    }
    // The image offset has 32 bits. This limit keeps the size within it and leaves 256 MiB below 4
    // GiB for the image.
    if (file.size() > 0xF0000000u) {
      std::cerr << "kelmc: the run-time " << runtime_path << " is too large to carry an image\n";
      return 2;
    }
  }
  // Without --exe nothing has been read into file, so the offset is 0; otherwise the image starts
  // right after the run-time's last byte.
  const auto image_offset = static_cast<uint32_t>(file.size());
  std::vector<uint8_t> image;
  std::string messages;
  // The source and its includes pass through the same conversion, so one character set holds for
  // all of them.
  const auto as_utf8 = [cp437](const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return cp437 ? kelm::kelmc::Cp437SourceToUtf8(text) : std::string(text);
  };
  const std::string text = as_utf8(source);
  // On failure the reason for it is handed back in place of the text.
  const kelm::kelmc::SourceReader read_include = [&as_utf8](const std::string& path, std::string* included) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadBytes(path, &bytes, &why)) {
      *included = why;
      return false;
    }
    *included = as_utf8(bytes);
    return true;
  };
  kelm::kelmc::MessageCounts counts;
  const bool compiled =
      kelm::kelmc::Compile(source_path, text, image_offset, &image, &messages, read_include, &counts);
  std::cerr << messages;   // errors, or warnings of a compiled source
  // Two errors and one warning print "2 errors, 1 warning"; a count of zero is left out, and with
  // both zero nothing is printed.
  if (counts.errors > 0 && counts.warnings > 0)
    std::cerr << Plural(counts.errors, "error") << ", " << Plural(counts.warnings, "warning") << "\n";
  else if (counts.errors > 0 || counts.warnings > 0)
    std::cerr << (counts.errors > 0 ? Plural(counts.errors, "error") : Plural(counts.warnings, "warning")) << "\n";
  // Leaving before anything is written keeps an earlier output as it was.
  if (!compiled) return 1;
  // The order is fixed: run-time if any, image, then the trailer, which is given the offset where
  // the image begins.
  file.insert(file.end(), image.begin(), image.end());
  kelm::kelmc::AppendTrailer(image_offset, &file);
  // Written beside the output and renamed over it, so that a failed write
  // never leaves a damaged program behind.
  const std::string partial = output_path + ".partial";
  std::error_code error;
  if (!WriteBytes(partial, file, &reason)) {
    fs::remove(partial, error);
    return FileError(output_path, reason);
  }
  // The execute bits are added before the rename, so they are set by the time the program appears
  // under its final name.
  if (exe)
    fs::permissions(partial, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
  fs::rename(partial, output_path, error);
  if (error) {
    // The message is taken first, because remove reuses the same error code.
    reason = error.message();
    fs::remove(partial, error);
    return FileError(output_path, reason);
  }
  return 0;
}
