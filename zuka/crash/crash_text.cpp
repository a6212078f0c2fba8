// The crash message of each reporter language.

#include "crash_text.h"

namespace zuka::crash {

namespace {

/// Each row: the text before and after the exception's name.
struct MessageRow {
  Language language;
  std::string_view before;
  std::string_view after;
};

constexpr MessageRow kMessages[] = {
    {Language::kDefault, "The application stopped unexpectedly: ", "."},
    {Language::kEnglish, "The application stopped unexpectedly: ", "."},
    {Language::kKorean,
     "\xEC\x9D\x91\xEC\x9A\xA9 \xED\x94\x84\xEB\xA1\x9C\xEA\xB7\xB8\xEB\x9E\xA8\xEC\x9D\xB4 "
     "\xEC\x98\x88\xEA\xB8\xB0\xEC\xB9\x98 \xEC\x95\x8A\xEA\xB2\x8C "
     "\xEC\xA4\x91\xEC\xA7\x80\xEB\x90\x98\xEC\x97\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4: ",
     "."},  // "응용 프로그램이 예기치 않게 중지되었습니다: NAME."
    {Language::kJapanese,
     "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xB1\xE3\x83\xBC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83"
     "\xB3\xE3\x81\x8C\xE4\xBA\x88\xE6\x9C\x9F\xE3\x81\x9B\xE3\x81\x9A\xE5\x81\x9C\xE6\xAD\xA2\xE3"
     "\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F: ",
     "\xE3\x80\x82"},  // "アプリケーションが予期せず停止しました: NAME。"
    {Language::kChineseSimplified,
     "\xE5\xBA\x94\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBA\x8F\xE6\x84\x8F\xE5\xA4\x96\xE5\x81\x9C\xE6\xAD"
     "\xA2: ",
     "\xE3\x80\x82"},  // "应用程序意外停止: NAME。"
    {Language::kChineseTraditional,
     "\xE6\x87\x89\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBC\x8F\xE6\x84\x8F\xE5\xA4\x96\xE5\x81\x9C\xE6\xAD"
     "\xA2: ",
     "\xE3\x80\x82"},  // "應用程式意外停止: NAME。"
};

}  // namespace

std::string CrashMessage(int language, std::string_view exception) {
  const MessageRow* row = &kMessages[0];
  for (const MessageRow& candidate : kMessages) {
    if (static_cast<int>(candidate.language) == language) row = &candidate;
  }
  std::string message;
  message.reserve(row->before.size() + exception.size() + row->after.size());
  message.append(row->before).append(exception).append(row->after);
  return message;
}

}  // namespace zuka::crash
