#include "record_output.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "trace_line.h"

namespace zuka_collect {

namespace {

constexpr const char* kSdId = "zuka@32473";

}  // namespace

std::string Quoted(const std::string& text) {
  return zuka::QuotedText(text, zuka::ControlEscape::kC);
}

std::string PlainLine(const SyslogRecord& record, const char* transport) {
  // A number as it stands; anything else a sender put there quoted like the texts.
  std::optional<std::string> sequence = record.Param("meta", "sequenceId");
  std::string shown = "-";
  if (sequence) {
    const bool number =
        !sequence->empty() && sequence->find_first_not_of("0123456789") == std::string::npos;
    shown = number ? *sequence : Quoted(*sequence);
  }
  return std::to_string(record.Severity()) + " " + transport + " sequenceId=" + shown +
         " tag=" + Quoted(record.Param(kSdId, "tag").value_or("")) +
         " location=" + Quoted(record.Param(kSdId, "location").value_or("")) +
         " message=" + Quoted(record.message);
}

std::string PlainErrorLine(const std::string& input, const std::string& error,
                           const char* transport) {
  return std::string("? ") + transport + " error=" + Quoted(error) + " raw=" + Quoted(input);
}

std::string JsonLine(const SyslogRecord& record, const char* transport) {
  nlohmann::ordered_json object;
  object["severity"] = record.Severity();
  object["facility"] = record.Facility();
  object["transport"] = transport;
  object["timestamp"] = record.timestamp;
  object["hostname"] = record.hostName;
  object["appname"] = record.appName;
  object["procid"] = record.procId;
  object["msgid"] = record.msgId;
  std::optional<std::string> sequence = record.Param("meta", "sequenceId");
  char* end = nullptr;
  unsigned long long number = sequence ? std::strtoull(sequence->c_str(), &end, 10) : 0;
  if (sequence && !sequence->empty() && end != nullptr && *end == '\0') {
    object["sequenceId"] = number;
  } else {
    object["sequenceId"] = nullptr;
  }
  object["tag"] = record.Param(kSdId, "tag").value_or("");
  object["location"] = record.Param(kSdId, "location").value_or("");
  object["version"] = record.Param(kSdId, "version").value_or("");
  object["message"] = record.message;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonErrorLine(const std::string& input, const std::string& error,
                          const char* transport) {
  nlohmann::ordered_json object;
  object["transport"] = transport;
  object["error"] = error;
  object["raw"] = input;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zuka_collect
