#pragma once
// Wide text is UTF-16 on every platform: wchar_t on Windows, char16_t elsewhere.

#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif

static_assert(sizeof(WideChar) == 2, "wide text is UTF-16");
