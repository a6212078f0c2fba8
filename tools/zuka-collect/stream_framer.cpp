/*
 * Cuts the bytes collected by Append into records, choosing the framing anew for each one from the
 * first byte in the buffer. The caller repeats Next until it returns kNeedMore, appends more
 * bytes, and calls TakeRest once the stream has ended. A frame leaves the buffer only when it is
 * complete, and an error from Next removes nothing, so calling Next again would report the same
 * error.
 */
#include "stream_framer.h"

#include <cctype>

namespace zuka_collect {

namespace {

// The bytes an error line shows of a stream that cannot be framed: its head.
constexpr std::size_t kShownBytes = 80;

}  // namespace

StreamFramer::Result StreamFramer::Next(std::string& record, std::string& error) {
  Result result = Frame(record, error);
  // The bytes at which framing failed, not what an earlier record left in `record`.
  if (result == Result::kError) record = buffer_.substr(0, kShownBytes);
  return result;
}

StreamFramer::Result StreamFramer::Frame(std::string& record, std::string& error) {
  if (buffer_.empty()) return Result::kNeedMore;
  if (std::isdigit(static_cast<unsigned char>(buffer_[0]))) {
    std::size_t digits = 0;
    while (digits < buffer_.size() && std::isdigit(static_cast<unsigned char>(buffer_[digits]))) {
      ++digits;
    }
    // Seven digits are enough for kMaxFrame (1048576) and keep stoul from overflowing. Testing
    // this before asking for more bytes stops an endless run of digits from filling the buffer.
    if (digits > 7 || buffer_[0] == '0') {
      error = "bad frame length";
      return Result::kError;
    }
    // The length itself may be cut by a read: "12" can still become "123 ".
    if (digits == buffer_.size()) return Result::kNeedMore;
    if (buffer_[digits] != ' ') {
      error = "no space after frame length";
      return Result::kError;
    }
    std::size_t length = std::stoul(buffer_.substr(0, digits));
    if (length > kMaxFrame) {
      error = "a frame of " + std::to_string(length) + " bytes is over the limit of " +
              std::to_string(kMaxFrame) + " bytes";
      return Result::kError;
    }
    // For "5 hello" one digit, the space and 5 bytes make 7; with fewer the frame stays put and
    // the next call starts again at its length.
    if (buffer_.size() < digits + 1 + length) return Result::kNeedMore;
    record = buffer_.substr(digits + 1, length);
    buffer_.erase(0, digits + 1 + length);
    return Result::kRecord;
  }
  std::size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    // Limits how far the buffer grows while waiting for an LF.
    if (buffer_.size() > kMaxFrame) {
      error = "a line without LF is over the limit of " + std::to_string(kMaxFrame) + " bytes";
      return Result::kError;
    }
    return Result::kNeedMore;
  }
  record = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  while (!record.empty() && (record.back() == '\r' || record.back() == '\0')) record.pop_back();
  return Result::kRecord;
}

StreamFramer::Result StreamFramer::TakeRest(std::string& record, std::string& error) {
  if (buffer_.empty()) return Result::kNeedMore;
  // Leaves the buffer empty, so a second call finds nothing.
  record.swap(buffer_);
  buffer_.clear();
  if (std::isdigit(static_cast<unsigned char>(record[0]))) {
    // Since Next has already taken the whole frames, a leading digit means a partial one: "12 abc"
    // has its space at 2 and size 6, giving "3 of 12".
    std::size_t space = record.find(' ');
    error = space == std::string::npos
                ? "stream ended in a frame length"
                : "stream ended after " + std::to_string(record.size() - space - 1) + " of " +
                      record.substr(0, space) + " frame bytes";
    return Result::kError;
  }
  while (!record.empty() && (record.back() == '\r' || record.back() == '\0')) record.pop_back();
  // A rest of nothing but CR and NUL bytes counts as nothing left.
  return record.empty() ? Result::kNeedMore : Result::kRecord;
}

}  // namespace zuka_collect
