#pragma once
// Runs a tool of this build as a child process, with its standard input,
// output and error going through files beside the test.

#include <string>
#include <utility>
#include <vector>

namespace SkribToolTests {

struct ToolResult {
  int exitCode = -1;  // 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

/// The path by which a program of the build's bin/ folder, the tests' working
/// directory, is started.
std::string ToolPath(const std::string& fileName);

/// Runs `args` (the program first) with `input` on its standard input and the
/// variables of `environment` added to this process's environment.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = {},
                   const Environment& environment = {});

/// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
/// Writes a whole file, bytes as they are.
void WriteFile(const std::string& path, const std::string& bytes);
/// A file name in the working directory that no other test of this run uses.
std::string UniqueName(const std::string& stem);

}  // namespace SkribToolTests
