// Bounded line reading through one fixed buffer.

#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace SkribTools {

LineReader::LineReader(std::FILE* file, std::size_t maxLine, std::size_t maxTotal)
    : file_(file), maxLine_(maxLine), maxTotal_(maxTotal) {}

LineReader::LineReader(std::string_view text, std::size_t maxLine, std::size_t maxTotal)
    : text_(text), maxLine_(maxLine), maxTotal_(maxTotal) {}

// More unread bytes; false at the end of the input or after a read error.
bool LineReader::Fill() {
  if (atEnd_) return false;
  const char* data = nullptr;
  if (file_ == nullptr) {
    // Memory is handed over whole on the first call.
    consumed_ += end_;
    begin_ = 0;
    end_ = consumed_ == 0 ? text_.size() : 0;
    data = text_.data();
  } else {
    consumed_ += end_;
    begin_ = 0;
    end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (end_ < sizeof buffer_ && std::ferror(file_) != 0) readError_ = true;
    data = buffer_;
  }
  if (consumed_ == 0 && headSize_ == 0) {
    headSize_ = std::min(end_, sizeof head_);
    if (headSize_ > 0) std::memcpy(head_, data, headSize_);
  }
  if (end_ == 0) atEnd_ = true;
  return end_ > 0;
}

LineReader::Result LineReader::Next(std::string_view& line) {
  const char* data = file_ == nullptr ? text_.data() : buffer_;
  line_.clear();
  bool tooLong = false;
  bool any = false;
  lineStart_ = consumed_ + begin_;
  for (;;) {
    if (begin_ == end_) {
      if (!Fill()) break;
      if (consumed_ > maxTotal_ || end_ > maxTotal_ - consumed_) return Result::kTooMuch;
    }
    any = true;
    const char* from = data + begin_;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
    const std::size_t piece = lf == nullptr ? end_ - begin_ : static_cast<std::size_t>(lf - from);
    if (!tooLong && piece > maxLine_ - line_.size()) {
      tooLong = true;
      line_.clear();
      line_.shrink_to_fit();
    }
    if (!tooLong) line_.append(from, piece);
    begin_ += piece;
    if (lf != nullptr) {
      ++begin_;
      endedByLf_ = true;
      ++number_;
      if (tooLong) return Result::kTooLong;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      line = line_;
      return Result::kLine;
    }
  }
  if (readError_) return Result::kReadError;
  if (!any) return Result::kEnd;
  endedByLf_ = false;
  ++number_;
  if (tooLong) return Result::kTooLong;
  line = line_;
  return Result::kLine;
}

}  // namespace SkribTools
