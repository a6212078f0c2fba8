#pragma once
// A stream handle owned by a test, and configurations written into one.

#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "tubra.h"

namespace appender_test {

/// Configuration pairs, in the order they are written.
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// Owns one stream handle for the life of a test.
class TestStream {
 public:
  TestStream() : handle(Tubra::CreateHandle()) {}
  ~TestStream() { Tubra::DestroyHandle(handle); }
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  Tubra::_THandle* Get() const { return handle; }

 private:
  Tubra::_THandle* handle;
};

/// Writes a top-level AppenderParams named `name` holding `pairs` into
/// `stream`; false when the stream did not take all of it.
inline bool WriteConfiguration(Tubra::_THandle* stream, const Pairs& pairs,
                               const std::string& name = "") {
  SkribParams::AppenderParams message;
  message.SetName(name);
  for (const auto& [key, value] : pairs) message.AddParameter(key, value);
  return message.Write(stream);
}

}  // namespace appender_test
