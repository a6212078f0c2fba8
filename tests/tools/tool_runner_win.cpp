// Children started with CreateProcessA; the additions to the environment are
// set in this process around the start (the tests start children from one
// thread) and inherited.

#include <cstdio>

#include "tool_runner.h"
#include "win32.h"

namespace SkribToolTests {

namespace {

// Quotes one argument by the rules that the C runtime's command-line parser undoes.
std::string Quote(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    // Held back until the next character is known: backslashes are literal unless a quote follows
    // them.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Doubles the backslashes and adds one to escape the quote: one backslash before a quote
    // becomes three.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Doubled so that the last one does not escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE OpenInheritable(const std::string& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string ToolPath(const std::string& fileName) { return fileName; }

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const Environment& environment) {
  std::string inPath = UniqueName("stdin");
  std::string outPath = UniqueName("stdout");
  std::string errPath = UniqueName("stderr");
  // Input and output go through files, so neither process can block on a full pipe.
  WriteFile(inPath, input);
  std::string commandLine;
  for (const std::string& arg : args) commandLine += (commandLine.empty() ? "" : " ") + Quote(arg);

  for (const auto& [name, value] : environment)
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  HANDLE in = OpenInheritable(inPath, false);
  HANDLE out = OpenInheritable(outPath, true);
  HANDLE err = OpenInheritable(errPath, true);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ToolResult result;
  // With no application name given, the program is the first argument of the command line. The
  // TRUE lets the child inherit the three file handles.
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // A null value deletes the variable, where an empty string would be a value.
  for (const auto& [name, value] : environment) SetEnvironmentVariableA(name.c_str(), nullptr);
  // Closed before the files are removed: they were opened without delete sharing, so an open
  // handle would make the removal fail.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace SkribToolTests
