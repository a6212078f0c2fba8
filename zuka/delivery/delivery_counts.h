#pragma once
// What became of the records of every client since the library was loaded,
// per transport: an extension of the client library for tools (the replay
// tool prints it).  The module never calls it; a caller looks it up by name
// at run time (GetProcAddress, dlsym), so that it also runs with a client
// library that lacks it.
//
// The struct is versioned by its leading size: a caller sets `size` to
// sizeof(ZUKA_DELIVERY_COUNTS) as it was compiled, and the library fills the
// fields that both its own version and the caller's hold and sets `size` to
// the bytes it filled.  A later version only appends fields at the end.

#include <cstddef>
#include <cstdint>

#include "library_api.h"

/// The Windows BOOL, declared alike elsewhere: nonzero is true.
typedef int BOOL;

/// The records of one transport.  Each send that reached a client ends in
/// exactly one of these fields; the drop notices of the stream transport are
/// no records and count in none.
typedef struct ZukaTransportCounts {
  std::uint64_t sent;                 // handed whole to the transport, and not found lost since
  std::uint64_t droppedNoConnection;  // no address known yet, the name did not resolve, a
                                      // back-off running, a connection attempt under way
                                      // or failed
  std::uint64_t droppedSendFailed;    // the send failed, or the record was found lost
                                      // after it: refused, or the connection reset
  std::uint64_t droppedTooLarge;      // even its head exceeded a datagram
  std::uint64_t droppedOutOfMemory;   // the record could not be formatted
  std::uint64_t droppedQueueFull;     // the client's queue was full (asynchronous delivery)
  std::uint64_t droppedAtShutdown;    // not sent by the deadline of ZUKA_Destroy or the
                                      // library's exit, or sent after it
} ZUKA_TRANSPORT_COUNTS;

typedef struct ZukaDeliveryCounts {
  std::uint32_t size;      // in: the caller's sizeof; out: the bytes filled
  std::uint32_t reserved;  // set to 0 by the library
  ZUKA_TRANSPORT_COUNTS udp;
  ZUKA_TRANSPORT_COUNTS tcp;
  // Since the second version: of each transport's droppedSendFailed, the records that were
  // handed whole to the transport and found lost after it (a refused datagram, a reset or
  // closed connection), which may have reached the collector or not.
  std::uint64_t udpMayHaveBeenLost;
  std::uint64_t tcpMayHaveBeenLost;
  // Since the third version: the stream records whose message was cut to the client's
  // MaxRecordBytes (and sent so, or counted in a field above as what became of them).
  std::uint64_t truncated;
} ZUKA_DELIVERY_COUNTS;

/// Fills `counts` with the totals of every client since the library was loaded, destroyed
/// clients included.  False (error 87, invalid parameter) for a null pointer or a size
/// smaller than the first version of the struct.  Taken while records are being sent, the
/// fields may stand one record apart.
extern "C" ZUKA_API BOOL ZUKA_GetDeliveryCounts(ZUKA_DELIVERY_COUNTS* counts);

/// The type and name of ZUKA_GetDeliveryCounts for a caller that looks it up.
typedef BOOL (*ZUKA_GET_DELIVERY_COUNTS)(ZUKA_DELIVERY_COUNTS* counts);
constexpr const char* kZukaGetDeliveryCountsName = "ZUKA_GetDeliveryCounts";

namespace zuka {

/// The size of the first version of ZUKA_DELIVERY_COUNTS, the least a caller may give.
constexpr std::uint32_t kDeliveryCountsFirstSize = 8 + 2 * 7 * 8;
/// The size of the second version: the first one's fields, as they were, and two appended.
constexpr std::uint32_t kDeliveryCountsSecondSize = kDeliveryCountsFirstSize + 2 * 8;
/// The size of this version: the second one's fields, as they were, and one appended.
constexpr std::uint32_t kDeliveryCountsSize = kDeliveryCountsSecondSize + 8;
static_assert(sizeof(ZUKA_DELIVERY_COUNTS) == kDeliveryCountsSize,
              "no padding, the same on every platform");
static_assert(offsetof(ZUKA_DELIVERY_COUNTS, udpMayHaveBeenLost) == kDeliveryCountsFirstSize,
              "the first version's fields keep their places");
static_assert(offsetof(ZUKA_DELIVERY_COUNTS, truncated) == kDeliveryCountsSecondSize,
              "the second version's fields keep their places");

enum class Transport { kUdp, kTcp };

/// What became of one record that reached a client.
enum class Outcome {
  kSent,
  kNoConnection,
  kSendFailed,
  kTooLarge,
  kOutOfMemory,
  kQueueFull,
  kAtShutdown,
};

/// Counts `records` of `transport` under `outcome` in the process-wide totals.
void CountDelivery(Transport transport, Outcome outcome, std::uint64_t records = 1);
/// Records counted as sent that were found lost since: they move to kSendFailed, and count
/// as may-have-been-lost.
void CountLost(Transport transport, std::uint64_t records);
/// Counts one stream record cut to the client's record limit.
void CountTruncated();
/// The totals so far, `size` set to the whole struct's.
ZUKA_DELIVERY_COUNTS DeliveryCounts();

}  // namespace zuka
