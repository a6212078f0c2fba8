// The client's delivery counts as lines for people.

#include "delivery_report.h"

#include <cstdint>

namespace SkribTools {

namespace {

// Turns the client's counters into readable text, one line for udp and one for tcp. The table
// kDrops ties each reason's wording to a counter through a member pointer, and TransportLine walks
// that table once per transport, so a row there feeds both the total and the bracketed list.
struct DropRow {
  const char* why;
  std::uint64_t ZUKA_TRANSPORT_COUNTS::*field;
};

// The reasons in the order of the struct's fields.
constexpr DropRow kDrops[] = {
    {"no connection", &ZUKA_TRANSPORT_COUNTS::droppedNoConnection},
    {"send failed", &ZUKA_TRANSPORT_COUNTS::droppedSendFailed},
    {"too large", &ZUKA_TRANSPORT_COUNTS::droppedTooLarge},
    {"out of memory", &ZUKA_TRANSPORT_COUNTS::droppedOutOfMemory},
    {"queue full", &ZUKA_TRANSPORT_COUNTS::droppedQueueFull},
    {"at shutdown", &ZUKA_TRANSPORT_COUNTS::droppedAtShutdown},
};

std::string TransportLine(const char* name, const ZUKA_TRANSPORT_COUNTS& counts) {
  // "client udp: 4 sent, 1 dropped (1 no connection)"
  std::uint64_t dropped = 0;
  std::string why;
  for (const DropRow& row : kDrops) {
    std::uint64_t n = counts.*row.field;
    if (n == 0) continue;
    // The total comes from the rows of kDrops alone, so a counter without a row would be missing
    // from it.
    dropped += n;
    // Counts of 1 and 2 in the first two rows give " (1 no connection, 2 send failed)".
    why += (why.empty() ? " (" : ", ") + std::to_string(n) + " " + row.why;
  }
  if (!why.empty()) why += ")";
  return std::string("client ") + name + ": " + std::to_string(counts.sent) + " sent, " +
         std::to_string(dropped) + " dropped" + why;
}

}  // namespace

std::vector<std::string> DeliveryReport(const ZUKA_DELIVERY_COUNTS* counts) {
  if (counts == nullptr) {
    return {
        "the client library has no ZUKA_GetDeliveryCounts (another client): what it sent is "
        "not known"};
  }
  std::vector<std::string> lines{TransportLine("udp", counts->udp),
                                 TransportLine("tcp", counts->tcp)};
  // A client library of an earlier version fills less and keeps no such count.
  if (counts->size >= zuka::kDeliveryCountsSize) {
    lines.push_back("client truncated: " + std::to_string(counts->truncated) +
                    " stream records cut to MaxRecordBytes");
  }
  return lines;
}

}  // namespace SkribTools
