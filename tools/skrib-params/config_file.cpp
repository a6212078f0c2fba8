// Key=Value configuration files and their encoded form.

#include "config_file.h"

#include <cstdio>
#include <limits>

#include "appender_params.h"
#include "stream_handle.h"
#include "tubra.h"

namespace SkribTools {

namespace {

// Converts in two steps each way: text to ConfigFile to message bytes, and back again. ParseConfig
// draws lines from a ConfigLines, which remembers its position between calls, and FormatConfig
// refuses whatever those rules would split differently. EncodeConfig and DecodeConfig pass the
// message through a temporary stream; decoding first walks the raw bytes with CheckLayout, so the
// stream and decoder see only a layout whose lengths and count add up. Refusals with a position go
// through Fail, while EncodeConfig reports only true or false.
constexpr std::string_view kNamePrefix = "# name:";

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Reads the 32-bit big-endian integer at `offset`; false when fewer than 4 bytes remain.
bool PeekInt32(std::string_view bytes, std::size_t offset, std::int32_t& value) {
  // The size test comes first because size() - 4 is unsigned and would wrap for shorter input.
  // With 10 bytes, offset 6 is the last one accepted.
  if (bytes.size() < 4 || offset > bytes.size() - 4) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
    // overwrite the higher bits. The bytes 00 00 01 02 give 258.
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  value = static_cast<std::int32_t>(v);
  return true;
}

// Returns false in every case, so a caller can record the error and leave in one statement.
bool Fail(ConfigError& error, std::size_t where, std::string what) {
  error.where = where;
  error.what = std::move(what);
  return false;
}

// Steps over one length-prefixed text; `what` names it in messages.
bool SkipText(std::string_view bytes, std::size_t& offset, const std::string& what,
              ConfigError& error) {
  std::int32_t length = 0;
  if (!PeekInt32(bytes, offset, length)) {
    return Fail(error, offset, "the message ends inside the length of " + what);
  }
  // Must precede the conversion to size_t below, which would turn -1 into a huge length.
  if (length < 0) {
    return Fail(error, offset,
                "negative length " + std::to_string(length) + " of " + what +
                    " (no encoder writes one; it would not encode back to the same bytes)");
  }
  // Cannot wrap: PeekInt32 has just shown that at least 4 bytes remain at offset.
  std::size_t available = bytes.size() - offset - 4;
  if (static_cast<std::size_t>(length) > available) {
    return Fail(error, offset,
                "the length of " + what + " announces " + std::to_string(length) +
                    " bytes, but only " + std::to_string(available) + " follow");
  }
  // Moves to the next field only on success; on failure offset still points at the length that was
  // refused. A 5-byte text at offset 4 leaves offset at 13.
  offset += 4 + static_cast<std::size_t>(length);
  return true;
}

// Checks the layout of a top-level AppenderParams before the codec sees it, so
// that a bad count or length is named with its offset and never makes the
// decoder reserve room for data that is not there.
bool CheckLayout(std::string_view bytes, ConfigError& error) {
  std::int32_t typeId = 0;
  if (!PeekInt32(bytes, 0, typeId)) {
    return Fail(error, 0, "the message ends inside its type id");
  }
  // Compared as unsigned, since an id with its top bit set comes out of PeekInt32 negative.
  if (static_cast<std::uint32_t>(typeId) != SkribParams::AppenderParams::kTypeId) {
    // The finished message takes 62 bytes with its terminator; snprintf would cut off a longer
    // wording.
    char text[64];
    std::snprintf(text, sizeof text, "foreign type id 0x%08X (an AppenderParams has 0x%08X)",
                  static_cast<unsigned>(typeId),
                  static_cast<unsigned>(SkribParams::AppenderParams::kTypeId));
    return Fail(error, 0, text);
  }
  std::size_t offset = 4;
  if (!SkipText(bytes, offset, "the name", error)) return false;
  std::int32_t count = 0;
  if (!PeekInt32(bytes, offset, count)) {
    return Fail(error, offset, "the message ends inside the count of entries");
  }
  if (count < 0) {
    return Fail(error, offset, "negative count of entries " + std::to_string(count));
  }
  // Every entry takes at least its two lengths.
  std::size_t room = (bytes.size() - offset - 4) / 8;
  // With 20 bytes after the count, room is 20 / 8 = 2, so a count of 3 is refused before the loop
  // starts. Passing this test proves nothing about the lengths themselves, which SkipText checks
  // one by one.
  if (static_cast<std::size_t>(count) > room) {
    return Fail(error, offset,
                "the count announces " + std::to_string(count) +
                    " entries, but the bytes that follow hold at most " + std::to_string(room));
  }
  offset += 4;
  for (std::int32_t i = 1; i <= count; ++i) {
    std::string entry = "entry " + std::to_string(i);
    if (!SkipText(bytes, offset, "the name of " + entry, error)) return false;
    if (!SkipText(bytes, offset, "the value of " + entry, error)) return false;
  }
  if (offset != bytes.size()) {
    return Fail(error, offset,
                std::to_string(bytes.size() - offset) + " bytes follow the end of the message");
  }
  return true;
}

}  // namespace

// The line is a view into the text given to the constructor, so that text must outlive it. A final
// LF opens no further line: "a\n" gives one line, "a\n\n" gives two.
bool ConfigLines::Next(std::string_view& line, std::size_t& number) {
  if (start_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', start_);
  line = text_.substr(start_, (end == std::string_view::npos ? text_.size() : end) - start_);
  // A CR at the very end of the text, with no LF after it, stays part of the line.
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  start_ = end == std::string_view::npos ? text_.size() : end + 1;
  number = ++number_;
  return true;
}

// Pairs are appended to those already in config, and the ones read before a bad line remain there
// after a failure.
bool ParseConfig(std::string_view text, ConfigFile& config, ConfigError& error) {
  ConfigLines lines(text);
  std::string_view line;
  std::size_t lineNumber = 0;
  while (lines.Next(line, lineNumber)) {
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (lineNumber == 1 && line.substr(0, kNamePrefix.size()) == kNamePrefix) {
        std::string_view name = line.substr(kNamePrefix.size());
        // Takes off just the one space that FormatConfig writes, so a name that itself begins with
        // a space survives the round trip.
        if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        config.name = std::string(name);
        config.hasNameLine = true;
      }
      continue;
    }
    // The first '=' decides: "a=b=c" gives key "a" and value "b=c", and "=x" gives an empty key.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Fail(error, lineNumber, "no '=' in a line that is neither empty nor a comment");
    }
    config.pairs.emplace_back(std::string(line.substr(0, equals)),
                              std::string(line.substr(equals + 1)));
  }
  return true;
}

bool FormatConfig(const ConfigFile& config, std::string& text, ConfigError& error) {
  if (HasLineBreak(config.name)) {
    return Fail(error, 0, "the name holds a line break and cannot be written as a line");
  }
  // Written even for an empty name, so ParseConfig sets hasNameLine for any text made here.
  text = std::string(kNamePrefix) + " " + config.name + "\n";
  for (std::size_t i = 0; i < config.pairs.size(); ++i) {
    const auto& [key, value] = config.pairs[i];
    const char* problem = nullptr;
    if (HasLineBreak(key) || HasLineBreak(value)) {
      problem = "holds a line break";
    } else if (key.find('=') != std::string::npos) {
      problem = "has a key with '=' in it";
    } else if (!key.empty() && key.front() == '#') {
      // Only the start of the key matters, because ParseConfig looks for '#' at the front of the
      // line; a value may begin with one.
      problem = "has a key that starts with '#' and would read as a comment";
    }
    if (problem != nullptr) {
      return Fail(error, i + 1,
                  std::string(problem) + " and cannot be written as a Key=Value line");
    }
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
  return true;
}

bool EncodeConfig(ConfigFile config, std::string& bytes) {
  SkribParams::AppenderParams message;
  message.SetName(std::move(config.name));
  for (auto& [key, value] : config.pairs) message.AddParameter(std::move(key), std::move(value));
  config.pairs.clear();
  skribzuka::StreamHandle stream(Tubra::CreateHandle());
  if (!stream || !message.Write(stream.Get())) return false;
  int length = Tubra::GetLength(stream.Get());
  // GetSize has to be asked before Clear empties the message; a mismatch means the stream does not
  // hold the message as measured.
  if (length != message.GetSize()) return false;
  // The stream holds the bytes now: the message's copy goes before the bytes are read out.
  message.Clear();
  bytes.assign(static_cast<std::size_t>(length), '\0');
  // An empty result counts as success without a read; otherwise the read must deliver the full
  // length.
  return length == 0 || Tubra::Read(stream.Get(), bytes.data(), length) == length;
}

bool DecodeConfig(std::string_view bytes, ConfigFile& config, ConfigError& error) {
  if (!CheckLayout(bytes, error)) return false;
  // The stream takes its sizes as int, so this limit keeps the cast below from changing the value.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Fail(error, 0, "the message is too large for a stream");
  }
  SkribParams::AppenderParams message;
  {
    // The stream's copy of the bytes goes as soon as the message is read from it.
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    int size = static_cast<int>(bytes.size());
    if (!stream || Tubra::Write(stream.Get(), bytes.data(), size) != size) {
      return Fail(error, 0, "no stream for the message");
    }
    if (!message.Read(stream.Get())) {
      // The stream's length is taken as what is still unread: 40 bytes given and 12 left means the
      // decoder stopped at byte 28.
      std::size_t stopped = bytes.size() - static_cast<std::size_t>(Tubra::GetLength(stream.Get()));
      return Fail(error, stopped, "the decoder stopped");
    }
  }
  // config is first touched here, after every check has passed, so a failed decode leaves it as it
  // was. Unlike in ParseConfig, earlier pairs are replaced.
  config.name = message.GetName();
  config.pairs.clear();
  for (std::size_t i = 0; i < message.GetParameterCount(); ++i) {
    const SkribParams::Parameter& parameter = message.GetParameter(i);
    config.pairs.emplace_back(parameter.GetName(), parameter.GetValue());
  }
  return true;
}

}  // namespace SkribTools
