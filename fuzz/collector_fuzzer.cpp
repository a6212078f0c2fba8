// Fuzz target of the collector's reading of network input: the bytes are one
// UDP datagram and, after a first byte that picks the size of the pieces they
// arrive in, one TCP stream.
//
// Whatever the bytes, the parser and the framer must not crash, hang or
// throw, and the output lines must be writable.  The framer gives the same
// records and the same error whether the stream arrives whole or in pieces.
// A record that parses writes back to a text that parses into the same
// record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "record_output.h"
#include "stream_framer.h"
#include "syslog_parser.h"

const char* const kFuzzTarget = "collector_fuzzer";

namespace {

using zuka_collect::SyslogRecord;

std::string ParamValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// The record as a collector would receive it again.
std::string Written(const SyslogRecord& record) {
  std::string text = "<" + std::to_string(record.priority) + ">" + std::to_string(record.version);
  for (const std::string* field :
       {&record.timestamp, &record.hostName, &record.appName, &record.procId, &record.msgId}) {
    text += ' ';
    text += *field;
  }
  text += ' ';
  if (record.structuredData.empty()) text += '-';
  for (const auto& element : record.structuredData) {
    text += '[' + element.id;
    for (const auto& [name, value] : element.params) {
      text += ' ' + name + "=\"" + ParamValue(value) + '"';
    }
    text += ']';
  }
  text += ' ';
  if (record.hadBom) text += "\xEF\xBB\xBF";
  text += record.message;
  return text;
}

bool Same(const SyslogRecord& a, const SyslogRecord& b) {
  if (a.priority != b.priority || a.version != b.version || a.timestamp != b.timestamp ||
      a.hostName != b.hostName || a.appName != b.appName || a.procId != b.procId ||
      a.msgId != b.msgId || a.message != b.message || a.hadBom != b.hadBom ||
      a.structuredData.size() != b.structuredData.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.structuredData.size(); ++i) {
    if (a.structuredData[i].id != b.structuredData[i].id ||
        a.structuredData[i].params != b.structuredData[i].params) {
      return false;
    }
  }
  return true;
}

void Receive(const std::string& input, const char* transport, std::size_t size) {
  SyslogRecord record;
  std::string error;
  if (!zuka_collect::ParseSyslog(input, record, error)) {
    Check(!error.empty(), "a refused record without a reason", size);
    zuka_collect::PlainErrorLine(input, error, transport);
    zuka_collect::JsonErrorLine(input, error, transport);
    return;
  }
  Check(record.priority >= 0 && record.priority <= 191, "priority out of range", size);
  Check(record.version >= 1 && record.version <= 99, "version out of range", size);
  zuka_collect::PlainLine(record, transport);
  zuka_collect::JsonLine(record, transport);
  SyslogRecord again;
  Check(zuka_collect::ParseSyslog(Written(record), again, error),
        "a parsed record does not parse once written back", size);
  Check(Same(record, again), "a parsed record reads back differently", size);
}

struct Framed {
  std::vector<std::string> records;
  std::string error;  // empty when the stream ended without one
};

Framed Frame(const std::string& stream, std::size_t piece, std::size_t size) {
  Framed framed;
  zuka_collect::StreamFramer framer;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    const std::size_t n = stream.size() - offset < piece ? stream.size() - offset : piece;
    framer.Append(stream.data() + offset, n);
    offset += n;
    for (;;) {
      std::string record;
      const auto result = framer.Next(record, framed.error);
      if (result == zuka_collect::StreamFramer::Result::kNeedMore) break;
      if (result == zuka_collect::StreamFramer::Result::kError) {
        Check(!framed.error.empty(), "a framing error without a reason", size);
        return framed;
      }
      Check(record.size() <= zuka_collect::kMaxFrame, "a record longer than a frame", size);
      Check(record.size() < offset, "a record longer than the bytes it came in", size);
      framed.records.push_back(std::move(record));
    }
  }
  // What is left at the end: a last LF-framed record, or a frame cut short.
  std::string rest;
  const auto result = framer.TakeRest(rest, framed.error);
  if (result == zuka_collect::StreamFramer::Result::kRecord) {
    framed.records.push_back(std::move(rest));
  } else if (result == zuka_collect::StreamFramer::Result::kError) {
    Check(!framed.error.empty(), "a cut-short frame without a reason", size);
  }
  return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Receive(bytes, "udp", size);
  if (size == 0) return 0;

  const std::size_t piece = data[0] % 16 + 1;
  const std::string stream = bytes.substr(1);
  const Framed whole = Frame(stream, stream.size() + 1, size);
  const Framed pieces = Frame(stream, piece, size);
  Check(whole.records == pieces.records, "records differ by the pieces they arrived in", size);
  Check(whole.error == pieces.error, "framing error differs by the pieces", size);
  for (const std::string& record : whole.records) Receive(record, "tcp", size);
  return 0;
}
