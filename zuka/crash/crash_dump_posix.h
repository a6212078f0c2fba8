#pragma once
// The crash report file of the POSIX handler: signal, code, fault address,
// registers, the crashing thread's backtrace and the memory map, written with
// async-signal-safe calls only.

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <string_view>

namespace zuka::crash {

/// The module that holds an address, found in /proc/self/maps.
struct ModuleOf {
  char name[256] = {};  // the file name without its folder; empty when none holds it
  std::uint64_t offset = 0;
};

/// What the report file says of one crash.
struct DumpFacts {
  const char* signalName;
  const char* what;
  const siginfo_t* info;
  const ucontext_t* context;
  std::uint64_t instruction;
  const ModuleOf* module;
  std::int64_t unixMicros;
  const char* executable;
  /// The crashing client's last records as lines (recent_report.h); empty: none.
  std::string_view recent = {};
};

/// The address of the instruction that the signal interrupted; 0 when the machine's
/// registers are not known here.
std::uint64_t InstructionAddress(const ucontext_t* context);
/// Finds the module that holds `address` and the address's offset in it.
void FindModule(std::uint64_t address, ModuleOf& module);
/// Called once in the normal context before any crash.
void PrepareDumpWriting();
/// Writes the report to the open `file`.
void WriteDump(int file, const DumpFacts& facts);

}  // namespace zuka::crash
