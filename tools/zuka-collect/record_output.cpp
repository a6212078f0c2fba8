#include "record_output.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "trace_line.h"

namespace zuka_collect {

namespace {

constexpr const char* kSdId = "zuka@32473";
constexpr const char* kCrashSdId = "crash@32473";

// The crash report's element, if the record carries one.
const SdElement* CrashElement(const SyslogRecord& record) {
  for (const SdElement& element : record.structuredData) {
    if (element.id == kCrashSdId) return &element;
  }
  return nullptr;
}

// A sequenceId as a number: only digits, and within 64 bits.
std::optional<std::uint64_t> SequenceNumber(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stopped, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stopped != end || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

namespace {

// A JSON text with the invisible controls of its strings escaped as \uNNNN, as the C0
// controls are.  Their UTF-8 bytes occur in a dump only inside strings, and only as these
// whole characters.
std::string WithInvisibleEscaped(std::string json) {
  if (json.find_first_of("\xC2\xE2") == std::string::npos) return json;
  std::string out;
  out.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    std::size_t length = 0;
    if (unsigned code = zuka::InvisibleControlAt(json, i, length)) {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
      i += length - 1;
    } else {
      out += json[i];
    }
  }
  return out;
}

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
  std::string line = std::to_string(record.Severity()) + " " + transport + " sequenceId=" + shown +
                     " tag=" + Quoted(record.Param(kSdId, "tag").value_or("")) +
                     " location=" + Quoted(record.Param(kSdId, "location").value_or(""));
  // A crash report's own data (code, address, module, offset, dump, lastSequenceId, queued),
  // each as crash.NAME.
  if (const SdElement* crash = CrashElement(record)) {
    for (const auto& [name, value] : crash->params) {
      line += " crash." + name + "=" + Quoted(value);
    }
  }
  return line + " message=" + Quoted(record.message);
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
  std::optional<std::uint64_t> number = sequence ? SequenceNumber(*sequence) : std::nullopt;
  if (number) {
    object["sequenceId"] = *number;
  } else {
    object["sequenceId"] = nullptr;
    // What the sender wrote, when it is no number that fits: kept as text, never read as
    // another number.
    if (sequence) object["sequenceIdText"] = *sequence;
  }
  object["tag"] = record.Param(kSdId, "tag").value_or("");
  object["location"] = record.Param(kSdId, "location").value_or("");
  object["version"] = record.Param(kSdId, "version").value_or("");
  if (const SdElement* crash = CrashElement(record)) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const auto& [name, value] : crash->params) data[name] = value;
    object["crash"] = std::move(data);
  }
  object["message"] = record.message;
  return WithInvisibleEscaped(
      object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string JsonErrorLine(const std::string& input, const std::string& error,
                          const char* transport) {
  nlohmann::ordered_json object;
  object["transport"] = transport;
  object["error"] = error;
  object["raw"] = input;
  return WithInvisibleEscaped(
      object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zuka_collect
