#pragma once
// The floor of forwarding one event: the least work any appender must do for
// an 80-byte text whose last two words are tag and location.  Copy the text
// into the reused buffer, scan it backwards for the two words, copy each into
// its bounded field, end the message.  The caller holds whatever lock it
// measures; nothing here is shared between threads.

#include <cstddef>
#include <cstring>

/// The 80-byte text of the outcome-A rows (CR LF included).
inline constexpr char kFloorText[] =
    "Disk nearly full on volume /data of node 2, 91 percent used app:disk quota:120\r\n";

struct FloorBuffers {
  char text[128];
  char tag[256];
  char location[256];
};

inline bool FloorIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline void FloorBoundedCopy(char* field, const char* first, std::size_t count) {
  if (count > 255) count = 255;
  std::memcpy(field, first, count);
  field[count] = 0;
}

/// One event's floor; returns the message length so the work is not dropped.
inline std::size_t FloorForward(FloorBuffers& buffers, const char* text, std::size_t length) {
  std::memcpy(buffers.text, text, length + 1);
  char* t = buffers.text;
  std::size_t i = length;
  while (i > 0 && FloorIsSpace(t[i - 1])) --i;
  std::size_t lastEnd = i;
  while (i > 0 && !FloorIsSpace(t[i - 1])) --i;
  std::size_t lastStart = i;
  while (i > 0 && FloorIsSpace(t[i - 1])) --i;
  std::size_t secondEnd = i;
  while (i > 0 && !FloorIsSpace(t[i - 1])) --i;
  std::size_t secondStart = i;
  FloorBoundedCopy(buffers.location, t + lastStart, lastEnd - lastStart);
  FloorBoundedCopy(buffers.tag, t + secondStart, secondEnd - secondStart);
  t[secondStart] = 0;
  return secondStart;
}

static_assert(sizeof(kFloorText) - 1 == 80, "the rows compare an 80-byte text");
