// Fuzz target of event forwarding: the input bytes are a formatted narrow
// text and, paired little-endian into UTF-16 units, a formatted wide text.
//
// Each text goes through SplitText directly, and through Append or AppendW of
// an appender whose layout writes it, once for an event without a file name
// and once for an event whose file name (and, narrow, logger name) is the same
// text.  Whatever the bytes, nothing may crash or read out of bounds; the tag
// and the location sent end within their 256 characters; the message sent is
// a prefix of the formatted text; and what is sent matches a plain forward
// walk over the text's words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appender/event_forwarding.h"
#include "appender/zuka_appender.h"
#include "params/appender_params.h"
#include "skrib.h"
#include "tubra.h"
#include "zuka_recorder.h"

namespace {

template <typename Char>
using Text = std::basic_string<Char>;

void Check(bool condition, const char* what, std::size_t size) {
  if (condition) return;
  std::fprintf(stderr, "forwarding_fuzzer: %s (input of %zu bytes)\n", what, size);
  std::abort();
}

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

const char kService[] = "svc";
const char kLogger[] = "main";
constexpr int kLevel = 40000;  // error: severity 3, sent over TCP by default

ZUKAAppender& Appender() {
  static ZUKAAppender* appender = [] {
    auto* created = new ZUKAAppender();
    SkribParams::AppenderParams message;
    message.SetName("fuzz");
    message.AddParameter("ServerAddr", "127.0.0.1");
    message.AddParameter("ReportID", "fuzz");
    Tubra::_THandle* stream = Tubra::CreateHandle();
    if (stream == nullptr || !message.Write(stream) || !created->Init(stream)) {
      std::fprintf(stderr, "forwarding_fuzzer: the appender could not be set up\n");
      std::abort();
    }
    Tubra::DestroyHandle(stream);
    return created;
  }();
  return *appender;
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

// Delivers one event and returns the tag, message and location sent, or
// nothing when the event was dropped.
template <typename Char>
std::vector<Text<Char>> Send(const Skrib::LoggingEvent& event, std::size_t size) {
  ZukaRecorder::Reset();
  Deliver(Appender(), event, Char());
  const std::vector<ZukaRecorder::Call> calls = ZukaRecorder::Calls();
  Check(calls.size() <= 1, "more than one call for one event", size);
  if (calls.empty()) return {};
  const std::vector<Text<Char>>& texts = SentTexts(calls[0], Char());
  Check(texts.size() == 3, "a send without its three texts", size);
  Check(texts[0].size() < kFieldSize, "tag sent longer than its field", size);
  Check(texts[2].size() < kFieldSize, "location sent longer than its field", size);
  return texts;
}

template <typename Char>
bool IsPrefix(const Text<Char>& prefix, const Text<Char>& text) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

template <typename Char>
void CheckAppend(const std::vector<Char>& formatted, const std::string& narrowText,
                 std::size_t size) {
  const Text<Char> text(formatted.data());
  const Expected<Char> expected = Walk(text);
  const Text<Char> defaultTag = Widen<Char>(std::string(kService) + ":" + kLogger);

  // Without a file name: the text is split.
  Skrib::LoggingEvent event;
  event.SetLogLevel(kLevel);
  event.SetServiceName(kService, Widen<WideChar>(kService));
  event.SetLoggerName(kLogger);
  std::vector<Text<Char>> sent = Send<Char>(event, size);
  if (IsDropped(expected.outcome)) {
    Check(sent.empty(), "a blank or empty text was sent", size);
  } else {
    Check(!sent.empty(), "a text with words was not sent", size);
    Check(IsPrefix(sent[1], text), "message sent is not a prefix of the text", size);
    Check(sent[1] == expected.message, "message sent differs from the walk", size);
    Check(sent[2] == expected.location, "location sent differs from the walk", size);
    const Text<Char>& tag =
        expected.outcome == SplitOutcome::kTagAndLocation ? expected.tag : defaultTag;
    Check(sent[0] == tag, "tag sent differs from the walk", size);
  }

  // With a file name, and the logger name, both the fuzzed text: nothing is
  // split, even an empty text is sent, and the fields are cut.
  const unsigned int line = static_cast<unsigned int>(size * 2654435761u);
  event.SetFile(narrowText, Text<WideChar>(formatted.begin(), formatted.end() - 1), line);
  event.SetLoggerName(narrowText);
  sent = Send<Char>(event, size);
  Check(!sent.empty(), "a text with a file name was not sent", size);
  Check(sent[1] == text, "message sent with a file name is not the whole text", size);
  const Text<Char> location = text + Widen<Char>(":" + std::to_string(line));
  Check(sent[2] == location.substr(0, kFieldSize - 1), "location with a file name differs", size);
  const Text<Char> servicePrefix = Widen<Char>(std::string(kService) + ":");
  Check(IsPrefix(servicePrefix, sent[0]), "tag does not start with the service name", size);
  if (sizeof(Char) == 1) {
    const Text<Char> tag = servicePrefix + Text<Char>(narrowText.begin(), narrowText.end());
    Check(sent[0] == tag.substr(0, kFieldSize - 1), "tag with a file name differs", size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  std::vector<char> narrow(reinterpret_cast<const char*>(data),
                           reinterpret_cast<const char*>(data) + size);
  narrow.push_back('\0');
  std::vector<WideChar> wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<WideChar>(data[i] | data[i + 1] << 8));
  }
  wide.push_back(0);

  CheckSplit(narrow, size);
  CheckSplit(wide, size);

  FuzzLayout layout;
  layout.narrow = &narrow;
  layout.wide = &wide;
  Appender().SetLayout(&layout);
  const std::string narrowText(narrow.data());
  const std::vector<char> narrowUpToEnd(narrowText.c_str(),
                                        narrowText.c_str() + narrowText.size() + 1);
  std::vector<WideChar> wideUpToEnd;
  for (std::size_t i = 0; wide[i] != 0; ++i) wideUpToEnd.push_back(wide[i]);
  wideUpToEnd.push_back(0);
  CheckAppend(narrowUpToEnd, narrowText, size);
  CheckAppend(wideUpToEnd, narrowText, size);
  Appender().SetLayout(nullptr);
  return 0;
}
