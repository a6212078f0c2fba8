// The ring of a client's last records: written a slot at a time by its one
// writer, read by a crash with a version check per slot.

#include "recent_records.h"

#include <algorithm>
#include <cstring>

namespace zuka::crash {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// The words of a slot are stored with release and loaded with acquire: a reader that loads
// any word of a newer write then finds the version that write made odd, with no fence (which
// the thread sanitizer does not follow).
constexpr auto kStore = std::memory_order_release;
constexpr auto kLoad = std::memory_order_acquire;

std::uint64_t Shape(int severity, bool cut, std::size_t tag, std::size_t location,
                    std::size_t message) {
  return (static_cast<std::uint64_t>(severity) & 0xFF) | (cut ? std::uint64_t{1} << 8 : 0) |
         static_cast<std::uint64_t>(tag) << 16 | static_cast<std::uint64_t>(location) << 32 |
         static_cast<std::uint64_t>(message) << 48;
}

std::size_t Field(std::uint64_t shape, int shift) {
  return static_cast<std::size_t>((shape >> shift) & 0xFFFF);
}

}  // namespace

std::size_t Utf8Prefix(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text.size();
  // The byte after the prefix starts a character unless it is a continuation byte.
  std::size_t length = most;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

void RecentRecords::Add(std::uint32_t sequenceId, int severity,
                        std::chrono::system_clock::time_point time, std::string_view tag,
                        std::string_view location, std::string_view message) {
  bool cut = false;
  if (tag.size() + location.size() + message.size() > kTextBytes) {
    cut = true;
    tag = tag.substr(0, Utf8Prefix(tag, kRecentTagCut));
    location = location.substr(0, Utf8Prefix(location, kRecentLocationCut));
    message = message.substr(0, Utf8Prefix(message, kTextBytes - tag.size() - location.size()));
  }
  const std::uint64_t ordinal = added_.load(kRelaxed) + 1;
  Slot& slot = slots_[(ordinal - 1) % kRecentRecords];
  const std::uint32_t version = slot.version.load(kRelaxed);
  slot.version.store(version + 1, kRelaxed);
  slot.ordinal.store(ordinal, kStore);
  slot.sequenceId.store(sequenceId, kStore);
  slot.unixMicros.store(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count(),
      kStore);
  slot.shape.store(Shape(severity, cut, tag.size(), location.size(), message.size()), kStore);
  // The texts one after the other, a word at a time.
  char bytes[kTextBytes];
  char* at = bytes;
  for (std::string_view text : {tag, location, message}) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  const auto used = static_cast<std::size_t>(at - bytes);
  const std::size_t words = (used + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  // Only the last word's tail is filled: the words after it are never read.
  std::memset(at, 0, words * sizeof(std::uint64_t) - used);
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i * sizeof word, sizeof word);
    slot.words[i].store(word, kStore);
  }
  slot.version.store(version + 2, std::memory_order_release);
  added_.store(ordinal, std::memory_order_release);
}

void RecentRecords::Read(Copy& copy) const {
  copy.count = 0;
  const std::uint64_t added = added_.load(std::memory_order_acquire);
  const std::uint64_t first = added > kRecentRecords ? added - kRecentRecords + 1 : 1;
  for (std::uint64_t ordinal = first; ordinal <= added; ++ordinal) {
    const Slot& slot = slots_[(ordinal - 1) % kRecentRecords];
    const std::uint32_t before = slot.version.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    RecentRecord& record = copy.records[copy.count];
    char* const text = copy.text[copy.count];
    const std::uint64_t held = slot.ordinal.load(kLoad);
    record.sequenceId = slot.sequenceId.load(kLoad);
    record.unixMicros = slot.unixMicros.load(kLoad);
    const std::uint64_t shape = slot.shape.load(kLoad);
    const std::size_t tag = Field(shape, 16);
    const std::size_t location = Field(shape, 32);
    const std::size_t message = Field(shape, 48);
    const std::size_t used = std::min(tag + location + message, kTextBytes);
    for (std::size_t i = 0; i * sizeof(std::uint64_t) < used; ++i) {
      const std::uint64_t word = slot.words[i].load(kLoad);
      std::memcpy(text + i * sizeof word, &word, sizeof word);
    }
    // Whatever was read is the record only if no write began or ended meanwhile.
    if (slot.version.load(kRelaxed) != before || held != ordinal ||
        tag + location + message > kTextBytes)
      continue;
    record.severity = static_cast<int>(shape & 0xFF);
    record.cut = (shape >> 8 & 1) != 0;
    record.tag = std::string_view(text, tag);
    record.location = std::string_view(text + tag, location);
    record.message = std::string_view(text + tag + location, message);
    ++copy.count;
  }
}

}  // namespace zuka::crash
