// The loaded modules and their build ids, read from the program headers that
// the dynamic loader reports for each.

#include "crash_modules_posix.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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

/// One line of /proc/self/maps.
struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  bool readable = false;
  std::string_view path;  // empty for anonymous memory
};

std::uint64_t TakeHex(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  text.remove_prefix(i);
  return value;
}

void SkipWord(std::string_view& text) {
  while (!text.empty() && text.front() != ' ') text.remove_prefix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

// START-END PERMS OFFSET DEV INODE [PATH]
bool ParseMapping(std::string_view line, Mapping& mapping) {
  mapping.start = TakeHex(line);
  if (line.empty() || line.front() != '-') return false;
  line.remove_prefix(1);
  mapping.end = TakeHex(line);
  SkipWord(line);
  mapping.readable = !line.empty() && line.front() == 'r';
  SkipWord(line);
  mapping.offset = TakeHex(line);
  SkipWord(line);
  SkipWord(line);
  SkipWord(line);
  mapping.path = !line.empty() && line.front() == '/' ? line : std::string_view();
  return true;
}

/// Calls `each` with every line of /proc/self/maps, read with open and read into a fixed
/// buffer; a line longer than the buffer is skipped.  Stops when `each` returns false.
template <class Each>
void EachMapping(Each each) {
  const int file = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char buffer[8192];
  std::size_t used = 0;
  for (bool going = true; going;) {
    const ssize_t got = ::read(file, buffer + used, sizeof buffer - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < used && going; ++i) {
      if (buffer[i] != '\n') continue;
      Mapping mapping;
      if (ParseMapping(std::string_view(buffer + begin, i - begin), mapping)) going = each(mapping);
      begin = i + 1;
    }
    if (begin == 0 && used == sizeof buffer) begin = used;  // one line fills it: dropped
    std::memmove(buffer, buffer + begin, used - begin);
    used -= begin;
  }
  ::close(file);
}

/// Up to this many readable ranges of one file are kept, to check reads of its headers.
constexpr int kMostRanges = 8;

}  // namespace

bool FindModuleLoadedLater(std::uint64_t address, ModuleRange& module) {
  char path[512];
  std::size_t pathSize = 0;
  EachMapping([&](const Mapping& mapping) {
    if (address < mapping.start || address >= mapping.end) return true;
    pathSize = std::min(mapping.path.size(), sizeof path);
    if (pathSize > 0) std::memcpy(path, mapping.path.data(), pathSize);
    return false;
  });
  if (pathSize == 0 || pathSize == sizeof path) return false;
  const std::string_view file(path, pathSize);
  // The file's readable mappings, and its first one, which holds the ELF header.
  std::uint64_t from[kMostRanges];
  std::uint64_t to[kMostRanges];
  int ranges = 0;
  std::uint64_t base = 0;
  EachMapping([&](const Mapping& mapping) {
    if (mapping.path != file || !mapping.readable) return true;
    if (mapping.offset == 0 && base == 0) base = mapping.start;
    if (ranges < kMostRanges) {
      from[ranges] = mapping.start;
      to[ranges++] = mapping.end;
    }
    return true;
  });
  const auto readable = [&](std::uint64_t at, std::uint64_t size) {
    for (int i = 0; i < ranges; ++i) {
      if (at >= from[i] && size <= to[i] - at) return true;
    }
    return false;
  };
  if (base == 0 || !readable(base, sizeof(ElfW(Ehdr)))) return false;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_phentsize != sizeof(ElfW(Phdr)) ||
      !readable(base + header->e_phoff, std::uint64_t{header->e_phnum} * sizeof(ElfW(Phdr))))
    return false;
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
  ModuleRange found;
  bool loaded = false;
  for (ElfW(Half) i = 0; i < header->e_phnum; ++i) {
    if (headers[i].p_type != PT_LOAD) continue;
    if (!loaded) {
      // The first segment maps the file from its start, at its page-aligned address.
      const std::uint64_t page = headers[i].p_align > 0 ? headers[i].p_align : 4096;
      found.bias = base - (headers[i].p_vaddr & ~(page - 1));
      found.start = found.bias + headers[i].p_vaddr;
    }
    found.end = std::max(found.end, found.bias + headers[i].p_vaddr + headers[i].p_memsz);
    loaded = true;
  }
  if (!loaded || address < found.start || address >= found.end) return false;
  for (ElfW(Half) i = 0; i < header->e_phnum && found.buildId[0] == '\0'; ++i) {
    const std::uint64_t at = found.bias + headers[i].p_vaddr;
    if (headers[i].p_type == PT_NOTE && readable(at, headers[i].p_memsz))
      FindBuildId(reinterpret_cast<const unsigned char*>(at), headers[i].p_memsz, found.buildId);
  }
  path[pathSize] = '\0';
  CopyName(path, found.name);
  module = found;
  return true;
}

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

FrameFact FrameAt(const ModuleRange* modules, std::size_t count, std::uint64_t address) {
  FrameFact frame;
  frame.address = address;
  for (std::size_t i = 0; i < count; ++i) {
    const ModuleRange& module = modules[i];
    if (address < module.start || address >= module.end) continue;
    frame.module = module.name;
    frame.offset = address - module.bias;
    frame.buildId = module.buildId;
    break;
  }
  return frame;
}

}  // namespace zuka::crash
