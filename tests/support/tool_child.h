#pragma once
// What the two ways of starting a child (tool_runner_posix.cpp,
// tool_runner_win.cpp) give the portable runner in tool_runner.cpp.

#include <string>
#include <vector>

#include "tool_runner.h"

namespace SkribToolTests {

/// The files that stand in for a child's standard input, output and error.
struct ChildFiles {
  std::string in;
  std::string out;
  std::string err;
};

/// This process's id, which keeps file names of concurrent test programs apart.
int CurrentProcessId();

/// Starts `args` (the program first) with `files` as its standard streams and
/// `environment` added to this process's, waits for it to end and returns its
/// exit code (128 + signal number when a signal ended it); -1 when it could not
/// be started.  The child's files are closed when this returns.
int RunChild(const std::vector<std::string>& args, const Environment& environment,
             const ChildFiles& files);

}  // namespace SkribToolTests
