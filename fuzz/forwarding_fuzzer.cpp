// Fuzz target of event forwarding.  The input is a header of 15 bytes that
// chooses the event and the appender, then the bytes of the service, logger
// and file names, then the formatted text; missing header bytes count as zero.
//
//   byte 0      bits 0-1: the appender (protocolType 0, 1, 2, or one never
//               initialised); bit 2: the event has a file name; bit 3: the
//               level is bytes 1-4 as they stand, else entry byte 1 of a table
//               of threshold levels; bit 4: the appender has no layout
//   bytes 1-4   level, little-endian
//   bytes 5-8   line number, little-endian
//   bytes 9-14  lengths of the service, logger and file names, 16 bits each
//
// A narrow name or text is its bytes; the wide one pairs the same bytes
// little-endian into UTF-16 units.  The text goes through SplitText directly
// and through Append and AppendW.  Whatever the bytes, nothing may crash or
// read out of bounds; the tag and the location sent end within their 256
// characters; the message sent is a prefix of the formatted text; severity and
// send function follow the level and the transport; and without a file name
// what is sent matches a plain forward walk over the text's words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "event_forwarding.h"
#include "fuzz_check.h"
#include "skrib.h"
#include "stream_handle.h"
#include "tubra.h"
#include "zuka_appender.h"
#include "zuka_recorder.h"

const char* const kFuzzTarget = "forwarding_fuzzer";

namespace {

template <typename Char>
using Text = std::basic_string<Char>;

template <typename Char>
Text<Char> Widen(const std::string& ascii) {
  return Text<Char>(ascii.begin(), ascii.end());
}

// What the split must give for a text (up to its first terminator).
template <typename Char>
struct Expected {
  SplitOutcome outcome = SplitOutcome::kEmpty;
  Text<Char> message, tag, location;  // tag only for kTagAndLocation
};

template <typename Char>
Text<Char> Field(const Text<Char>& text, std::size_t start, std::size_t count) {
  return text.substr(start, count < kFieldSize - 1 ? count : kFieldSize - 1);
}

// A forward walk: the words are the runs of non-whitespace; the last two of
// them are taken when a third precedes them, the last one when there are
// two, and the text's first 32 characters are the location of a single word.
template <typename Char>
Expected<Char> Walk(const Text<Char>& text) {
  struct Word {
    std::size_t start, end;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < text.size();) {
    if (IsWhitespace(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && !IsWhitespace(text[i])) ++i;
    words.push_back({start, i});
  }
  Expected<Char> expected;
  expected.message = text;
  if (text.empty()) return expected;
  const std::size_t n = words.size();
  if (n == 0) {
    expected.outcome = SplitOutcome::kBlank;
  } else if (n == 1) {
    expected.outcome = SplitOutcome::kOneWord;
    expected.location = text.substr(0, kOneWordLocationLength);
  } else {
    const Word& last = words[n - 1];
    expected.location = Field(text, last.start, last.end - last.start);
    if (n == 2) {
      expected.outcome = SplitOutcome::kLocationOnly;
      expected.message = text.substr(0, last.start);
    } else {
      const Word& second = words[n - 2];
      expected.outcome = SplitOutcome::kTagAndLocation;
      expected.tag = Field(text, second.start, second.end - second.start);
      expected.message = text.substr(0, second.start);
    }
  }
  return expected;
}

// Length of a zero-terminated field, or kFieldSize when no terminator is in it.
template <typename Char>
std::size_t FieldLength(const Char (&field)[kFieldSize]) {
  for (std::size_t i = 0; i < kFieldSize; ++i) {
    if (field[i] == 0) return i;
  }
  return kFieldSize;
}

template <typename Char>
void CheckSplit(const std::vector<Char>& formatted, std::size_t size) {
  std::vector<Char> text(formatted);  // ends in a terminator
  const Expected<Char> expected = Walk(Text<Char>(text.data()));
  Char tag[kFieldSize] = {};
  Char location[kFieldSize] = {};
  const SplitOutcome outcome = SplitText(text.data(), tag, location);
  Check(outcome == expected.outcome, "SplitText outcome differs from the walk", size);
  Check(FieldLength(tag) < kFieldSize, "tag left unterminated", size);
  Check(FieldLength(location) < kFieldSize, "location left unterminated", size);
  if (IsDropped(outcome)) return;
  Check(Text<Char>(text.data()) == expected.message, "message differs from the walk", size);
  Check(Text<Char>(location) == expected.location, "location differs from the walk", size);
  if (outcome == SplitOutcome::kTagAndLocation) {
    Check(Text<Char>(tag) == expected.tag, "tag differs from the walk", size);
  } else {
    Check(tag[0] == 0, "tag filled where the event gives it", size);
  }
}

// Writes the fuzzed text as it stands, inner terminators included, and then
// the terminator the layout owes.
class FuzzLayout : public Skrib::Layout {
 public:
  const char* GetName() const override { return "FuzzLayout"; }
  bool Format(const Skrib::LoggingEvent*, Tubra::_THandle* stream) override {
    return WriteAll(stream, narrow->data(), narrow->size());
  }
  bool FormatW(const Skrib::LoggingEvent*, Tubra::_THandle* stream) override {
    return WriteAll(stream, wide->data(), wide->size() * sizeof(WideChar));
  }

  const std::vector<char>* narrow = nullptr;
  const std::vector<WideChar>* wide = nullptr;

 private:
  static bool WriteAll(Tubra::_THandle* stream, const void* data, std::size_t bytes) {
    const int count = static_cast<int>(bytes);
    return Tubra::Write(stream, data, count) == count;
  }
};

// Header bits of byte 0.
constexpr unsigned kAppenderBits = 3u;
constexpr unsigned kHasFile = 1u << 2;
constexpr unsigned kRawLevel = 1u << 3;
constexpr unsigned kNoLayout = 1u << 4;
constexpr std::size_t kHeaderSize = 15;

// Levels at and next to every threshold, the one never sent and the extremes.
constexpr int kLowestLevel = std::numeric_limits<int>::min();
constexpr int kHighestLevel = std::numeric_limits<int>::max();
// clang-format off
constexpr int kLevels[] = {
    60000, 59999, 60001,                                     // never sent, and around it
    50000, 49999, 40000, 39999, 25000, 24999, 20000, 19999,  // each threshold and below it
    0, -1, 10000, kLowestLevel, kHighestLevel,
};
// clang-format on

// protocolType of each appender; the last is never initialised (0, null client).
constexpr const char* kProtocolTypes[] = {"", "TCP", "UDP", nullptr};
constexpr std::int32_t kProtocolNumbers[] = {0, 1, 2, 0};

ZUKAAppender& Appender(unsigned index) {
  static ZUKAAppender* appenders[4] = {};
  if (appenders[index] != nullptr) return *appenders[index];
  auto* created = new ZUKAAppender();
  if (kProtocolTypes[index] != nullptr) {
    SkribParams::AppenderParams message;
    message.SetName("fuzz");
    message.AddParameter("ServerAddr", "127.0.0.1");
    message.AddParameter("ReportID", "fuzz");
    if (*kProtocolTypes[index] != 0) message.AddParameter("ProtocolType", kProtocolTypes[index]);
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    if (!stream || !message.Write(stream.Get()) || !created->Init(stream.Get())) {
      std::fprintf(stderr, "forwarding_fuzzer: the appender could not be set up\n");
      std::abort();
    }
  }
  appenders[index] = created;
  return *created;
}

int ExpectedSeverity(int level) {
  if (level >= 50000) return 0;
  if (level >= 40000) return 3;
  if (level >= 25000) return 4;
  if (level >= 20000) return 5;
  return 7;
}

const char* ExpectedSend(std::int32_t protocolType, int severity, bool wide) {
  const bool tcp = protocolType == 1 || (protocolType != 2 && severity < 5);
  if (wide) return tcp ? "ZUKA_SendLog_TCPW" : "ZUKA_SendLog_UDPW";
  return tcp ? "ZUKA_SendLog_TCPA" : "ZUKA_SendLog_UDPA";
}

const std::vector<std::string>& SentTexts(const ZukaRecorder::Call& call, char) {
  return call.texts;
}
const std::vector<Text<WideChar>>& SentTexts(const ZukaRecorder::Call& call, WideChar) {
  return call.wideTexts;
}

void Deliver(ZUKAAppender& appender, const Skrib::LoggingEvent& event, char) {
  appender.Append(&event);
}
void Deliver(ZUKAAppender& appender, const Skrib::LoggingEvent& event, WideChar) {
  appender.AppendW(&event);
}

template <typename Char>
bool IsPrefix(const Text<Char>& prefix, const Text<Char>& text) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The event and the appender the header and the names chose, with the texts
// the checks compare against (each up to its first terminator).
struct Case {
  unsigned appender = 0;
  bool hasFile = false;
  bool hasLayout = true;
  int level = 0;
  unsigned int line = 0;
  std::string service, logger, file;  // narrow, as the event gives them
  Text<WideChar> serviceW, fileW;
  Skrib::LoggingEvent event;
};

std::uint32_t Little32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Text<WideChar> Pairs(const std::uint8_t* data, std::size_t size) {
  Text<WideChar> units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<WideChar>(data[i] | data[i + 1] << 8));
  }
  return units;
}

template <typename Char>
Text<Char> UpToTerminator(const Text<Char>& text) {
  return Text<Char>(text.c_str());
}

// The tag an event gives, narrow: "service:logger", cut after 255 characters.
void CheckEventTag(const Text<char>& tag, const Case& c, std::size_t size) {
  const std::string expected = c.service + ":" + c.logger;
  Check(tag == expected.substr(0, kFieldSize - 1), "tag from the event differs", size);
}

// Wide: the service name and a colon, cut after 255 units, then the logger
// name converted, all of it or nothing.  A converted name never has more
// units than bytes, and ASCII converts unit for byte.
void CheckEventTag(const Text<WideChar>& tag, const Case& c, std::size_t size) {
  const Text<WideChar> prefix = (c.serviceW + WideChar(':')).substr(0, kFieldSize - 1);
  Check(IsPrefix(prefix, tag), "wide tag does not start with the service name", size);
  const Text<WideChar> logger = tag.substr(prefix.size());
  Check(logger.size() <= c.logger.size(), "wide logger name longer than its bytes", size);
  bool ascii = true;
  for (char byte : c.logger) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  if (!ascii) return;
  if (prefix.size() + c.logger.size() <= kFieldSize - 1) {
    Check(logger == Widen<WideChar>(c.logger), "wide tag lost a logger name that fits", size);
  } else {
    Check(logger.empty(), "wide tag holds part of a logger name", size);
  }
}

Text<char> EventLocation(const Case& c, char) { return c.file + ":" + std::to_string(c.line); }
Text<WideChar> EventLocation(const Case& c, WideChar) {
  return c.fileW + WideChar(':') + Widen<WideChar>(std::to_string(c.line));
}

// Delivers the case's event, whose formatted text is `text` (up to its
// first terminator), and checks what was sent, if anything.
template <typename Char>
void CheckAppend(Case& c, const Text<Char>& text, std::size_t size) {
  ZUKAAppender& appender = Appender(c.appender);
  ZukaRecorder::Reset();
  Deliver(appender, c.event, Char());
  const std::vector<ZukaRecorder::Call> calls = ZukaRecorder::Calls();
  Check(calls.size() <= 1, "more than one call for one event", size);

  const Expected<Char> expected = Walk(text);
  const bool dropped =
      !c.hasLayout || c.level == kNeverSentLevel || (!c.hasFile && IsDropped(expected.outcome));
  if (dropped) {
    Check(calls.empty(), "an event that is dropped was sent", size);
    return;
  }
  Check(!calls.empty(), "an event was not sent", size);
  const ZukaRecorder::Call& call = calls[0];
  const int severity = ExpectedSeverity(c.level);
  Check(call.function == ExpectedSend(kProtocolNumbers[c.appender], severity, sizeof(Char) > 1),
        "send function differs from the transport table", size);
  Check(call.handle == appender.GetClientHandle(), "sent with another client", size);
  Check(call.numbers.size() == 1 && call.numbers[0] == severity, "severity differs", size);
  const std::vector<Text<Char>>& sent = SentTexts(call, Char());
  Check(sent.size() == 3, "a send without its three texts", size);
  Check(sent[0].size() < kFieldSize, "tag sent longer than its field", size);
  Check(sent[2].size() < kFieldSize, "location sent longer than its field", size);
  Check(IsPrefix(sent[1], text), "message sent is not a prefix of the text", size);

  if (c.hasFile) {
    Check(sent[1] == text, "message sent with a file name is not the whole text", size);
    Check(sent[2] == EventLocation(c, Char()).substr(0, kFieldSize - 1),
          "location with a file name differs", size);
    CheckEventTag(sent[0], c, size);
    return;
  }
  Check(sent[1] == expected.message, "message sent differs from the walk", size);
  Check(sent[2] == expected.location, "location sent differs from the walk", size);
  if (expected.outcome == SplitOutcome::kTagAndLocation) {
    Check(sent[0] == expected.tag, "tag sent differs from the walk", size);
  } else {
    CheckEventTag(sent[0], c, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  std::uint8_t header[kHeaderSize] = {};
  const std::size_t headerBytes = size < kHeaderSize ? size : kHeaderSize;
  for (std::size_t i = 0; i < headerBytes; ++i) header[i] = data[i];
  const std::uint8_t* rest = data + headerBytes;
  std::size_t restSize = size - headerBytes;
  auto take = [&](std::size_t lengthAt) {
    std::size_t length = static_cast<std::size_t>(header[lengthAt] | header[lengthAt + 1] << 8);
    if (length > restSize) length = restSize;
    const std::uint8_t* start = rest;
    rest += length;
    restSize -= length;
    return std::pair<const std::uint8_t*, std::size_t>(start, length);
  };
  const auto service = take(9);
  const auto logger = take(11);
  const auto file = take(13);

  Case c;
  c.appender = header[0] & kAppenderBits;
  c.hasFile = (header[0] & kHasFile) != 0;
  c.hasLayout = (header[0] & kNoLayout) == 0;
  c.level = (header[0] & kRawLevel) ? static_cast<int>(Little32(header + 1))
                                    : kLevels[header[1] % (sizeof kLevels / sizeof kLevels[0])];
  c.line = Little32(header + 5);
  const std::string serviceBytes(reinterpret_cast<const char*>(service.first), service.second);
  const std::string loggerBytes(reinterpret_cast<const char*>(logger.first), logger.second);
  const std::string fileBytes(reinterpret_cast<const char*>(file.first), file.second);
  const Text<WideChar> serviceUnits = Pairs(service.first, service.second);
  const Text<WideChar> fileUnits = Pairs(file.first, file.second);
  c.event.SetLogLevel(c.level);
  c.event.SetServiceName(serviceBytes, serviceUnits);
  c.event.SetLoggerName(loggerBytes);
  if (c.hasFile) c.event.SetFile(fileBytes, fileUnits, c.line);
  c.service = UpToTerminator(serviceBytes);
  c.logger = UpToTerminator(loggerBytes);
  c.file = UpToTerminator(fileBytes);
  c.serviceW = UpToTerminator(serviceUnits);
  c.fileW = UpToTerminator(fileUnits);

  std::vector<char> narrow(reinterpret_cast<const char*>(rest),
                           reinterpret_cast<const char*>(rest) + restSize);
  narrow.push_back('\0');
  const Text<WideChar> wideUnits = Pairs(rest, restSize);
  std::vector<WideChar> wide(wideUnits.begin(), wideUnits.end());
  wide.push_back(0);

  CheckSplit(narrow, size);
  CheckSplit(wide, size);

  FuzzLayout layout;
  layout.narrow = &narrow;
  layout.wide = &wide;
  ZUKAAppender& appender = Appender(c.appender);
  appender.SetLayout(c.hasLayout ? &layout : nullptr);
  CheckAppend(c, Text<char>(narrow.data()), size);
  CheckAppend(c, UpToTerminator(wideUnits), size);
  appender.SetLayout(nullptr);
  return 0;
}
