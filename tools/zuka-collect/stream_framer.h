#pragma once
// Splits a TCP byte stream into records: octet counting ("LEN SP RECORD",
// RFC 6587 3.4.1) when a frame starts with a digit, otherwise records ended
// by LF (trailing CR and NUL stripped).

#include <cstddef>
#include <string>

namespace zuka_collect {

/// Largest record taken from a stream; a longer frame is an error.
constexpr std::size_t kMaxFrame = 1 << 20;

class StreamFramer {
 public:
  void Append(const char* data, std::size_t size) { buffer_.append(data, size); }

  enum class Result { kRecord, kNeedMore, kError };
  /// The next whole record, kNeedMore until one is there, or kError: `error` says why,
  /// `record` holds the first bytes at which framing failed, and the stream cannot be read
  /// further.
  Result Next(std::string& record, std::string& error);

  /// At the end of the stream: kRecord with a last LF-framed record without its LF,
  /// kError for an octet-counted frame cut short (`record` holds its bytes, `error` says
  /// why), or kNeedMore when nothing is left.
  Result TakeRest(std::string& record, std::string& error);

 private:
  Result Frame(std::string& record, std::string& error);

  std::string buffer_;
};

}  // namespace zuka_collect
