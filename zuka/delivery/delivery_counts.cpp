// The process-wide delivery counts: one counter per transport and outcome.

#include "delivery_counts.h"

#include <atomic>
#include <cstddef>

namespace zuka {

namespace {

constexpr std::size_t kTransports = 2;
constexpr std::size_t kOutcomes = 7;
static_assert(static_cast<std::size_t>(Outcome::kAtShutdown) + 1 == kOutcomes,
              "a counter for each outcome");

// Counters only: no order with other memory is needed.  Constant-initialised, so that a
// record sent while the library loads or unloads finds them.
std::atomic<std::uint64_t> counters[kTransports][kOutcomes];
std::atomic<std::uint64_t> mayHaveBeenLost[kTransports];
std::atomic<std::uint64_t> truncated;

std::atomic<std::uint64_t>& Counter(Transport transport, Outcome outcome) {
  return counters[static_cast<std::size_t>(transport)][static_cast<std::size_t>(outcome)];
}

/// One transport's counters in the fields of the struct.
ZUKA_TRANSPORT_COUNTS Read(Transport transport) {
  auto value = [transport](Outcome outcome) {
    return Counter(transport, outcome).load(std::memory_order_relaxed);
  };
  ZUKA_TRANSPORT_COUNTS counts{};
  counts.sent = value(Outcome::kSent);
  counts.droppedNoConnection = value(Outcome::kNoConnection);
  counts.droppedSendFailed = value(Outcome::kSendFailed);
  counts.droppedTooLarge = value(Outcome::kTooLarge);
  counts.droppedOutOfMemory = value(Outcome::kOutOfMemory);
  counts.droppedQueueFull = value(Outcome::kQueueFull);
  counts.droppedAtShutdown = value(Outcome::kAtShutdown);
  return counts;
}

}  // namespace

void CountDelivery(Transport transport, Outcome outcome, std::uint64_t records) {
  Counter(transport, outcome).fetch_add(records, std::memory_order_relaxed);
}

void CountLost(Transport transport, std::uint64_t records) {
  if (records == 0) return;
  // Dropped first: a reader in between sees the record twice rather than never.
  Counter(transport, Outcome::kSendFailed).fetch_add(records, std::memory_order_relaxed);
  Counter(transport, Outcome::kSent).fetch_sub(records, std::memory_order_relaxed);
  mayHaveBeenLost[static_cast<std::size_t>(transport)].fetch_add(records,
                                                                 std::memory_order_relaxed);
}

void CountTruncated() { truncated.fetch_add(1, std::memory_order_relaxed); }

ZUKA_DELIVERY_COUNTS DeliveryCounts() {
  ZUKA_DELIVERY_COUNTS counts{};
  counts.size = sizeof counts;
  counts.udp = Read(Transport::kUdp);
  counts.tcp = Read(Transport::kTcp);
  counts.udpMayHaveBeenLost =
      mayHaveBeenLost[static_cast<std::size_t>(Transport::kUdp)].load(std::memory_order_relaxed);
  counts.tcpMayHaveBeenLost =
      mayHaveBeenLost[static_cast<std::size_t>(Transport::kTcp)].load(std::memory_order_relaxed);
  counts.truncated = truncated.load(std::memory_order_relaxed);
  return counts;
}

}  // namespace zuka
