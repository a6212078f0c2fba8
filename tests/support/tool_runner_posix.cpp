// Children started with posix_spawn; the environment is this process's plus
// the additions.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "tool_child.h"

// Builds the child's environment and arguments as null-terminated pointer arrays, lets posix_spawn
// open the stream files as descriptors 0 to 2, and waits for the end. ToolPath adds "./" because
// posix_spawn takes a path and does not search PATH.
extern char** environ;

namespace SkribToolTests {

int CurrentProcessId() { return static_cast<int>(getpid()); }

std::string ToolPath(const std::string& fileName) { return "./" + fileName; }

int RunChild(const std::vector<std::string>& args, const Environment& environment,
             const ChildFiles& files) {
  // Keyed by name, so that an addition replaces an inherited variable instead of standing beside
  // it as a duplicate.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr)
      variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of `envText`, so that vector has to be complete before the
  // first one is taken and must outlive the spawn.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText(args);
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, files.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  int exitCode = -1;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by signal 9 gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return exitCode;
}

}  // namespace SkribToolTests
