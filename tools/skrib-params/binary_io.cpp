// Whole-file byte input and output through the C library.

#include "binary_io.h"

#include <cstdio>

namespace SkribTools {

bool ReadAllBytes(const std::string& path, std::string& bytes) {
  bool useStdin = path == "-";
  std::FILE* file = useStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool ok = std::ferror(file) == 0;
  if (!useStdin) std::fclose(file);
  return ok;
}

bool WriteAllBytes(const std::string& path, const std::string& bytes) {
  bool useStdout = path == "-";
  std::FILE* file = useStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (useStdout ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  return ok;
}

}  // namespace SkribTools
