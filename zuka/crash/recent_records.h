#pragma once
// The last records of one client, kept for its crash report: a ring of
// kRecentRecords slots of kRecentSlotBytes each, 16 KiB in all, inside the
// client from its creation, so that keeping a record costs no allocation.
// One writer at a time (the client's sender thread, or the caller of a
// synchronous send, both under the client's transport lock) copies each record
// it takes into the next slot; a text too long for the slot is cut at a UTF-8
// character's boundary and the slot marked.  A crash reads the ring without a
// lock or an allocation, from a signal handler too: each slot is a seqlock
// (a version that is odd while the slot is written) of atomic words, so a
// slot that a write tore, or that a newer record took meanwhile, is seen as
// such and skipped, never read half.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zuka::crash {

/// The records a ring keeps, and the bytes of all its slots.
constexpr std::size_t kRecentRecords = 32;
constexpr std::size_t kRecentBytes = 16 * 1024;
constexpr std::size_t kRecentSlotBytes = kRecentBytes / kRecentRecords;
/// The most bytes of a slot's tag and of its location when the record has to be cut; the
/// message takes the rest of the slot's text.
constexpr std::size_t kRecentTagCut = 96;
constexpr std::size_t kRecentLocationCut = 96;

/// One record as a crash reads it back; the texts point into the RecentCopy that holds it.
struct RecentRecord {
  std::uint32_t sequenceId = 0;
  int severity = 0;
  std::int64_t unixMicros = 0;
  bool cut = false;  // a text was cut to fit the slot
  std::string_view tag;
  std::string_view location;
  std::string_view message;
};

class RecentRecords {
 public:
  /// The bytes of text a slot holds: what the slot's header leaves.
  static constexpr std::size_t kTextBytes = kRecentSlotBytes - 32;

  /// What Read gives: the records oldest first, texts in storage of its own.  Large (the
  /// ring's size): a crash handler keeps one made beforehand.
  struct Copy {
    std::size_t count = 0;
    RecentRecord records[kRecentRecords];
    char text[kRecentRecords][kTextBytes];
  };

  RecentRecords() = default;
  RecentRecords(const RecentRecords&) = delete;
  RecentRecords& operator=(const RecentRecords&) = delete;

  /// Keeps one record (texts in UTF-8), the oldest one going when the ring is full.  One
  /// writer at a time; no allocation, no system call.
  void Add(std::uint32_t sequenceId, int severity, std::chrono::system_clock::time_point time,
           std::string_view tag, std::string_view location, std::string_view message);
  /// Copies the records kept into `copy`, oldest first, leaving out a slot that a write is
  /// changing while it is read.  Any thread, while a writer writes; async-signal-safe.
  void Read(Copy& copy) const;
  /// The records added so far.
  std::uint64_t Added() const { return added_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kWords = kTextBytes / sizeof(std::uint64_t);
  struct Slot {
    std::atomic<std::uint32_t> version{0};  // odd while written
    std::atomic<std::uint32_t> sequenceId{0};
    std::atomic<std::uint64_t> ordinal{0};  // which record added (from 1) the slot holds
    std::atomic<std::int64_t> unixMicros{0};
    /// severity (8 bits), cut (8), then the bytes of tag, location and message (16 each).
    std::atomic<std::uint64_t> shape{0};
    std::atomic<std::uint64_t> words[kWords];
  };
  static_assert(sizeof(Slot) == kRecentSlotBytes, "a slot is its share of the ring's bytes");

  std::atomic<std::uint64_t> added_{0};
  Slot slots_[kRecentRecords];
};

/// The length of `text`'s longest prefix of at most `most` bytes that does not end inside
/// a UTF-8 character.
std::size_t Utf8Prefix(std::string_view text, std::size_t most);

}  // namespace zuka::crash
