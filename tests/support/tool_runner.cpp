// Files and names shared by both ways of starting a child.

#include "tool_runner.h"

#include <atomic>
#include <cstdio>

#include "file_handle.h"
#include "tool_child.h"

namespace SkribToolTests {

// Carries a child's standard streams through three uniquely named files: the input is written
// before the start, the outputs are read after RunChild has returned, and then the files are
// removed. If the child leaves no output file, ReadFile yields an empty text, so the exit code has
// to tell a failed start from a silent tool.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const Environment& environment) {
  const ChildFiles files{UniqueName("stdin"), UniqueName("stdout"), UniqueName("stderr")};
  WriteFile(files.in, input);
  ToolResult result;
  result.exitCode = RunChild(args, environment, files);
  result.out = ReadFile(files.out);
  result.err = ReadFile(files.err);
  for (const std::string* path : {&files.in, &files.out, &files.err}) std::remove(path->c_str());
  return result;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  skribzuka::FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.Get())) > 0) bytes.append(buffer, n);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  skribzuka::FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file.Get());
}

std::string UniqueName(const std::string& stem) {
  // The atomic counter keeps names apart within the process, and the process id between processes:
  // process 4242 starts with "tooltest-4242-1-stdin".
  static std::atomic<int> counter{0};
  return "tooltest-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
         stem;
}

}  // namespace SkribToolTests
