#pragma once
// Whole-file byte input and output for the tools, standard streams included.

#include <cstddef>
#include <string>

namespace SkribTools {

/// Switches stdin and stdout to binary mode (no line-ending translation).
void SetBinaryStdio();

/// The most bytes a tool reads of one input: a configuration or a message is far smaller,
/// and a larger input (a device that never ends, say) is refused instead of filling memory.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

/// Reads all of `path` ("-": standard input) into `bytes`; false when it cannot be read or
/// holds more than kMaxInputBytes, and then `why` (when given) says which: "cannot be read"
/// or "is over the limit of 64 MiB".
bool ReadAllBytes(const std::string& path, std::string& bytes, std::string* why = nullptr);

/// Writes `bytes` to `path` ("-": standard output); false when not all were written.
bool WriteAllBytes(const std::string& path, const std::string& bytes);

}  // namespace SkribTools
