#pragma once
// The pure steps of forwarding one event: severity, transport, the split of a
// formatted text into message, tag and location, and the bounded formatting of
// the two short fields.  Shared by the narrow and the wide path.

#include <cstddef>
#include <cstdint>

#include "wide_char.h"

/// Characters in the tag and location buffers, terminator included.
constexpr std::size_t kFieldSize = 256;
/// Characters of the formatted text that make the location of a one-word text.
constexpr std::size_t kOneWordLocationLength = 32;
/// The framework's level that is never forwarded.
constexpr int kNeverSentLevel = 60000;

/// The client's severity (0, 3, 4, 5 or 7) for a framework level.
int SeverityFromLevel(int level);

enum class Transport { kTcp, kUdp };

/// Transport for an event: protocolType 1 is TCP, 2 is UDP, any other value
/// chooses by severity (UDP from 5 up, TCP below).
Transport ChooseTransport(std::int32_t protocolType, int severity);

/// Narrow whitespace: exactly 0x20 and 0x09 to 0x0D; no byte from 0x80 up.
bool IsWhitespace(char c);
/// Wide whitespace: what the C library's iswspace says of the unit (asked
/// only of units whose answer no locale may change).
bool IsWhitespace(WideChar unit);

/// What the split of a formatted text found, and so what is sent.
enum class SplitOutcome {
  kTagAndLocation,  // A: message, then tag word, then location word
  kLocationOnly,    // B: exactly two words; the tag comes from the event
  kOneWord,         // C: one word; location is the text's start, tag from the event
  kBlank,           // D: whitespace only; dropped
  kEmpty,           // empty text; dropped
};

/// Splits `text` (zero-terminated, writable) after its last two words, reading
/// it once, backwards, and stopping as soon as both words are found.  Fills
/// `location` and, for kTagAndLocation, `tag` (words cut after 255 characters),
/// and shortens the message in place by writing a terminator over the first
/// character of the word(s) taken.  Both fields must come zero-filled; for
/// kLocationOnly and kOneWord the caller fills `tag` from the event.
SplitOutcome SplitText(char* text, char (&tag)[kFieldSize], char (&location)[kFieldSize]);
SplitOutcome SplitText(WideChar* text, WideChar (&tag)[kFieldSize],
                       WideChar (&location)[kFieldSize]);

/// How SplitText reads the whitespace of a text: 16 characters at a time
/// with SSE2 compares, or a character at a time.  Both give the same results
/// as the plain split; the SSE2 path exists only where the build targets it.
enum class SplitPath { kScalar, kSse2 };
#if defined(__SSE2__)
constexpr SplitPath kFastestSplitPath = SplitPath::kSse2;
#else
constexpr SplitPath kFastestSplitPath = SplitPath::kScalar;
#endif

/// SplitText on a chosen path; kSse2 falls back to kScalar where the build
/// has no SSE2.
SplitOutcome SplitTextOn(SplitPath path, char* text, char (&tag)[kFieldSize],
                         char (&location)[kFieldSize]);
SplitOutcome SplitTextOn(SplitPath path, WideChar* text, WideChar (&tag)[kFieldSize],
                         WideChar (&location)[kFieldSize]);

/// The same split a character at a time, as the states of the scan read:
/// the reference the other paths are checked against.
SplitOutcome SplitTextPlain(char* text, char (&tag)[kFieldSize], char (&location)[kFieldSize]);
SplitOutcome SplitTextPlain(WideChar* text, WideChar (&tag)[kFieldSize],
                            WideChar (&location)[kFieldSize]);

/// True when the outcome leaves nothing to send.
constexpr bool IsDropped(SplitOutcome outcome) {
  return outcome == SplitOutcome::kBlank || outcome == SplitOutcome::kEmpty;
}

// Bounded formatting into a field of `size` characters: a result longer than
// size - 1 is cut there, and the field is always terminated (size > 0).  Each
// returns the number of characters written before the terminator.

/// "%s:%s".
template <typename Char>
std::size_t FormatPair(Char* out, std::size_t size, const Char* first, const Char* second);
/// "%s:".
template <typename Char>
std::size_t FormatWithColon(Char* out, std::size_t size, const Char* name);
/// "%s:%u": the line number as unsigned decimal.
template <typename Char>
std::size_t FormatNameAndLine(Char* out, std::size_t size, const Char* name, unsigned int line);

/// The wide tag of an event: the service name and a colon, cut after 255
/// units, then the logger name converted from the ANSI code page, appended
/// only when all of it fits in the room left.
void FormatWideTag(WideChar (&tag)[kFieldSize], const WideChar* serviceName,
                   const char* loggerName);
