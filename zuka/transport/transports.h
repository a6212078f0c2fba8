#pragma once
// The client's two ways to a collector: one datagram per record (RFC 5426)
// and one stream connection with octet-counted frames (RFC 6587), the
// production sinks of transport_sink.h.  Neither is thread-safe; the client
// serialises the calls of one handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "server_addresses.h"
#include "socket_service.h"
#include "tls_session.h"
#include "transport_sink.h"

namespace zuka {

/// Largest record a datagram carries: the UDP payload limit over IPv4.
constexpr std::size_t kMaxDatagramRecord = 65507;

/// Wait between connection attempts after failures: 200 ms after the first,
/// doubling after each further failure, at most 3 s.
class BackOff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{200};
  static constexpr std::chrono::milliseconds kMax{3000};

  /// True when no failure is waiting out its delay at `now`.
  bool MayTry(Clock::time_point now) const { return failures_ == 0 || now >= retryAt_; }
  void Failed(Clock::time_point now);
  void Succeeded() { failures_ = 0; }
  /// The delay that the last failure set; zero after a success.
  std::chrono::milliseconds Delay() const;

 private:
  int failures_ = 0;
  Clock::time_point retryAt_{};
};

/// Room a record buffer keeps in front of its record for the frame's
/// "LEN SP" (the digits of any size and the space), so that a frame goes out
/// without another copy of its record.
constexpr std::size_t kFrameRoom = 21;

/// Writes "LEN SP" right before the record that fills `buffer` from
/// kFrameRoom to `end` and gives the frame.
std::string_view FrameInPlace(char* buffer, std::size_t end);

/// FrameInPlace for a run of records, which keeps the "LEN SP" of the last length: the
/// records of a client are often of one size.  Not thread-safe.
class FrameMaker {
 public:
  std::string_view Frame(char* buffer, std::size_t end);

 private:
  /// The "LEN SP" of lengths of up to seven digits, right-aligned in one block that is
  /// stored whole before the record (the frame room holds it).
  static constexpr std::size_t kBlock = 8;
  std::size_t length_ = 0;
  std::size_t frameBytes_ = 0;  // of "LEN SP"; 0: no length kept
  char block_[kBlock] = {};
};

/// The "<N> records dropped: <why> (<M> in all)" text of the notice sent after a gap ("1
/// record dropped: ..."); `inAll` counts this notice's drops and every earlier one's.
std::string DroppedNotice(std::uint64_t count, const char* reason, std::uint64_t inAll);
/// The "<N> records may have been lost: <why> (<M> in all)" text of the notice of records
/// that were written but that the connection then lost ("1 record may have been lost: ...").
std::string LostNotice(std::uint64_t count, const char* reason, std::uint64_t inAll);

class UdpTransport final : public DatagramSink {
 public:
  /// Forgets the socket; the next send resolves `host` and connects anew.
  void SetServer(const std::string& host, unsigned short port) override;
  /// Bounds the first send's wait for the server's name to be resolved.
  void SetTimeout(int timeoutMs) override { timeoutMs_ = timeoutMs; }
  /// Sends one record as one datagram; false when it could not be sent.  Only
  /// the first send after SetServer waits for the resolver (up to the
  /// time-out); later ones drop their record while no address is known.  A
  /// server name that does not resolve is tried again only after the back-off.
  /// When the collector's host refuses the datagrams (no collector on that
  /// address), the next address of the name is taken.
  bool Send(std::string_view record) override;
  /// Send for `count` records at once, one datagram each, in one system call where there
  /// is one for it; gives how many went, from the first.  The caller hands the rest to
  /// Send one by one, which tells their fates apart.
  std::size_t SendBatch(const net::Chunk* records, std::size_t count) override;

  /// Records not sent since the server was set.
  std::uint64_t Dropped() const { return dropped_; }
  /// After a failed Send: true when the datagram itself failed, false when no socket could
  /// be opened (no address known yet, the name did not resolve, the back-off running).
  bool HasSocket() const override { return socket_.IsValid(); }
  /// The wait that the last failed resolution set; zero when none failed.
  std::chrono::milliseconds RetryDelay() const { return backOff_.Delay(); }
  /// Records that were sent but refused by the host they went to, since the server was
  /// set; each one moved the socket on to the next address.
  std::uint64_t Refused() const override { return refused_; }

 private:
  bool Open();
  /// After a refusal: the socket moves on to the next address.
  void MoveOn();

  ServerAddresses addresses_{net::Kind::kDatagram};
  int timeoutMs_ = 3000;
  bool waitForLookup_ = true;  // the next open is the first since SetServer
  std::uint64_t refused_ = 0;
  net::Socket socket_;
  BackOff backOff_;
  std::uint64_t dropped_ = 0;
};

/// Told a TLS failure's reason when it differs from the last one told (a connection that
/// worked in between makes any failure new again).
using TlsFailureHook = void (*)(const std::string& reason);

class TcpTransport final : public StreamSink {
 public:
  TcpTransport() = default;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;
  /// Ends an open TLS session with its close notify, when that goes without waiting.
  ~TcpTransport() override;

  /// Runs every connection in a TLS session of `context` from the next one on: the
  /// handshake counts against the connection's time-out, a failed one closes the socket
  /// and backs off as a failed connection does (never plain TCP instead), and its reason
  /// becomes the reason of the drops (and goes to `onFailure`, which may be null).
  void SetTls(std::shared_ptr<TlsContext> context, TlsFailureHook onFailure);
  /// The reason of the last TLS failure since a connection last worked; empty when none.
  const std::string& TlsFailure() const { return tlsFailure_; }

  void SetServer(const std::string& host, unsigned short port) override;
  /// Bounds each connection attempt and each whole frame sent, from the next one on.
  void SetTimeout(int timeoutMs) override { timeoutMs_ = timeoutMs; }

  /// True when a connection is open, or was opened now; false while the
  /// back-off after a failure runs, while a reconnection is still under way
  /// or when the attempt failed.  The first connection to a server is waited
  /// for up to the time-out; later ones are started and then only looked at
  /// again on each call, so that a collector that does not answer cannot
  /// hold the caller.
  ///
  /// An open connection is looked at (CheckPeer) when kPeerCheckEvery has passed since the
  /// last look, so that a collector's close is seen within that time and a busy connection
  /// pays for one look per period, not per record.
  bool EnsureConnected() override;
  /// The notices due before the next record, at most kMostNotices: of the records
  /// dropped since the last notice of drops, and of the records written since found lost
  /// (each a notice of its own).  Gives their texts; each drop is reported by one notice
  /// only, and a notice that was written is never sent again, also when its connection
  /// then failed (its drops stay in the "in all" of the next one).
  std::size_t DueNotices(std::string (&texts)[kMostNotices]) override;
  /// Sends one whole "LEN SP RECORD" frame (see FrameInPlace) of a record; on failure the
  /// connection is closed and the next EnsureConnected opens a new one.
  bool SendRecord(std::string_view frame) override { return SendFrame(frame, true); }
  /// Sends the frame of the notice DueNotices gave as texts[index]; when it went, what it
  /// reports is cleared.
  bool SendNotice(std::string_view frame, std::size_t index) override;
  /// Sends the frame of a notice that reports no drops of this transport's own (a full
  /// queue's).
  bool SendOtherNotice(std::string_view frame) override { return SendFrame(frame, false); }
  /// SendRecord for `count` frames at once, in one gathered write where the kernel takes
  /// it; the first `notices` of them are the notices DueNotices gave, in its order.  Gives
  /// the number of frames that went whole, all when it succeeded; on failure the connection
  /// is closed.
  std::size_t SendFrames(net::Chunk* frames, std::size_t count, std::size_t notices) override;
  /// True while a connection is open (not one under way).
  bool IsOpen() const override { return socket_ && !pending_ && !handshaking_; }

  /// Counts one record that did not reach the collector, with the reason of the first
  /// drop since the last notice.
  void CountDrop(const char* reason) override;
  /// Records dropped since the last notice of drops, and the reason of the first.
  std::uint64_t Dropped() const { return dropped_; }
  const char* DropReason() const { return dropReason_; }
  /// Records that a send counted as sent but that the connection then lost (the peer reset
  /// it before reading them); now counted as dropped.  Each is given out once.
  std::uint64_t TakeLost() override { return std::exchange(lost_, 0); }

  /// Longest time between two looks at an open connection.
  static constexpr std::chrono::milliseconds kPeerCheckEvery{10};
  /// A connection that its peer resets within this time of its opening is taken to have
  /// had none of its records read (a collector that accepts and closes at once).
  static constexpr std::chrono::milliseconds kEndedAtOnce{250};

  static constexpr const char* kUnreachable = "collector unreachable";
  static constexpr const char* kConnectionLost = "connection lost";
  static constexpr const char* kConnectionReset = "connection reset";
  static constexpr const char* kConnectionClosed = "connection closed";

 private:
  ServerAddresses addresses_{net::Kind::kStream};
  int timeoutMs_ = 3000;
  /// Longest wait of a call for a reconnection under way.
  static constexpr int kReconnectWaitMs = 5;

  bool Connect(BackOff::Clock::time_point now);
  /// The first connection: resolution and connection within one time-out.
  bool ConnectWaiting(BackOff::Clock::time_point deadline);
  /// Starts attempts from the current address on until one is under way or done, or every
  /// address failed; waits for one under way until `deadline` at most.
  bool StartAttempt(BackOff::Clock::time_point now, BackOff::Clock::time_point deadline);
  bool CheckPending(BackOff::Clock::time_point now, BackOff::Clock::time_point deadline);
  /// The TCP connection is made: over TLS the handshake is started and waited for until
  /// `deadline`; true when the connection is ready for frames.
  bool Connected(BackOff::Clock::time_point deadline);
  /// Advances the handshake under way until `deadline`; fails it once the time-out since
  /// the connection began has passed.
  bool CheckHandshake(BackOff::Clock::time_point deadline);
  bool Ready();
  /// The handshake failed for `why`: the connection is closed and backed off from.
  bool TlsFailed(const std::string& why);
  /// Closes the connection (and its session, without a close notify).
  void CloseConnection();
  /// A frame's chunks onto the connection, through the session when there is one.
  net::Sending Write(net::Chunk* chunks, std::size_t count, std::size_t& whole);
  /// Every address failed: back off and look the name up again.
  bool WalkFailed();

  net::Socket socket_;
  std::shared_ptr<TlsContext> tls_;
  TlsFailureHook onTlsFailure_ = nullptr;
  /// The session on socket_ (destroyed before it); null without TLS.
  std::unique_ptr<TlsSession> session_;
  bool handshaking_ = false;  // socket_ is connected, its handshake under way
  std::string host_;
  std::string tlsFailure_;
  /// The TLS failure that the drops since the last notice are reported with.
  std::string dropReasonText_;
  bool pending_ = false;        // socket_ is still connecting
  bool waitForConnect_ = true;  // the next connection is the first to this server
  BackOff::Clock::time_point pendingSince_{};
  BackOff backOff_;
  std::uint64_t dropped_ = 0;  // since the last notice of drops
  const char* dropReason_ = kUnreachable;
  std::uint64_t droppedInAll_ = 0;
  std::uint64_t lostUnreported_ = 0;  // found lost since the last notice of losses
  const char* lostReason_ = kConnectionReset;
  std::uint64_t lostInAll_ = 0;
  /// What each text DueNotices last gave reports: true for drops, false for losses.
  bool dueDrops_[kMostNotices] = {};
  std::uint64_t dueCount_[kMostNotices] = {};

  /// `record`: the frame is a record's, which a reset may show lost.
  bool SendFrame(std::string_view frame, bool record);
  /// The notice DueNotices gave as texts[index] was written: what it reported is cleared.
  void Reported(std::size_t index);
  /// The peer ended the connection, seen at `now` (`reset`: by a reset, else by a close
  /// that lost data sent after it): what it did not read may have been lost.
  void Lose(BackOff::Clock::time_point now, bool reset);

  /// What the open connection carried that its peer may not have read.
  BackOff::Clock::time_point lastLook_{};
  BackOff::Clock::time_point openedAt_{};
  std::uint64_t written_ = 0;   // records sent on it
  bool lastWasRecord_ = false;  // the last frame sent on it was a record's
  std::uint64_t lost_ = 0;
};

}  // namespace zuka
