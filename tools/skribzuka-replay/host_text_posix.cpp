// Narrow texts in the encoding of the locale that the environment names.  A
// UTF-8 locale takes the texts as they are; any other goes through iconv.

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "host_text.h"

namespace SkribTools {

namespace {

bool IsUtf8(const char* codeset) {
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

}  // namespace

void InitHostText() { std::setlocale(LC_ALL, ""); }

std::string HostNarrowEncoding() { return nl_langinfo(CODESET); }

std::string ToHostNarrow(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8(codeset)) return std::string(utf8);
  iconv_t converter = iconv_open(codeset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string narrow;
  std::string input(utf8);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    narrow.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character the encoding cannot hold (or a broken sequence): one '?'
    // for the whole UTF-8 sequence.
    narrow.push_back('?');
    do {
      ++in;
      --inLeft;
    } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
  iconv_close(converter);
  return narrow;
}

}  // namespace SkribTools
