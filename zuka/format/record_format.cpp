// Formatting of the syslog record.

#include "record_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "civil_date.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuka {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
/// The timestamp's fraction digits and its zone, "000000Z", after the second.
constexpr std::size_t kFractionAndZone = 7;

int ClampSeverity(int severity) {
  if (severity < kSeverityMin) return kSeverityMin;
  if (severity > kSeverityMax) return kSeverityMax;
  return severity;
}

struct SplitTime {
  std::int64_t seconds;   // since the epoch, rounded down
  std::int64_t fraction;  // microseconds, 0 to 999999
};

SplitTime SplitMicroseconds(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  SplitTime split{micros / kMicrosPerSecond, micros % kMicrosPerSecond};
  if (split.fraction < 0) {
    split.fraction += kMicrosPerSecond;
    --split.seconds;
  }
  return split;
}

constexpr std::string_view kLocationOpen = "\" location=\"";
constexpr std::string_view kSequenceClose = "\"] ";
/// What comes between the sequenceId and the original size of a cut stream record.
constexpr std::string_view kTruncatedOpen = "\" truncated=\"";
constexpr std::size_t kSizeDigitsMax = 20;
/// "<15>1 ": the longest PRI and the version.
constexpr std::size_t kPriorityMax = 6;
constexpr std::size_t kSequenceDigitsMax = 10;
/// "-2147483648-12-31T23:59:59.999999Z": the year of an int at its widest.
constexpr std::size_t kTimestampMax = 34;
/// The buffer FormatTimestamp prints into: more than kTimestampMax, the width the compiler
/// allows each printed field rather than the width its value can have.
constexpr std::size_t kTimestampRoom = 40;

char* PutText(char* to, std::string_view text) {
  // An empty view may have no storage at all: memcpy must not see its null.
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

char* PutEscaped(char* to, char c) {
  if (c == '"' || c == '\\' || c == ']') *to++ = '\\';
  *to++ = c;
  return to;
}

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

/// Zero exactly when no byte of `word` needs a backslash.  After the xors a byte is zero
/// where it was '"', or '\\' or ']' (which differ only in the lowest bit); the zero-byte
/// test is exact about whether a word has one, though not about which byte it is.
constexpr std::uint64_t MayNeedEscape(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kEachByte * '"');
  const std::uint64_t bracket = (word | kEachByte) ^ (kEachByte * ']');
  return (((quote - kEachByte) & ~quote) | ((bracket - kEachByte) & ~bracket)) & kHighBits;
}

/// Whether a byte of either word needs a backslash: one compare of both where the processor
/// has SSE2.
inline bool ShortNeedsEscape(std::uint64_t first, std::uint64_t last) {
#if defined(__SSE2__)
  const __m128i block = _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first));
  const __m128i hits =
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                   _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(1)), _mm_set1_epi8(']')));
  return _mm_movemask_epi8(hits) != 0;
#else
  return (MayNeedEscape(first) | MayNeedEscape(last)) != 0;
#endif
}

/// "<PRI>1 " of each clamped severity, padded to one 8-byte store.
constexpr std::size_t kPriorityBlock = 8;
struct PriorityText {
  char text[kPriorityBlock];
  std::size_t length;
};
constexpr PriorityText kPriorityTexts[] = {
    {"<8>1 ", 5},  {"<9>1 ", 5},  {"<10>1 ", 6}, {"<11>1 ", 6},
    {"<12>1 ", 6}, {"<13>1 ", 6}, {"<14>1 ", 6}, {"<15>1 ", 6},
};
static_assert(sizeof kPriorityTexts / sizeof kPriorityTexts[0] == kSeverityCount,
              "one row per severity");

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutDigitPair(char* to, unsigned value) {
  std::memcpy(to, kDigitPairs + 2 * value, 2);
  return to + 2;
}

}  // namespace

std::size_t DecimalDigits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10000; value /= 10000) digits += 4;
  return digits + (value >= 10) + (value >= 100) + (value >= 1000);
}

char* PutDecimal(char* to, std::uint64_t value) {
  char* const end = to + DecimalDigits(value);
  char* at = end;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

std::size_t DecimalDigits32(std::uint32_t value) {
  // The bits give the digits but for one, which a power of ten then settles.
  constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};
  // 0 counts as 1, which has its one digit; no power but 1 is odd, so the 1 makes no
  // difference to the others.
  const std::uint32_t nonZero = value | 1;
  const auto bits = static_cast<std::size_t>(32 - __builtin_clz(nonZero));
  const std::size_t digits = bits * 1233 >> 12;  // 1233 / 4096: just above log10(2)
  return digits + 1 - (nonZero < kPowers[digits]);
}

char* PutDecimal32Before(char* end, std::uint32_t value) {
  char* at = end;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  return at;
}

char* PutDecimal32(char* to, std::uint32_t value) {
  char* const end = to + DecimalDigits32(value);
  PutDecimal32Before(end, value);
  return end;
}

int Priority(int severity) { return kFacilityUser * kSeverityCount + ClampSeverity(severity); }

std::string HeaderField(const std::string& text, std::size_t maxLength) {
  std::string out = text.substr(0, maxLength);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < kPrintableFirst || byte > kPrintableLast) c = '_';
  }
  return out.empty() ? std::string(kNilValue) : out;
}

char* PutParamValue(char* to, std::string_view utf8) {
  const char* from = utf8.data();
  const char* const end = from + utf8.size();
  const std::size_t size = utf8.size();
  // A short value (a tag, a location) in two words that overlap, or two halves of one word,
  // checked at once and copied whole when nothing in it needs escaping: no loop.  The zero
  // bytes that fill a short one need no escape.
  if (size >= 4 && size < 16) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (size >= 8) {
      std::memcpy(&first, from, sizeof first);
      std::memcpy(&last, end - sizeof last, sizeof last);
    } else {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, from, sizeof low);
      std::memcpy(&high, end - sizeof high, sizeof high);
      first = low | (std::uint64_t{high} << 32);
    }
    if (!ShortNeedsEscape(first, last)) {
      if (size >= 8) {
        std::memcpy(to, &first, sizeof first);
        std::memcpy(to + size - sizeof last, &last, sizeof last);
      } else {
        const auto low = static_cast<std::uint32_t>(first);
        const auto high = static_cast<std::uint32_t>(first >> 32);
        std::memcpy(to, &low, sizeof low);
        std::memcpy(to + size - sizeof high, &high, sizeof high);
      }
      return to + size;
    }
  }
#if defined(__SSE2__)
  // Sixteen bytes at a time: a block without a byte to escape is copied whole.  While none
  // was escaped, output and input keep one offset, and the last sixteen bytes of a text of
  // sixteen or more, if none needs escaping, go as one block that overlaps the one before.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bracket = _mm_set1_epi8(']');  // and '\\', which differs in the lowest bit
  const __m128i lowest = _mm_set1_epi8(1);
  const auto needsEscapeIn = [&](__m128i block) {
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                                      _mm_cmpeq_epi8(_mm_or_si128(block, lowest), bracket));
    return _mm_movemask_epi8(hits) != 0;
  };
  const auto needsEscape = [&](const char* at) {
    return needsEscapeIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  };
  if (size >= 16 && size <= 32) {
    // Sixteen to thirty-two bytes: the first and the last block, which overlap, at once.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    if (!needsEscapeIn(head) && !needsEscapeIn(tail)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), tail);
      return to + size;
    }
  }
  char* const start = to;
  while (end - from >= 16) {
    if (!needsEscape(from)) {
      std::memcpy(to, from, 16);
      to += 16;
      from += 16;
      continue;
    }
    for (int i = 0; i < 16; ++i) to = PutEscaped(to, *from++);
  }
  if (from != end && utf8.size() >= 16 && to - start == from - utf8.data() &&
      !needsEscape(end - 16)) {
    std::memcpy(to + (end - from) - 16, end - 16, 16);
    return to + (end - from);
  }
#endif
  // A word at a time: one without a byte to escape is copied whole.
  std::uint64_t word;
  while (end - from >= static_cast<std::ptrdiff_t>(sizeof word)) {
    std::memcpy(&word, from, sizeof word);
    if (MayNeedEscape(word) == 0) {
      std::memcpy(to, &word, sizeof word);
      to += sizeof word;
      from += sizeof word;
      continue;
    }
    for (std::size_t i = 0; i < sizeof word; ++i) to = PutEscaped(to, *from++);
  }
  while (from != end) to = PutEscaped(to, *from++);
  return to;
}

namespace {

/// FormatTimestamp into `text`, without an allocation; its length.
std::size_t FormatTimestampInto(std::chrono::system_clock::time_point time,
                                char (&text)[kTimestampRoom]) {
  const auto [seconds, fraction] = SplitMicroseconds(time);
  const CivilTime civil = CivilFromSeconds(seconds);
  const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%06dZ",
                                   civil.year, civil.month, civil.day, civil.hour, civil.minute,
                                   civil.second, static_cast<int>(fraction));
  return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof text - 1);
}

}  // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  char text[kTimestampRoom];
  return std::string(text, FormatTimestampInto(time, text));
}

bool HasNonAscii(std::string_view text) {
  const char* from = text.data();
  const char* const end = from + text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time, the high bits gathered by one instruction; the last sixteen
  // of a text of sixteen or more overlap the block before.
  const auto high = [](const char* at) {
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) != 0;
  };
  if (text.size() >= 16) {
    for (; end - from > 16; from += 16) {
      if (high(from)) return true;
    }
    return high(end - 16);
  }
#endif
  // A word at a time: the high bit of any of its bytes.
  std::uint64_t word;
  while (end - from >= static_cast<std::ptrdiff_t>(sizeof word)) {
    std::memcpy(&word, from, sizeof word);
    if ((word & kHighBits) != 0) return true;
    from += sizeof word;
  }
  for (; from != end; ++from) {
    if ((static_cast<unsigned char>(*from) & 0x80) != 0) return true;
  }
  return false;
}

std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  std::size_t end = maxBytes;
  // Back up over continuation bytes (10xxxxxx): utf8[end] must start a character.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return end;
}

RecordWriter::RecordWriter(const std::string& hostName, const std::string& appName,
                           const std::string& procId, const std::string& msgId,
                           const std::string& version) {
  afterTime_ = ' ' + HeaderField(hostName, kHostNameMax) + ' ' + HeaderField(appName, kAppNameMax) +
               ' ' + HeaderField(procId, kProcIdMax) + ' ' + HeaderField(msgId, kMsgIdMax) + " [" +
               kSdId + " tag=\"";
  std::string escapedVersion(2 * version.size(), '\0');
  escapedVersion.resize(static_cast<std::size_t>(PutParamValue(escapedVersion.data(), version) -
                                                 escapedVersion.data()));
  afterLocation_ = "\" version=\"" + escapedVersion + "\"][meta sequenceId=\"";
}

std::int64_t RecordWriter::TakeNewSecond(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The same split as FormatTimestamp's.
  const auto [seconds, fraction] = SplitMicroseconds(time);
  if (!haveSecond_ || seconds != second_) {
    const system_clock::time_point start(
        duration_cast<system_clock::duration>(microseconds(seconds * kMicrosPerSecond)));
    // Formatted on the stack: a new second costs the sender no allocation.
    char whole[kTimestampRoom];
    secondLength_ = FormatTimestampInto(start, whole) - kFractionAndZone;
    std::memcpy(secondText_, whole, secondLength_);
    second_ = seconds;
    haveSecond_ = true;
    // From 1970 on, a tick count in this second truncates to its microseconds the way the
    // split above does; before, truncation rounds towards the epoch, so those always divide.
    constexpr system_clock::rep kTicksPerSecond = duration_cast<system_clock::duration>(1s).count();
    const system_clock::rep from = start.time_since_epoch().count();
    const bool exact =
        seconds >= 0 && from <= std::numeric_limits<system_clock::rep>::max() - kTicksPerSecond;
    secondFromTicks_ = exact ? from : 0;
    secondToTicks_ = exact ? from + kTicksPerSecond : 0;
  }
  return fraction;
}

std::size_t RecordWriter::HeadBound(std::string_view tag, std::string_view location) const {
  // Each escaped byte takes two; a timestamp is at most kTimestampMax.
  return kPriorityMax + kTimestampMax + afterTime_.size() + 2 * tag.size() + kLocationOpen.size() +
         2 * location.size() + afterLocation_.size() + kSequenceDigitsMax + kTruncatedOpen.size() +
         kSizeDigitsMax + kSequenceClose.size();
}

std::size_t RecordWriter::Bound(std::string_view tag, std::string_view location,
                                std::string_view message) const {
  return HeadBound(tag, location) + kBom.size() + message.size();
}

char* RecordWriter::PutHead(char* to, int severity, std::chrono::system_clock::time_point time,
                            std::string_view tag, std::string_view location,
                            std::uint32_t sequenceId) {
  const auto fraction = static_cast<unsigned>(TakeSecond(time));
  // Whole blocks copied past their end are overwritten by what follows; both stay in the
  // room HeadBound gives PRI and timestamp.
  static_assert(kPriorityBlock <= kPriorityMax + kTimestampMax && kSecondRoom <= kTimestampMax,
                "PRI and timestamp blocks fit in their room");
  const PriorityText& priority =
      kPriorityTexts[Priority(severity) - kFacilityUser * kSeverityCount];
  std::memcpy(to, priority.text, kPriorityBlock);
  to += priority.length;
  std::memcpy(to, secondText_, kSecondRoom);
  to += secondLength_;
  // The six fraction digits as three pairs.
  to = PutDigitPair(to, fraction / 10000);
  to = PutDigitPair(to, fraction / 100 % 100);
  to = PutDigitPair(to, fraction % 100);
  *to++ = 'Z';
  to = PutText(to, afterTime_);
  to = PutParamValue(to, tag);
  to = PutText(to, kLocationOpen);
  to = PutParamValue(to, location);
  to = PutText(to, afterLocation_);
  to = PutSequence(to, sequenceId);
  return PutText(to, kSequenceClose);
}

char* RecordWriter::PutSequence(char* to, std::uint32_t sequenceId) {
  static_assert(kSequenceRoom <= kSequenceDigitsMax + kTruncatedOpen.size() + kSizeDigitsMax,
                "the sequenceId's block fits in its room");
  if (sequence_ != 0 && sequenceId == sequence_ + 1) {
    // The digits as the last record left them, copied before any is changed (a block loaded
    // right after stores of single digits into it would wait for them); then the last digit
    // up by one in both, the nines before it carried.  A carry out of the first digit adds
    // a digit, which the decimal below writes.
    std::memcpy(to, sequenceText_, kSequenceRoom);
    std::size_t at = sequenceLength_;
    while (at != 0 && sequenceText_[at - 1] == '9') {
      --at;
      sequenceText_[at] = '0';
      to[at] = '0';
    }
    if (at != 0) {
      const auto digit = static_cast<char>(sequenceText_[at - 1] + 1);
      sequenceText_[at - 1] = digit;
      to[at - 1] = digit;
      sequence_ = sequenceId;
      return to + sequenceLength_;
    }
  }
  sequenceLength_ =
      static_cast<std::size_t>(PutDecimal32(sequenceText_, sequenceId) - sequenceText_);
  sequence_ = sequenceId;
  std::memcpy(to, sequenceText_, kSequenceRoom);
  return to + sequenceLength_;
}

char* RecordWriter::Put(char* to, int severity, std::chrono::system_clock::time_point time,
                        std::string_view tag, std::string_view location, std::uint32_t sequenceId,
                        std::string_view message, std::size_t maxBytes, bool messageAscii) {
  char* const first = to;
  to = PutHead(to, severity, time, tag, location, sequenceId);
  const bool bom = !messageAscii && HasNonAscii(message);
  if (bom) to = PutText(to, kBom);
  auto used = static_cast<std::size_t>(to - first);
  if (maxBytes != kStreamRecord) {
    if (used > maxBytes) return nullptr;
    return PutText(to, message.substr(0, Utf8PrefixLength(message, maxBytes - used)));
  }
  if (used + message.size() <= streamLimit_) return PutText(to, message);
  // The mark goes inside the meta element, between the sequenceId and its close; the
  // message gives up the room it takes.
  const std::size_t original = used + message.size();
  to -= (bom ? kBom.size() : 0) + kSequenceClose.size();
  to = PutText(to, kTruncatedOpen);
  to = PutDecimal(to, original);
  to = PutText(to, kSequenceClose);
  if (bom) to = PutText(to, kBom);
  used = static_cast<std::size_t>(to - first);
  const std::size_t room = used < streamLimit_ ? streamLimit_ - used : 0;
  to = PutText(to, message.substr(0, Utf8PrefixLength(message, room)));
  if (truncated_ != nullptr) truncated_();
  return to;
}

void RecordWriter::SetStreamLimit(std::size_t maxRecordBytes, TruncatedHook truncated) {
  streamLimit_ = maxRecordBytes < kMinMaxRecordBytes ? kMinMaxRecordBytes : maxRecordBytes;
  truncated_ = truncated;
}

}  // namespace zuka
