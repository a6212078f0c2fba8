#pragma once
// A file opened for appending, so that each write lands whole at its end,
// also when several threads write.  Bodies: append_file_posix.cpp (O_APPEND)
// and append_file_win.cpp (FILE_APPEND_DATA).

#include <string>

namespace zuka {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  /// Opens or creates `path` (narrow, as the system takes it); false when it cannot.
  bool Open(const std::string& path);
  bool IsOpen() const;
  /// Appends `text` with one write.
  void Write(const std::string& text);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
};

}  // namespace zuka
