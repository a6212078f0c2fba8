#pragma once
// The crash record's message in the reporter's language: one sentence that
// says the application stopped unexpectedly and names the exception.

#include <string>
#include <string_view>

namespace zuka::crash {

/// The reporter languages of ZUKA_SetReporterLanguage.
enum class Language {
  kDefault = 0,  // English
  kEnglish = 1,
  kKorean = 2,
  kJapanese = 3,
  kChineseSimplified = 4,
  kChineseTraditional = 5,
};

/// The message in `language` (0 to 5; any other number is English) naming `exception`,
/// which stays as given.  UTF-8.
std::string CrashMessage(int language, std::string_view exception);

}  // namespace zuka::crash
