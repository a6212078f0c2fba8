// Children started with CreateProcessA; the additions to the environment are
// set in this process around the start (the tests start children from one
// thread) and inherited.

#include "scoped_handle.h"
#include "tool_child.h"
#include "win32.h"

namespace SkribToolTests {

namespace {

struct KernelHandleTraits {
  using Native = HANDLE;
  static Native Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Release(Native handle) noexcept { CloseHandle(handle); }
};
/// A kernel object's handle (a file, a process, a thread), closed by its owner.
/// CreateFileA reports failure with INVALID_HANDLE_VALUE; the process and
/// thread handles of a started child are never that value.
using KernelHandle = skribzuka::ScopedHandle<KernelHandleTraits>;

// Quotes one argument by the rules that the C runtime's command-line parser undoes.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

KernelHandle OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return KernelHandle(CreateFileA(
      path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &attributes, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string ToolPath(const std::string& fileName) { return fileName; }

int RunChild(const std::vector<std::string>& args, const Environment& environment,
             const ChildFiles& files) {
  std::string commandLine;
  for (const std::string& arg : args) commandLine += (commandLine.empty() ? "" : " ") + Quote(arg);

  for (const auto& [name, value] : environment)
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  int exitCode = -1;
  {
    KernelHandle in = OpenInheritable(files.in, false);
    KernelHandle out = OpenInheritable(files.out, true);
    KernelHandle err = OpenInheritable(files.err, true);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
      KernelHandle thread(process.hThread);
      KernelHandle child(process.hProcess);
      WaitForSingleObject(child.Get(), INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(child.Get(), &code);
      exitCode = static_cast<int>(code);
    }
    for (const auto& [name, value] : environment) SetEnvironmentVariableA(name.c_str(), nullptr);
  }  // the child's files are closed before they are read
  return exitCode;
}

}  // namespace SkribToolTests
