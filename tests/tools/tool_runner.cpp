// Files and names shared by both ways of starting a child.

#include "tool_runner.h"

#include <atomic>
#include <cstdio>

namespace SkribToolTests {

// Reads and writes whole files in binary mode, so that line ends stay as they are, and makes names
// for temporary files. CurrentProcessId is defined per platform.
int CurrentProcessId();

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A file that does not open reads the same as an empty one.
  if (file == nullptr) return bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string UniqueName(const std::string& stem) {
  // The process id separates parallel test runs, the counter calls within one run.
  static std::atomic<int> counter{0};
  return "tooltest-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
         stem;
}

}  // namespace SkribToolTests
