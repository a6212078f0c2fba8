// Severity and transport tables, whitespace, and bounded formatting of the
// tag and location fields.  Nothing here allocates.

#include "event_forwarding.h"

#include <charconv>
#include <cstring>

#include "short_copy.h"
#include "text_conversion.h"
#include "whitespace_blocks.h"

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

// The number of characters before the terminator or the bound, whichever
// comes first; nothing after either is read.
std::size_t BoundedLength(const char* text, std::size_t bound) { return strnlen(text, bound); }

std::size_t BoundedLength(const WideChar* text, std::size_t bound) {
  std::size_t length = 0;
  while (length < bound && text[length] != 0) ++length;
  return length;
}

// Writes characters into a field, keeping room for the terminator and
// dropping whatever does not fit: each text is a length search and one copy.
template <typename Char>
class FieldWriter {
 public:
  FieldWriter(Char* out, std::size_t size) : out(out), room(size - 1) { out[0] = 0; }
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  void Append(const Char* text) { Copy(text, BoundedLength(text, room - length)); }
  void Append(Char c) {
    if (length < room) out[length++] = c;
    out[length] = 0;
  }
  void AppendDecimal(unsigned int value) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* digit = digits; digit != end && length < room; ++digit)
      out[length++] = static_cast<Char>(*digit);
    out[length] = 0;
  }
  std::size_t Length() const { return length; }

 private:
  void Copy(const Char* text, std::size_t count) {
    if (count > room - length) count = room - length;
    short_copy::CopyBytes(out + length, text, count * sizeof(Char));
    length += count;
    out[length] = 0;
  }

  Char* out;
  std::size_t room;
  std::size_t length = 0;
};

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

bool IsWhitespace(char c) { return whitespace_blocks::IsSpace(c); }

bool IsWhitespace(WideChar unit) { return whitespace_blocks::IsSpace(unit); }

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
