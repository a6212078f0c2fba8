// Narrow texts in the encoding of the locale that the environment names.  A
// UTF-8 locale takes the texts as they are; any other goes through iconv.

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "host_text.h"
#include "scoped_handle.h"

namespace SkribTools {

namespace {

bool IsUtf8(const char* codeset) {
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

struct ConverterTraits {
  using Native = iconv_t;
  static Native Invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }
  static void Release(Native converter) noexcept { iconv_close(converter); }
};
/// An open iconv conversion, closed by its owner.
using Converter = skribzuka::ScopedHandle<ConverterTraits>;

}  // namespace

void InitHostText() { std::setlocale(LC_ALL, ""); }

std::string HostNarrowEncoding() { return nl_langinfo(CODESET); }

std::string ToHostNarrow(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8(codeset)) return std::string(utf8);
  Converter converter(iconv_open(codeset, "UTF-8"));
  if (!converter) return std::string(utf8);
  std::string narrow;
  std::string input(utf8);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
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
  return narrow;
}

}  // namespace SkribTools
