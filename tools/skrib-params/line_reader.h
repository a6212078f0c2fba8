#pragma once
// Line-by-line reading of a tool's text input in bounded pieces: the input is
// read through a fixed buffer, and only the current line is held, so that a
// large file costs one line of memory and a line longer than its format allows
// is refused on its own instead of being read whole.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace SkribTools {

class LineReader {
 public:
  /// Reads `file` from where it stands; `maxLine` bytes at most per line (without its line
  /// end), `maxTotal` bytes at most in all.  The file stays the caller's.
  LineReader(std::FILE* file, std::size_t maxLine, std::size_t maxTotal);
  /// Reads the bytes of `text`, which must outlive the reader, with the same limits.
  LineReader(std::string_view text, std::size_t maxLine, std::size_t maxTotal);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Result {
    kLine,       // `line` holds the next line
    kTooLong,    // the next line is over maxLine; it has been passed over up to its LF
    kEnd,        // no more lines
    kTooMuch,    // more than maxTotal bytes
    kReadError,  // the file could not be read
  };
  /// The next line, split at LF with one CR before the LF taken off.  `line` stays valid
  /// until the next call.
  Result Next(std::string_view& line);

  /// The 1-based number of the line that Next gave last.
  std::size_t Number() const { return number_; }
  /// Whether that line ended with an LF (false for a last line without one).
  bool EndedByLf() const { return endedByLf_; }
  /// The byte offset at which that line starts.
  std::size_t Offset() const { return lineStart_; }
  /// The input's first bytes (up to 4), for a look at its encoding; filled by the first Next.
  std::string_view Head() const { return std::string_view(head_, headSize_); }

 private:
  bool Fill();

  std::FILE* file_ = nullptr;
  std::string_view text_;  // the whole input when it comes from memory
  const std::size_t maxLine_;
  const std::size_t maxTotal_;
  std::string line_;
  char buffer_[65536];
  std::size_t begin_ = 0;  // the unread bytes of buffer_ (or text_ when reading memory)
  std::size_t end_ = 0;
  std::size_t consumed_ = 0;  // bytes before buffer_[begin_]
  std::size_t lineStart_ = 0;
  std::size_t number_ = 0;
  bool endedByLf_ = false;
  bool atEnd_ = false;
  bool readError_ = false;
  char head_[4] = {};
  std::size_t headSize_ = 0;
};

}  // namespace SkribTools
