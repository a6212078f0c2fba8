// Whole-file byte input and output through the C library.

#include "binary_io.h"

#include <cstdio>

#include "file_handle.h"

namespace SkribTools {

namespace {

bool ReadAll(std::FILE* file, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  return std::ferror(file) == 0;
}

bool WriteAll(std::FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool ReadAllBytes(const std::string& path, std::string& bytes) {
  if (path == "-") return ReadAll(stdin, bytes);
  skribzuka::FileHandle file(std::fopen(path.c_str(), "rb"));
  return file && ReadAll(file.Get(), bytes);
}

bool WriteAllBytes(const std::string& path, const std::string& bytes) {
  if (path == "-") {
    const bool written = WriteAll(stdout, bytes);
    return std::fflush(stdout) == 0 && written;
  }
  skribzuka::FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = WriteAll(file.Get(), bytes);
  // The close flushes what is buffered: a failure there is a failed write.
  return std::fclose(file.Release()) == 0 && written;
}

}  // namespace SkribTools
