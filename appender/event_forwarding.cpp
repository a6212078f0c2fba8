// Severity and transport tables, the backwards split of a formatted text, and
// bounded formatting of the tag and location fields.  Nothing here allocates.

#include "event_forwarding.h"

#include <charconv>
#include <cstring>
#include <cwctype>
#include <string>

#include "text_conversion.h"

namespace {

struct SeverityRow {
  int lowestLevel;
  int severity;
};

// From the highest threshold down; the first row whose level is reached wins.
constexpr SeverityRow kSeverityTable[] = {
    {50000, 0},
    {40000, 3},
    {25000, 4},
    {20000, 5},
};
constexpr int kLowestSeverity = 7;

struct TransportRow {
  std::int32_t protocolType;
  Transport transport;
};

constexpr TransportRow kTransportTable[] = {
    {1, Transport::kTcp},
    {2, Transport::kUdp},
};
// Any other protocol type: UDP from this severity up, TCP below.
constexpr int kLowestUdpSeverity = 5;

// The narrow whitespace bytes, looked up rather than compared: the scan
// tests every byte it passes.
constexpr auto kNarrowWhitespace = [] {
  struct Table {
    bool entries[256] = {};
    constexpr bool operator[](unsigned char c) const { return entries[c]; }
  } table;
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
    table.entries[static_cast<unsigned char>(c)] = true;
  return table;
}();

// Writes characters into a field, keeping room for the terminator and
// dropping whatever does not fit.
template <typename Char>
class FieldWriter {
 public:
  FieldWriter(Char* out, std::size_t size) : out(out), limit(size - 1) { out[0] = 0; }
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  void Append(const Char* text) {
    while (*text != 0 && length < limit) out[length++] = *text++;
    out[length] = 0;
  }
  void Append(Char c) {
    if (length < limit) out[length++] = c;
    out[length] = 0;
  }
  void AppendDecimal(unsigned int value) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* digit = digits; digit != end; ++digit) Append(static_cast<Char>(*digit));
  }
  std::size_t Length() const { return length; }

 private:
  Char* out;
  std::size_t limit;
  std::size_t length = 0;
};

// Copies the word [first, first + count) into a zero-filled field, cut after
// its last place but one.
template <typename Char>
void CopyWord(const Char* first, std::size_t count, Char (&field)[kFieldSize]) {
  if (count > kFieldSize - 1) count = kFieldSize - 1;
  std::memcpy(field, first, count * sizeof(Char));
  field[count] = 0;
}

// The backwards scan passes through five states: trailing whitespace, the
// last word, the whitespace between the words, the second-to-last word, and
// the whitespace before it.  Each state is one tight loop over the text; the
// scan stops at the first character before the second-to-last word's
// whitespace, or runs out at the text's first character, and the state it
// ran out in gives the outcome.
template <typename Char>
bool SpaceBefore(const Char* text, std::size_t i) {
  return IsWhitespace(text[i - 1]);
}

template <typename Char>
SplitOutcome Split(Char* text, Char (&tag)[kFieldSize], Char (&location)[kFieldSize]) {
  if (text[0] == 0) return SplitOutcome::kEmpty;
  const std::size_t length = std::char_traits<Char>::length(text);

  std::size_t i = length;
  while (i > 0 && SpaceBefore(text, i)) --i;  // trailing whitespace
  if (i == 0) return SplitOutcome::kBlank;
  const std::size_t lastEnd = i;
  while (i > 0 && !SpaceBefore(text, i)) --i;  // the last word
  const std::size_t lastStart = i;
  while (i > 0 && SpaceBefore(text, i)) --i;  // between the two words
  if (i == 0) {
    // One word: the text is its own location.
    CopyWord(text, length < kOneWordLocationLength ? length : kOneWordLocationLength, location);
    return SplitOutcome::kOneWord;
  }
  const std::size_t secondEnd = i;
  while (i > 0 && !SpaceBefore(text, i)) --i;  // the second-to-last word
  const std::size_t secondStart = i;
  while (i > 0 && SpaceBefore(text, i)) --i;  // whitespace before it
  CopyWord(text + lastStart, lastEnd - lastStart, location);
  if (i == 0) {
    // Exactly two words: the message is the first with its whitespace.
    text[lastStart] = 0;
    return SplitOutcome::kLocationOnly;
  }
  CopyWord(text + secondStart, secondEnd - secondStart, tag);
  text[secondStart] = 0;
  return SplitOutcome::kTagAndLocation;
}

}  // namespace

int SeverityFromLevel(int level) {
  for (const SeverityRow& row : kSeverityTable) {
    if (level >= row.lowestLevel) return row.severity;
  }
  return kLowestSeverity;
}

Transport ChooseTransport(std::int32_t protocolType, int severity) {
  for (const TransportRow& row : kTransportTable) {
    if (protocolType == row.protocolType) return row.transport;
  }
  return severity >= kLowestUdpSeverity ? Transport::kUdp : Transport::kTcp;
}

bool IsWhitespace(char c) { return kNarrowWhitespace[static_cast<unsigned char>(c)]; }

bool IsWhitespace(WideChar unit) { return std::iswspace(static_cast<std::wint_t>(unit)) != 0; }

SplitOutcome SplitText(char* text, char (&tag)[kFieldSize], char (&location)[kFieldSize]) {
  return Split(text, tag, location);
}

SplitOutcome SplitText(WideChar* text, WideChar (&tag)[kFieldSize],
                       WideChar (&location)[kFieldSize]) {
  return Split(text, tag, location);
}

template <typename Char>
std::size_t FormatPair(Char* out, std::size_t size, const Char* first, const Char* second) {
  FieldWriter<Char> writer(out, size);
  writer.Append(first);
  writer.Append(static_cast<Char>(':'));
  writer.Append(second);
  return writer.Length();
}

template <typename Char>
std::size_t FormatWithColon(Char* out, std::size_t size, const Char* name) {
  FieldWriter<Char> writer(out, size);
  writer.Append(name);
  writer.Append(static_cast<Char>(':'));
  return writer.Length();
}

template <typename Char>
std::size_t FormatNameAndLine(Char* out, std::size_t size, const Char* name, unsigned int line) {
  FieldWriter<Char> writer(out, size);
  writer.Append(name);
  writer.Append(static_cast<Char>(':'));
  writer.AppendDecimal(line);
  return writer.Length();
}

template std::size_t FormatPair(char*, std::size_t, const char*, const char*);
template std::size_t FormatPair(WideChar*, std::size_t, const WideChar*, const WideChar*);
template std::size_t FormatWithColon(char*, std::size_t, const char*);
template std::size_t FormatWithColon(WideChar*, std::size_t, const WideChar*);
template std::size_t FormatNameAndLine(char*, std::size_t, const char*, unsigned int);
template std::size_t FormatNameAndLine(WideChar*, std::size_t, const WideChar*, unsigned int);

void FormatWideTag(WideChar (&tag)[kFieldSize], const WideChar* serviceName,
                   const char* loggerName) {
  std::size_t k = FormatWithColon(tag, kFieldSize, serviceName);
  std::size_t converted = 0;
  if (!ConvertAnsiToWide(loggerName, std::strlen(loggerName), tag + k, kFieldSize - 1 - k,
                         &converted)) {
    converted = 0;
  }
  tag[k + converted] = 0;
}
