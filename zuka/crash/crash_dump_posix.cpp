// Writing the crash report file from a signal handler: a small buffer over
// write(2), numbers formatted by hand, /proc/self/maps read with open and read.

#include "crash_dump_posix.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "crash_report.h"

namespace zuka::crash {

namespace {

constexpr int kMostFrames = 64;
constexpr std::size_t kLineRoom = 1024;

/// Buffered writes to a descriptor, without allocation.
class DumpWriter {
 public:
  explicit DumpWriter(int file) : file_(file) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter() { Flush(); }

  DumpWriter& operator<<(std::string_view text) {
    for (char c : text) {
      if (used_ == sizeof buffer_) Flush();
      buffer_[used_++] = c;
    }
    return *this;
  }
  DumpWriter& Hex(std::uint64_t value) {
    char digits[24];
    return *this << std::string_view(digits,
                                     static_cast<std::size_t>(PutHex(digits, value) - digits));
  }
  DumpWriter& Decimal(long long value) {
    char digits[24];
    char* end = digits;
    if (value < 0) *end++ = '-';
    end = PutDecimal(end, static_cast<std::uint64_t>(value < 0 ? -value : value));
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  void Flush() {
    const char* data = buffer_;
    while (used_ > 0) {
      const ssize_t n = ::write(file_, data, used_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      used_ -= static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int file_;
  char buffer_[512];
  std::size_t used_ = 0;
};

/// Reads a file line by line into a fixed buffer; a longer line is cut.
class LineReader {
 public:
  explicit LineReader(const char* path) : file_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (file_ >= 0) ::close(file_);
  }

  bool Next(std::string_view& line) {
    std::size_t length = 0;
    for (;;) {
      if (next_ == end_) {
        if (file_ < 0) {
          line = std::string_view(line_, length);
          return length > 0;
        }
        const ssize_t n = ::read(file_, chunk_, sizeof chunk_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(file_);
          file_ = -1;
          continue;
        }
        next_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      const char c = chunk_[next_++];
      if (c == '\n') {
        line = std::string_view(line_, length);
        return true;
      }
      if (length < sizeof line_) line_[length++] = c;
    }
  }

 private:
  int file_;
  char chunk_[4096];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  char line_[kLineRoom];
};

std::uint64_t ParseHex(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  text.remove_prefix(i);
  return value;
}

void SkipField(std::string_view& text) {
  while (!text.empty() && text.front() != ' ') text.remove_prefix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

#if defined(__x86_64__)
struct RegisterRow {
  const char* name;
  int index;
};
constexpr RegisterRow kRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},    {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},    {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},
};
#endif

}  // namespace

std::uint64_t InstructionAddress(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(context->uc_mcontext.gregs[REG_EIP]));
#elif defined(__aarch64__)
  return context->uc_mcontext.pc;
#else
  (void)context;
  return 0;
#endif
}

void FindModule(std::uint64_t address, ModuleOf& module) {
  module.name[0] = '\0';
  module.offset = 0;
  LineReader maps("/proc/self/maps");
  std::string_view line;
  // Each line: START-END PERMS OFFSET DEV INODE [PATH]
  while (maps.Next(line)) {
    std::string_view rest = line;
    const std::uint64_t start = ParseHex(rest);
    if (rest.empty() || rest.front() != '-') continue;
    rest.remove_prefix(1);
    const std::uint64_t end = ParseHex(rest);
    if (address < start || address >= end) continue;
    SkipField(rest);
    SkipField(rest);
    const std::uint64_t fileOffset = ParseHex(rest);
    SkipField(rest);
    SkipField(rest);
    SkipField(rest);
    if (rest.empty() || rest.front() != '/') return;  // anonymous memory: no module
    const std::size_t slash = rest.rfind('/');
    std::string_view name = rest.substr(slash + 1).substr(0, sizeof module.name - 1);
    std::memcpy(module.name, name.data(), name.size());
    module.name[name.size()] = '\0';
    module.offset = address - start + fileOffset;
    return;
  }
}

void PrepareDumpWriting() {}

void WriteDump(int file, const DumpFacts& facts) {
  {
    DumpWriter out(file);
    char time[40];
    out << "ZUKA crash report\n";
    out << "time: "
        << std::string_view(time,
                            static_cast<std::size_t>(PutTimestamp(time, facts.unixMicros) - time))
        << "\n";
    out << "process: ";
    out.Decimal(getpid()) << " " << facts.executable << "\n";
    out << "signal: " << facts.signalName << " (" << facts.what << "), number ";
    out.Decimal(facts.info->si_signo) << ", code ";
    out.Decimal(facts.info->si_code) << "\n";
    out << "fault address: ";
    out.Hex(reinterpret_cast<std::uintptr_t>(facts.info->si_addr)) << "\n";
    out << "instruction: ";
    out.Hex(facts.instruction);
    if (facts.module->name[0] != '\0') {
      out << " (" << facts.module->name << "+";
      out.Hex(facts.module->offset) << ")";
    }
    out << "\n";
#if defined(__x86_64__)
    out << "registers:\n";
    for (const RegisterRow& row : kRegisters) {
      out << "  " << row.name << " ";
      out.Hex(static_cast<std::uint64_t>(facts.context->uc_mcontext.gregs[row.index])) << "\n";
    }
#endif
    out << facts.recent;
    out << "backtrace of the crashing thread:\n";
  }
  void* frames[kMostFrames];
  const int count = backtrace(frames, kMostFrames);
  backtrace_symbols_fd(frames, count, file);
  {
    DumpWriter out(file);
    out << "memory map:\n";
    LineReader maps("/proc/self/maps");
    std::string_view line;
    while (maps.Next(line)) out << line << "\n";
  }
}

}  // namespace zuka::crash
