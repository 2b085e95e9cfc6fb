// kelmc: compiles Kelm source into an application image (a standalone file,
// or appended to a copy of the run-time) and lists images.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/kelmc/kelmc.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: kelmc SOURCE.kelm [-o APP.kvi]          write a standalone image\n"
    "       kelmc SOURCE.kelm --exe [-o APP] [--runtime=KELM]\n"
    "                                               write the run-time with the image appended\n"
    "       kelmc --disasm FILE                     list the image that FILE carries\n";

// Reads a whole regular file; istream::read reports failures through the
// stream state, so a directory or a read error gives false.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->clear();
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes->insert(bytes->end(), buffer, buffer + in.gcount());
  return !in.bad();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// The run-time that sits beside this program.
std::string RuntimeBeside(const char* argv0) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::path(argv0);
  return (self.parent_path() / "kelm").string();
}

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "kelmc: " << message << "\n";
  std::cerr << kUsage;
  return 2;
}

int Disassemble(const std::string& path) {
  std::vector<uint8_t> file;
  if (!ReadBytes(path, &file)) {
    std::cerr << "kelmc: cannot read " << path << "\n";
    return 2;
  }
  std::string listing;
  const bool whole = kelm::kelmc::Disassemble(file, &listing);
  std::cout << listing;
  return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source_path, output_path, runtime_path, disasm_path;
  bool exe = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "kelmc, the Kelm compiler, for the Kelm run-time 2.11\n";
      return 0;
    } else if (arg == "-o" || arg == "--disasm" || arg == "--runtime") {
      if (i + 1 == argc) return Usage(arg + " needs a file name");
      (arg == "-o" ? output_path : arg == "--disasm" ? disasm_path : runtime_path) = argv[++i];
    } else if (arg.rfind("--runtime=", 0) == 0) {
      runtime_path = arg.substr(10);
    } else if (arg.rfind("--disasm=", 0) == 0) {
      disasm_path = arg.substr(9);
    } else if (arg == "--exe") {
      exe = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (source_path.empty()) {
      source_path = arg;
    } else {
      return Usage("more than one source file");
    }
  }
  if (!disasm_path.empty()) {
    if (!source_path.empty() || exe) return Usage("--disasm takes only the file to list");
    return Disassemble(disasm_path);
  }
  if (source_path.empty()) return Usage("no source file");
  if (exe && runtime_path.empty()) runtime_path = RuntimeBeside(argv[0]);
  if (output_path.empty()) {
    fs::path out(source_path);
    out.replace_extension(exe ? "" : ".kvi");
    output_path = out.string();
  }

  // Never write over the source or over the run-time being copied.
  std::error_code same_error;
  if (fs::equivalent(output_path, source_path, same_error) ||
      (exe && !runtime_path.empty() && fs::equivalent(output_path, runtime_path, same_error))) {
    std::cerr << "kelmc: the output " << output_path << " would overwrite an input\n";
    return 2;
  }
  std::vector<uint8_t> source;
  if (!ReadBytes(source_path, &source)) {
    std::cerr << "kelmc: cannot read " << source_path << "\n";
    return 2;
  }
  std::vector<uint8_t> file;
  if (exe) {
    if (!ReadBytes(runtime_path, &file) || file.empty()) {
      std::cerr << "kelmc: cannot read the run-time " << runtime_path << " (give it with --runtime=FILE)\n";
      return 2;
    }
    if (file.size() > 0xF0000000u) {
      std::cerr << "kelmc: the run-time " << runtime_path << " is too large to carry an image\n";
      return 2;
    }
  }
  const auto image_offset = static_cast<uint32_t>(file.size());
  std::vector<uint8_t> image;
  std::string messages;
  const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
  const kelm::kelmc::SourceReader read_include = [](const std::string& path, std::string* included) {
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, &bytes)) return false;
    included->assign(bytes.begin(), bytes.end());
    return true;
  };
  const bool compiled = kelm::kelmc::Compile(source_path, text, image_offset, &image, &messages, read_include);
  std::cerr << messages;   // errors, or warnings of a compiled source
  if (!compiled) return 1;
  file.insert(file.end(), image.begin(), image.end());
  kelm::kelmc::AppendTrailer(image_offset, &file);
  // Written beside the output and renamed over it, so that a failed write
  // never leaves a damaged program behind.
  const std::string partial = output_path + ".partial";
  std::error_code error;
  if (!WriteBytes(partial, file)) {
    fs::remove(partial, error);
    std::cerr << "kelmc: cannot write " << output_path << "\n";
    return 2;
  }
  if (exe)
    fs::permissions(partial, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
  fs::rename(partial, output_path, error);
  if (error) {
    fs::remove(partial, error);
    std::cerr << "kelmc: cannot write " << output_path << "\n";
    return 2;
  }
  return 0;
}
