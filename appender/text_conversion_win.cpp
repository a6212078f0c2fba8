// ANSI code page to UTF-16 through MultiByteToWideChar.

#include <algorithm>
#include <climits>

#include "text_conversion.h"
#include "win32.h"

bool ConvertAnsiToWide(const char* text, std::size_t byteLength, WideChar* out, std::size_t room,
                       std::size_t* written) {
  *written = 0;
  if (byteLength == 0) return true;
  // A room of 0 would ask MultiByteToWideChar for the size instead of converting.
  if (room == 0 || byteLength > INT_MAX) return false;
  int roomUnits = room > INT_MAX ? INT_MAX : static_cast<int>(room);
  int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(byteLength), out, roomUnits);
  if (units <= 0) {
    // It may have filled part of the room before it ran out.
    std::fill(out, out + room, WideChar(0));
    return false;
  }
  *written = static_cast<std::size_t>(units);
  return true;
}
