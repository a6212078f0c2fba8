// The loaded modules and their build ids, read from the program headers that
// the dynamic loader reports for each.

#include "crash_modules_posix.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

namespace zuka::crash {

namespace {

constexpr std::uint32_t kGnuBuildId = 3;  // NT_GNU_BUILD_ID

std::size_t Aligned4(std::size_t size) { return (size + 3) & ~static_cast<std::size_t>(3); }

void CopyName(const char* path, char* to) {
  const char* slash = std::strrchr(path, '/');
  const std::string_view name =
      std::string_view(slash != nullptr ? slash + 1 : path).substr(0, kFrameModuleMax);
  std::memcpy(to, name.data(), name.size());
  to[name.size()] = '\0';
}

struct Listing {
  const std::string* executable;
  std::vector<ModuleRange>* modules;
};

int AddModule(struct dl_phdr_info* info, std::size_t, void* data) {
  auto& listing = *static_cast<Listing*>(data);
  ModuleRange module;
  module.bias = info->dlpi_addr;
  bool loaded = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    const std::uint64_t at = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      module.start = loaded ? std::min(module.start, at) : at;
      module.end = std::max(module.end, at + header.p_memsz);
      loaded = true;
    } else if (header.p_type == PT_NOTE && module.buildId[0] == '\0') {
      FindBuildId(reinterpret_cast<const unsigned char*>(at), header.p_memsz, module.buildId);
    }
  }
  if (!loaded) return 0;
  // The program itself comes first with no name; the vdso has one of its own.
  const char* path = info->dlpi_name;
  CopyName(path != nullptr && *path != '\0' ? path : listing.executable->c_str(), module.name);
  listing.modules->push_back(module);
  return 0;
}

}  // namespace

void FindBuildId(const unsigned char* notes, std::size_t size, char* to) {
  to[0] = '\0';
  std::size_t at = 0;
  while (at <= size && size - at >= 12) {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    std::memcpy(&nameSize, notes + at, 4);
    std::memcpy(&descSize, notes + at + 4, 4);
    std::memcpy(&type, notes + at + 8, 4);
    const std::size_t name = at + 12;
    if (nameSize > size - name) return;
    const std::size_t desc = name + Aligned4(nameSize);
    if (desc > size || descSize > size - desc) return;
    if (type == kGnuBuildId && nameSize == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
      const std::size_t bytes = std::min<std::size_t>(descSize, kBuildIdMax / 2);
      for (std::size_t i = 0; i < bytes; ++i) {
        to[2 * i] = "0123456789abcdef"[notes[desc + i] >> 4];
        to[2 * i + 1] = "0123456789abcdef"[notes[desc + i] & 0xF];
      }
      to[2 * bytes] = '\0';
      return;
    }
    at = desc + Aligned4(descSize);
  }
}

std::vector<ModuleRange> ListModules(const std::string& executable) {
  std::vector<ModuleRange> modules;
  Listing listing{&executable, &modules};
  dl_iterate_phdr(AddModule, &listing);
  return modules;
}

FrameFact FrameAt(const std::vector<ModuleRange>& modules, std::uint64_t address) {
  FrameFact frame;
  frame.address = address;
  for (const ModuleRange& module : modules) {
    if (address < module.start || address >= module.end) continue;
    frame.module = module.name;
    frame.offset = address - module.bias;
    frame.buildId = module.buildId;
    break;
  }
  return frame;
}

}  // namespace zuka::crash
