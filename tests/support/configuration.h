#pragma once
// Configurations for the appender, written into a stream the way the host
// hands them over: a top-level AppenderParams of name/value pairs.  Header
// only: it compiles where the messages library's headers are reachable.

#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "stream_handle.h"
#include "tubra.h"

namespace test_support {

/// Configuration pairs, in the order they are written.
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// Writes a top-level AppenderParams named `name` holding `pairs` into
/// `stream`; false when the stream did not take all of it.
inline bool WriteConfiguration(Tubra::_THandle* stream, const Pairs& pairs,
                               const std::string& name = "") {
  SkribParams::AppenderParams message;
  message.SetName(name);
  for (const auto& [key, value] : pairs) message.AddParameter(key, value);
  return message.Write(stream);
}

/// A new stream holding the configuration of `pairs`; an empty owner when no
/// stream could be made or the message could not be written.
inline skribzuka::StreamHandle EncodeConfiguration(const Pairs& pairs,
                                                   const std::string& name = "") {
  skribzuka::StreamHandle stream(Tubra::CreateHandle());
  if (stream && !WriteConfiguration(stream.Get(), pairs, name)) stream.Reset();
  return stream;
}

}  // namespace test_support
