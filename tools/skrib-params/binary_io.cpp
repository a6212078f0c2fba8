// Whole-file byte input and output through the C library.

#include "binary_io.h"

#include <cstdio>
#include <string>

#include "file_handle.h"

namespace SkribTools {

namespace {

// Shared by a failed open and a failed read, so callers see the same words for both.
constexpr const char* kCannotRead = "cannot be read";

// A read of zero bytes means either the end or an error, so ferror decides after the loop. After a
// read error `bytes` keeps what had arrived; over the limit it is emptied.
bool ReadAll(std::FILE* file, std::string& bytes, std::string* why) {
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Compared with the room left, which cannot wrap around as a sum could; exactly 64 MiB still
    // passes.
    if (n > kMaxInputBytes - bytes.size()) {
      if (why != nullptr)
        *why = "is over the limit of " + std::to_string(kMaxInputBytes >> 20) + " MiB";
      bytes.clear();
      return false;
    }
    bytes.append(buffer, n);
  }
  if (std::ferror(file) == 0) return true;
  if (why != nullptr) *why = kCannotRead;
  return false;
}

bool WriteAll(std::FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool ReadAllBytes(const std::string& path, std::string& bytes, std::string* why) {
  if (path == "-") return ReadAll(stdin, bytes, why);
  skribzuka::FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (why != nullptr) *why = kCannotRead;
    return false;
  }
  return ReadAll(file.Get(), bytes, why);
}

bool WriteAllBytes(const std::string& path, const std::string& bytes) {
  if (path == "-") {
    const bool written = WriteAll(stdout, bytes);
    // The flush stands first so that it runs even after a short write; stdout stays open for the
    // rest of the program.
    return std::fflush(stdout) == 0 && written;
  }
  skribzuka::FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = WriteAll(file.Get(), bytes);
  // The close flushes what is buffered: a failure there is a failed write.
  return std::fclose(file.Release()) == 0 && written;
}

}  // namespace SkribTools
