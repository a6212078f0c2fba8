#pragma once
// The modules loaded in the process, as the crash report names its frames:
// each module's address range, load bias and GNU build id, listed in the
// normal context (at the start and each change of the handler) with
// dl_iterate_phdr, so that the crash only looks addresses up in the list.

#include <cstdint>
#include <string>
#include <vector>

#include "crash_report.h"

namespace zuka::crash {

/// One loaded module.
struct ModuleRange {
  std::uint64_t start = 0;  // of its loaded segments
  std::uint64_t end = 0;
  std::uint64_t bias = 0;               // what the loader added to the addresses of its file
  char name[kFrameModuleMax + 1] = {};  // the file name without its folder
  char buildId[kBuildIdMax + 1] = {};   // lower-case hex; empty when it has none
};

/// The modules loaded now; the program's own named after `executable`'s file name.
std::vector<ModuleRange> ListModules(const std::string& executable);

/// The build id of the note segment at `notes` of `size` bytes, as lower-case hex at `to`
/// (room for kBuildIdMax + 1); empty when it holds no GNU build-id note.
void FindBuildId(const unsigned char* notes, std::size_t size, char* to);

/// The module that holds `address` when it was loaded after a list was made: found in
/// /proc/self/maps and read from its ELF headers in memory, with open, read and loads of
/// mapped, readable memory only, so that a signal handler may call it.  False when no file
/// is mapped there.
bool FindModuleLoadedLater(std::uint64_t address, ModuleRange& module);

/// The frame of `address` in `modules`: its module, the offset from the module's bias and
/// the module's build id; module "" when none holds it.  No allocation, no lock.
FrameFact FrameAt(const ModuleRange* modules, std::size_t count, std::uint64_t address);
inline FrameFact FrameAt(const std::vector<ModuleRange>& modules, std::uint64_t address) {
  return FrameAt(modules.data(), modules.size(), address);
}

}  // namespace zuka::crash
