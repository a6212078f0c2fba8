#pragma once
// What a client's sender needs of its two ways to a collector, as two small
// interfaces: the transports (transports.h) are the production sinks, and a
// test drives the sender against fakes that block, fail, reset or read slowly.
// A sink has one owner and is not thread-safe.  Every call that may wait is
// bounded by the time-out last given to SetTimeout; the sender sets it before
// each call, cut to what is left of a close's deadline.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "socket_service.h"

namespace zuka {

/// One stream connection with octet-counted frames, and what it found lost.
class StreamSink {
 public:
  /// The most notices due before one record: of drops, and of records found lost.
  static constexpr std::size_t kMostNotices = 2;

  virtual ~StreamSink() = default;
  /// Forgets the connection; the next EnsureConnected opens one to `host`.
  virtual void SetServer(const std::string& host, unsigned short port) = 0;
  /// Bounds each later call that waits (a connection, a whole frame or batch).
  virtual void SetTimeout(int timeoutMs) = 0;
  /// True when a connection is open, or was opened now within the time-out.
  virtual bool EnsureConnected() = 0;
  /// True while a connection is open (not one under way).
  virtual bool IsOpen() const = 0;
  /// The texts of the notices due before the next record, in their order.
  virtual std::size_t DueNotices(std::string (&texts)[kMostNotices]) = 0;
  /// One record's frame; false when it did not go whole (the connection is closed then).
  virtual bool SendRecord(std::string_view frame) = 0;
  /// The frame of the notice DueNotices gave as texts[index].
  virtual bool SendNotice(std::string_view frame, std::size_t index) = 0;
  /// The frame of a notice of the sender's own (a full queue's drops).
  virtual bool SendOtherNotice(std::string_view frame) = 0;
  /// `count` frames in one gathered write, the first `notices` of them those DueNotices
  /// gave; the number that went whole.
  virtual std::size_t SendFrames(net::Chunk* frames, std::size_t count, std::size_t notices) = 0;
  /// One record that did not reach the collector, for the next notice.
  virtual void CountDrop(const char* reason) = 0;
  /// Records that went whole but were found lost since; each is given out once.
  virtual std::uint64_t TakeLost() = 0;
};

/// Datagrams on a connected socket, one per record.
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  virtual void SetServer(const std::string& host, unsigned short port) = 0;
  /// Bounds the first send's wait for the server's address.
  virtual void SetTimeout(int timeoutMs) = 0;
  /// One record as one datagram; false when it could not be sent.
  virtual bool Send(std::string_view record) = 0;
  /// Send for `count` records at once; how many went, from the first.
  virtual std::size_t SendBatch(const net::Chunk* records, std::size_t count) = 0;
  /// Records sent and then refused by the host they went to, so far.
  virtual std::uint64_t Refused() const = 0;
  /// After a failed Send: true when the datagram itself failed, false when no socket
  /// could be opened.
  virtual bool HasSocket() const = 0;
};

}  // namespace zuka
