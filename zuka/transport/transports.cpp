// Datagram and stream transports of the client.

#include "transports.h"

#include <algorithm>
#include <cstring>

#include "record_format.h"

namespace zuka {

namespace {

/// Milliseconds until `deadline`, rounded up; 0 once it has passed.
int MsUntil(BackOff::Clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - BackOff::Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

void BackOff::Failed(Clock::time_point now) {
  ++failures_;
  retryAt_ = now + Delay();
}

std::chrono::milliseconds BackOff::Delay() const {
  if (failures_ == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = kFirst;
  for (int i = 1; i < failures_ && delay < kMax; ++i) delay *= 2;
  return std::min(delay, kMax);
}

std::string DroppedNotice(std::uint64_t count, const char* reason, std::uint64_t inAll) {
  return std::to_string(count) + (count == 1 ? " record dropped: " : " records dropped: ") +
         reason + " (" + std::to_string(inAll) + " in all)";
}

std::string LostNotice(std::uint64_t count, const char* reason, std::uint64_t inAll) {
  return std::to_string(count) +
         (count == 1 ? " record may have been lost: " : " records may have been lost: ") + reason +
         " (" + std::to_string(inAll) + " in all)";
}

std::string_view FrameInPlace(char* buffer, std::size_t end) {
  // The length's digits go right to left in front of the space, where they stay; in 32-bit
  // arithmetic, cheaper than 64-bit, while the length fits it.
  char* at = buffer + kFrameRoom - 1;
  *at = ' ';
  std::size_t length = end - kFrameRoom;
  if (length <= 0xffffffffU) {
    at = PutDecimal32Before(at, static_cast<std::uint32_t>(length));
  } else {
    do {
      *--at = static_cast<char>('0' + length % 10);
      length /= 10;
    } while (length != 0);
  }
  return std::string_view(at, static_cast<std::size_t>(buffer + end - at));
}

std::string_view FrameMaker::Frame(char* buffer, std::size_t end) {
  static_assert(kBlock <= kFrameRoom, "the block fits in the frame room");
  const std::size_t length = end - kFrameRoom;
  if (frameBytes_ == 0 || length != length_) {
    const std::string_view frame = FrameInPlace(buffer, end);
    frameBytes_ = 0;
    const std::size_t frameBytes = frame.size() - length;
    if (frameBytes > kBlock) return frame;
    std::memcpy(block_, buffer + kFrameRoom - kBlock, kBlock);
    length_ = length;
    frameBytes_ = frameBytes;
    return frame;
  }
  char* const room = buffer + kFrameRoom - kBlock;
  std::memcpy(room, block_, kBlock);
  return std::string_view(buffer + kFrameRoom - frameBytes_, frameBytes_ + length);
}

void UdpTransport::SetServer(const std::string& host, unsigned short port) {
  addresses_.Set(host, port);
  waitForLookup_ = true;
  refused_ = 0;
  socket_.Reset();
  backOff_.Succeeded();
  dropped_ = 0;
}

bool UdpTransport::Open() {
  if (!addresses_.HasHost()) return false;
  BackOff::Clock::time_point now = BackOff::Clock::now();
  if (!backOff_.MayTry(now)) return false;
  const bool wait = waitForLookup_;
  waitForLookup_ = false;
  ServerAddresses::State state =
      wait ? addresses_.Await(now + std::chrono::milliseconds(timeoutMs_)) : addresses_.Update();
  if (state == ServerAddresses::State::kPending) return false;
  if (state == ServerAddresses::State::kKnown) {
    addresses_.BeginWalk();
    do {
      socket_ = net::ConnectDatagram(addresses_.Current());
    } while (!socket_ && addresses_.Advance());
  }
  if (!socket_) {
    backOff_.Failed(BackOff::Clock::now());
    addresses_.Refresh();
    return false;
  }
  addresses_.Remember();
  backOff_.Succeeded();
  return true;
}

void UdpTransport::MoveOn() {
  socket_.Reset();
  // Every address refused in turn: the name is looked up again meanwhile, in
  // case the collector moved, and the walk goes round once more.
  if (!addresses_.Advance()) {
    addresses_.Refresh();
    addresses_.Update();
    addresses_.BeginWalk();
    addresses_.Advance();
  }
  socket_ = net::ConnectDatagram(addresses_.Current());
  if (socket_) addresses_.Remember();
}

bool UdpTransport::Send(std::string_view record) {
  // A refused datagram (no collector on the port) shows as an error on a later
  // send.  With one address the socket stays usable and is kept; a name with
  // more addresses moves on to the next one, the refused record lost.
  if (socket_ && addresses_.Count() > 1 && net::TakeDatagramRefusal(socket_.Get())) {
    ++refused_;
    MoveOn();
  }
  if ((socket_ || Open()) && net::SendDatagram(socket_.Get(), record.data(), record.size())) {
    return true;
  }
  ++dropped_;
  return false;
}

std::size_t UdpTransport::SendBatch(const net::Chunk* records, std::size_t count) {
  if (socket_ && addresses_.Count() > 1 && net::TakeDatagramRefusal(socket_.Get())) {
    ++refused_;
    MoveOn();
  }
  if (!socket_) return 0;
  return net::SendDatagrams(socket_.Get(), records, count);
}

TcpTransport::~TcpTransport() {
  if (session_ && !handshaking_) session_->Close();
}

void TcpTransport::SetTls(std::shared_ptr<TlsContext> context, TlsFailureHook onFailure) {
  CloseConnection();
  pending_ = false;
  tls_ = std::move(context);
  onTlsFailure_ = onFailure;
}

void TcpTransport::CloseConnection() {
  session_.reset();
  handshaking_ = false;
  socket_.Reset();
}

void TcpTransport::SetServer(const std::string& host, unsigned short port) {
  addresses_.Set(host, port);
  if (session_ && !handshaking_) session_->Close();
  CloseConnection();
  host_ = host;
  pending_ = false;
  waitForConnect_ = true;
  backOff_.Succeeded();
}

bool TcpTransport::EnsureConnected() {
  BackOff::Clock::time_point now = BackOff::Clock::now();
  if (socket_ && !pending_ && !handshaking_) {
    if (now - lastLook_ < kPeerCheckEvery) return true;
    // The collector's close is seen here, before more records are written into
    // a dead connection.
    lastLook_ = now;
    net::Peer peer = session_ ? session_->CheckPeer() : net::CheckPeer(socket_.Get());
    if (peer == net::Peer::kOpen) return true;
    if (peer != net::Peer::kClosed) Lose(now, peer == net::Peer::kReset);
    CloseConnection();
  }
  if (!addresses_.HasHost()) return false;
  const auto soon = now + std::chrono::milliseconds(kReconnectWaitMs);
  bool connected = false;
  if (pending_) {
    connected = CheckPending(now, soon);
  } else if (handshaking_) {
    connected = CheckHandshake(soon);
  } else {
    connected = backOff_.MayTry(now) && Connect(now);
  }
  if (connected) {
    lastLook_ = BackOff::Clock::now();
    openedAt_ = lastLook_;
    written_ = 0;
    lastWasRecord_ = false;
  }
  return connected;
}

bool TcpTransport::Connect(BackOff::Clock::time_point now) {
  if (waitForConnect_) {
    waitForConnect_ = false;
    return ConnectWaiting(now + std::chrono::milliseconds(timeoutMs_));
  }
  switch (addresses_.Update()) {
    case ServerAddresses::State::kKnown:
      break;
    case ServerAddresses::State::kPending:
      return false;  // like an attempt under way: the record is dropped
    case ServerAddresses::State::kFailed:
      backOff_.Failed(BackOff::Clock::now());
      return false;
  }
  addresses_.BeginWalk();
  return StartAttempt(now, now + std::chrono::milliseconds(kReconnectWaitMs));
}

bool TcpTransport::ConnectWaiting(BackOff::Clock::time_point deadline) {
  if (addresses_.Await(deadline) != ServerAddresses::State::kKnown) {
    backOff_.Failed(BackOff::Clock::now());
    return false;
  }
  addresses_.BeginWalk();
  do {
    socket_ = net::ConnectStream(addresses_.Current(), MsUntil(deadline));
    if (socket_) {
      // The handshake has what the resolution and the connection left of the time-out.
      pendingSince_ = deadline - std::chrono::milliseconds(timeoutMs_);
      return Connected(deadline);
    }
  } while (addresses_.Advance() && MsUntil(deadline) > 0);
  return WalkFailed();
}

bool TcpTransport::StartAttempt(BackOff::Clock::time_point now,
                                BackOff::Clock::time_point deadline) {
  do {
    net::Connecting state = net::StartConnect(addresses_.Current(), socket_);
    if (state == net::Connecting::kDone) {
      pendingSince_ = now;
      return Connected(deadline);
    }
    if (state == net::Connecting::kPending) {
      pending_ = true;
      pendingSince_ = now;
      return CheckPending(now, deadline);
    }
  } while (addresses_.Advance());
  return WalkFailed();
}

bool TcpTransport::CheckPending(BackOff::Clock::time_point now,
                                BackOff::Clock::time_point deadline) {
  net::Connecting state = net::CheckConnect(socket_.Get(), MsUntil(deadline));
  if (state == net::Connecting::kDone) {
    pending_ = false;
    return Connected(deadline);
  }
  if (state == net::Connecting::kPending &&
      now - pendingSince_ < std::chrono::milliseconds(timeoutMs_)) {
    return false;
  }
  // Refused, or not answered within the time-out: this address failed, and
  // the next one is started at once.
  socket_.Reset();
  pending_ = false;
  if (addresses_.Advance()) return StartAttempt(BackOff::Clock::now(), deadline);
  return WalkFailed();
}

bool TcpTransport::Connected(BackOff::Clock::time_point deadline) {
  if (!tls_) return Ready();
  session_ = tls_->NewSession(socket_.Get(), host_);
  if (!session_) return TlsFailed(std::string(kTlsHandshakeFailed) + ": out of memory");
  handshaking_ = true;
  return CheckHandshake(deadline);
}

bool TcpTransport::CheckHandshake(BackOff::Clock::time_point deadline) {
  std::string why;
  switch (session_->Handshake(MsUntil(deadline), why)) {
    case Handshaking::kDone:
      handshaking_ = false;
      tlsFailure_.clear();
      return Ready();
    case Handshaking::kPending:
      // The handshake shares the connection's time-out with the connect before it.
      if (BackOff::Clock::now() - pendingSince_ < std::chrono::milliseconds(timeoutMs_)) {
        return false;
      }
      return TlsFailed(std::string(kTlsHandshakeFailed) + ": no answer within the time-out");
    case Handshaking::kFailed:
      break;
  }
  return TlsFailed(why);
}

bool TcpTransport::TlsFailed(const std::string& why) {
  if (why != tlsFailure_) {
    tlsFailure_ = why;
    if (onTlsFailure_ != nullptr) onTlsFailure_(tlsFailure_);
  }
  // No other address is tried: the server's certificate is the server's, wherever it is
  // reached, and retrying at once would only repeat the refusal.
  CloseConnection();
  backOff_.Failed(BackOff::Clock::now());
  addresses_.Refresh();
  return false;
}

bool TcpTransport::Ready() {
  addresses_.Remember();
  backOff_.Succeeded();
  return true;
}

bool TcpTransport::WalkFailed() {
  CloseConnection();
  // The collector was not reached: a TLS failure found before is no longer the reason.
  tlsFailure_.clear();
  backOff_.Failed(BackOff::Clock::now());
  // The server may have moved: its name is looked up again while the known
  // addresses stay in use.
  addresses_.Refresh();
  return false;
}

std::size_t TcpTransport::DueNotices(std::string (&texts)[kMostNotices]) {
  std::size_t due = 0;
  if (dropped_ > 0) {
    texts[due] = DroppedNotice(dropped_, dropReason_, droppedInAll_);
    dueDrops_[due] = true;
    dueCount_[due++] = dropped_;
  }
  if (lostUnreported_ > 0) {
    texts[due] = LostNotice(lostUnreported_, lostReason_, lostInAll_);
    dueDrops_[due] = false;
    dueCount_[due++] = lostUnreported_;
  }
  return due;
}

void TcpTransport::Reported(std::size_t index) {
  std::uint64_t& unreported = dueDrops_[index] ? dropped_ : lostUnreported_;
  unreported -= std::min(unreported, dueCount_[index]);
  dueCount_[index] = 0;
}

bool TcpTransport::SendNotice(std::string_view frame, std::size_t index) {
  if (!SendFrame(frame, false)) return false;
  Reported(index);
  return true;
}

bool TcpTransport::SendFrame(std::string_view frame, bool record) {
  if (!socket_ || pending_ || handshaking_) return false;
  net::Chunk chunk{frame.data(), frame.size()};
  std::size_t whole = 0;
  net::Sending sending = Write(&chunk, 1, whole);
  if (sending == net::Sending::kSent) {
    if (record) ++written_;
    lastWasRecord_ = record;
    return true;
  }
  if (sending == net::Sending::kClosed || sending == net::Sending::kReset) {
    Lose(BackOff::Clock::now(), sending == net::Sending::kReset);
  }
  // Part of the frame may have gone: the stream cannot carry another frame.
  CloseConnection();
  return false;
}

net::Sending TcpTransport::Write(net::Chunk* chunks, std::size_t count, std::size_t& whole) {
  if (session_) return session_->Send(chunks, count, timeoutMs_, whole);
  if (count == 1) {
    const net::Sending sending =
        net::SendAll(socket_.Get(), chunks[0].data, chunks[0].size, timeoutMs_);
    whole = sending == net::Sending::kSent ? 1 : 0;
    return sending;
  }
  return net::SendAllGathered(socket_.Get(), chunks, count, timeoutMs_, whole);
}

std::size_t TcpTransport::SendFrames(net::Chunk* frames, std::size_t count, std::size_t notices) {
  if (!socket_ || pending_ || handshaking_ || count == 0) return 0;
  std::size_t whole = 0;
  net::Sending sending = Write(frames, count, whole);
  for (std::size_t i = 0; i < notices && i < whole; ++i) Reported(i);
  if (whole > 0) {
    const std::size_t records = whole > notices ? whole - notices : 0;
    written_ += records;
    lastWasRecord_ = records > 0;
  }
  if (sending == net::Sending::kSent) return whole;
  if (sending == net::Sending::kClosed || sending == net::Sending::kReset) {
    Lose(BackOff::Clock::now(), sending == net::Sending::kReset);
  }
  CloseConnection();
  return whole;
}

void TcpTransport::Lose(BackOff::Clock::time_point now, bool reset) {
  // Plain TCP proves no delivery.  What the kernel does tell: a reset after
  // the peer's orderly close answered a frame sent after it, the last one at
  // least; any other reset dropped unread data, which is the end of the
  // stream.  A peer that ends a connection at once (one that accepts and
  // closes) is taken to have read none of it.  Notices written on it are not
  // sent again: the "in all" of the next ones covers what they reported.
  std::uint64_t records = 0;
  if (now - openedAt_ < kEndedAtOnce) {
    records = written_;
  } else {
    records = lastWasRecord_ ? 1 : 0;
  }
  if (records > 0) {
    if (lostUnreported_ == 0) lostReason_ = reset ? kConnectionReset : kConnectionClosed;
    lostUnreported_ += records;
    lostInAll_ += records;
    lost_ += records;
  }
  lastWasRecord_ = false;
  written_ = 0;
}

void TcpTransport::CountDrop(const char* reason) {
  if (dropped_ == 0) {
    // A collector that was reached but refused by the TLS check is not unreachable: the
    // notice says why it was refused.
    // By the words, not the address: a literal may have a copy in each program part.
    if (!tlsFailure_.empty() && std::strcmp(reason, kUnreachable) == 0) {
      dropReasonText_ = tlsFailure_;
      reason = dropReasonText_.c_str();
    }
    dropReason_ = reason;
  }
  ++dropped_;
  ++droppedInAll_;
}

}  // namespace zuka
