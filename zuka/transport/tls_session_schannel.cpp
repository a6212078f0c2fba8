// The Schannel session of tls_session.h: the client side of TLS 1.2 through
// SSPI over a connected non-blocking socket.  The credentials ask for manual
// validation, so the server's certificate is verified here after the handshake
// (tls_trust_schannel.cpp) against the CA file's private chain engine or the
// system's store.  Each session keeps one buffer for its records, sized when
// the handshake ends, so that a record sent or read allocates nothing.

#include "tls_schannel.h"
// Winsock after the lean <windows.h> that the line above brings in.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tls_session.h"

namespace zuka {

namespace {

using Clock = std::chrono::steady_clock;

// The handshake's messages (the server's chain above all) are buffered whole; beyond
// this, the server is not speaking TLS to us.
constexpr std::size_t kMaxHandshakeBytes = 256 * 1024;
constexpr std::size_t kReadRoom = 16 * 1024;
// A server asking for a certificate makes Schannel ask for credentials again; it goes on
// without one after that many times.
constexpr int kMaxCredentialRounds = 4;

constexpr unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                   ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                   ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                                   ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_EXTENDED_ERROR;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
}

// Waits up to `waitMs` until `socket` can be read, or written to when `write`, or has
// failed: false after the time-out.
bool WaitReady(SOCKET socket, int waitMs, bool write = false) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
  return select(0, write ? nullptr : &ready, write ? &ready : nullptr, nullptr, &timeout) != 0;
}

// Frees what Schannel allocated for an output token.
struct TokenTraits {
  using Native = void*;
  static Native Invalid() { return nullptr; }
  static void Release(Native token) { schannel::Sspi()->FreeContextBuffer(token); }
};
using Token = skribzuka::ScopedHandle<TokenTraits>;

class SchannelSession final : public TlsSession {
 public:
  SchannelSession(std::shared_ptr<const schannel::ContextState> state, SOCKET socket,
                  schannel::ServerName name)
      : shared_(std::move(state)), socket_(socket), name_(std::move(name)) {}
  SchannelSession(const SchannelSession&) = delete;
  SchannelSession& operator=(const SchannelSession&) = delete;
  ~SchannelSession() override {
    if (haveContext_) schannel::Sspi()->DeleteSecurityContext(&context_);
  }

  Handshaking Handshake(int waitMs, std::string& why) override;
  net::Sending Send(const net::Chunk* chunks, std::size_t count, int timeoutMs,
                    std::size_t& whole) override;
  net::Peer CheckPeer() override;
  void Close() override;

 private:
  enum class State { kStart, kHandshaking, kVerifying, kDone, kFailed };
  enum class Io { kDone, kWait, kFailed };

  // One call of InitializeSecurityContext over what has been received; false when the
  // handshake failed.
  bool Step();
  // Sends what is left of the pending output token within the deadline.
  Io Flush(Clock::time_point deadline);
  // Receives more of the handshake within the deadline.
  Io ReceiveMore(Clock::time_point deadline);
  bool Verify();
  Handshaking Fail(std::string reason, std::string& why);
  // Keeps the last `extra` bytes received, which the last call did not take.
  void KeepExtra(unsigned long extra);

  std::shared_ptr<const schannel::ContextState> shared_;
  SOCKET socket_;
  schannel::ServerName name_;  // the name the server's certificate must carry
  CtxtHandle context_{};
  bool haveContext_ = false;
  State state_ = State::kStart;
  bool needInput_ = false;
  int credentialRounds_ = 0;
  std::string failure_;
  std::vector<char> received_;
  std::size_t receivedBytes_ = 0;
  std::vector<char> pending_;  // the handshake's output not yet on the socket
  std::size_t pendingSent_ = 0;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> record_;
  bool broken_ = false;  // a record went out in part: the stream cannot go on
  bool closed_ = false;  // the server's close notify came
};

Handshaking SchannelSession::Fail(std::string reason, std::string& why) {
  state_ = State::kFailed;
  failure_ = std::move(reason);
  why = failure_;
  return Handshaking::kFailed;
}

void SchannelSession::KeepExtra(unsigned long extra) {
  if (extra > receivedBytes_) extra = 0;
  std::memmove(received_.data(), received_.data() + (receivedBytes_ - extra), extra);
  receivedBytes_ = extra;
}

bool SchannelSession::Step() {
  SecBuffer in[2] = {
      {static_cast<unsigned long>(receivedBytes_), SECBUFFER_TOKEN, received_.data()},
      {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  const bool first = state_ == State::kStart;
  // The server name indication goes with DNS names only.
  const schannel::ServerName& name = name_;
  SEC_WCHAR* target =
      first && name.addressLength == 0 ? const_cast<SEC_WCHAR*>(name.wide.c_str()) : nullptr;
  SECURITY_STATUS status = schannel::Sspi()->InitializeSecurityContextW(
      const_cast<CredHandle*>(&shared_->credentials), first ? nullptr : &context_, target, kRequest,
      0, 0, first ? nullptr : &inDesc, 0, &context_, &outDesc, &attributes, nullptr);
  if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
  Token token(out[0].pvBuffer);
  if (token && out[0].cbBuffer > 0) {
    const char* bytes = static_cast<const char*>(token.Get());
    pending_.assign(bytes, bytes + out[0].cbBuffer);
    pendingSent_ = 0;
  }
  const unsigned long extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
  switch (status) {
    case SEC_E_OK:
      KeepExtra(first ? 0 : extra);
      state_ = State::kVerifying;
      return true;
    case SEC_I_CONTINUE_NEEDED:
      KeepExtra(first ? 0 : extra);
      state_ = State::kHandshaking;
      needInput_ = receivedBytes_ == 0;
      return true;
    case SEC_E_INCOMPLETE_MESSAGE:
      needInput_ = true;
      return true;
    case SEC_I_INCOMPLETE_CREDENTIALS:
      // The server asks for a certificate and none was given: on without one.
      if (++credentialRounds_ > kMaxCredentialRounds) break;
      needInput_ = false;
      return true;
    default:
      break;
  }
  // An alert for the server, when Schannel made one, goes if the socket takes it at once.
  if (pendingSent_ < pending_.size()) {
    send(socket_, pending_.data() + pendingSent_, static_cast<int>(pending_.size() - pendingSent_),
         0);
  }
  pending_.clear();
  pendingSent_ = 0;
  failure_ = status == SEC_I_INCOMPLETE_CREDENTIALS
                 ? std::string(kTlsHandshakeFailed) + ": the server asks for a certificate again"
                 : schannel::StatusReason(status);
  return false;
}

SchannelSession::Io SchannelSession::Flush(Clock::time_point deadline) {
  while (pendingSent_ < pending_.size()) {
    int sent = send(socket_, pending_.data() + pendingSent_,
                    static_cast<int>(pending_.size() - pendingSent_), 0);
    if (sent > 0) {
      pendingSent_ += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return Io::kFailed;
    int remaining = RemainingMs(deadline);
    if (remaining <= 0 || !WaitReady(socket_, remaining, true)) return Io::kWait;
  }
  pending_.clear();
  pendingSent_ = 0;
  return Io::kDone;
}

SchannelSession::Io SchannelSession::ReceiveMore(Clock::time_point deadline) {
  if (received_.size() - receivedBytes_ < kReadRoom) {
    if (received_.size() >= kMaxHandshakeBytes) return Io::kFailed;
    received_.resize(
        std::min(kMaxHandshakeBytes, std::max<std::size_t>(2 * received_.size(), 2 * kReadRoom)));
  }
  for (;;) {
    int got = recv(socket_, received_.data() + receivedBytes_,
                   static_cast<int>(received_.size() - receivedBytes_), 0);
    if (got > 0) {
      receivedBytes_ += static_cast<std::size_t>(got);
      return Io::kDone;
    }
    if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return Io::kFailed;
    int remaining = RemainingMs(deadline);
    if (remaining <= 0 || !WaitReady(socket_, remaining)) return Io::kWait;
  }
}

bool SchannelSession::Verify() {
  PCCERT_CONTEXT remote = nullptr;
  SECURITY_STATUS status = schannel::Sspi()->QueryContextAttributesW(
      &context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
  if (status != SEC_E_OK || remote == nullptr) {
    failure_ = std::string(kTlsHandshakeFailed) + ": the server sent no certificate";
    return false;
  }
  schannel::Certificate server(remote);
  if (!schannel::VerifyServer(server.Get(), shared_->engine.Get(), name_, failure_)) {
    return false;
  }
  status = schannel::Sspi()->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK || sizes_.cbMaximumMessage == 0) {
    failure_ = schannel::StatusReason(status);
    return false;
  }
  std::size_t recordBytes =
      std::size_t{sizes_.cbHeader} + sizes_.cbMaximumMessage + sizes_.cbTrailer;
  record_.resize(recordBytes);
  // Room for one whole record from the server, beside what came after the handshake.
  if (received_.size() < receivedBytes_ + recordBytes) {
    received_.resize(receivedBytes_ + recordBytes);
  }
  return true;
}

Handshaking SchannelSession::Handshake(int waitMs, std::string& why) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    switch (state_) {
      case State::kDone:
        return Handshaking::kDone;
      case State::kFailed:
        why = failure_;
        return Handshaking::kFailed;
      default:
        break;
    }
    if (pendingSent_ < pending_.size()) {
      Io io = Flush(deadline);
      if (io == Io::kWait) return Handshaking::kPending;
      if (io == Io::kFailed) {
        return Fail(std::string(kTlsHandshakeFailed) + ": the connection was lost", why);
      }
    }
    if (state_ == State::kVerifying) {
      if (!Verify()) return Fail(failure_, why);
      state_ = State::kDone;
      continue;
    }
    if (state_ == State::kHandshaking && needInput_) {
      Io io = ReceiveMore(deadline);
      if (io == Io::kWait) return Handshaking::kPending;
      if (io == Io::kFailed) {
        return Fail(std::string(kTlsHandshakeFailed) +
                        ": the server closed the connection during the handshake",
                    why);
      }
      needInput_ = false;
    }
    if (!Step()) return Fail(failure_, why);
  }
}

net::Sending SchannelSession::Send(const net::Chunk* chunks, std::size_t count, int timeoutMs,
                                   std::size_t& whole) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  whole = 0;
  if (state_ != State::kDone || broken_) return net::Sending::kFailed;
  if (closed_) return net::Sending::kClosed;
  char* const body = record_.data() + sizes_.cbHeader;
  std::size_t chunk = 0;
  std::size_t offset = 0;
  while (chunk < count) {
    // As many chunks as fit into one record; `completed` of them end in it.
    std::size_t used = 0;
    std::size_t completed = 0;
    while (chunk < count && used < sizes_.cbMaximumMessage) {
      std::size_t take =
          std::min(chunks[chunk].size - offset, std::size_t{sizes_.cbMaximumMessage} - used);
      if (take > 0) std::memcpy(body + used, chunks[chunk].data + offset, take);
      used += take;
      offset += take;
      if (offset == chunks[chunk].size) {
        ++chunk;
        offset = 0;
        ++completed;
      }
    }
    if (used == 0) {
      whole += completed;
      continue;
    }
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record_.data()},
                            {static_cast<unsigned long>(used), SECBUFFER_DATA, body},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, body + used},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (schannel::Sspi()->EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) {
      broken_ = true;
      return net::Sending::kFailed;
    }
    // Header, data and trailer lie one after the other in the record's buffer.
    std::size_t size = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    net::Sending sending = net::SendAll(socket_, record_.data(), size, RemainingMs(deadline));
    if (sending != net::Sending::kSent) {
      broken_ = true;
      return sending;
    }
    whole += completed;
  }
  return net::Sending::kSent;
}

net::Peer SchannelSession::CheckPeer() {
  if (closed_) return net::Peer::kClosed;
  if (state_ == State::kFailed || broken_) return net::Peer::kReset;
  // The handshake reads what the server sends until it is done; it finds a close itself.
  if (state_ != State::kDone) return net::Peer::kOpen;
  for (;;) {
    // What the server sent is decrypted to be read past; a collector sends nothing but
    // its close notify.
    while (receivedBytes_ > 0) {
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(receivedBytes_), SECBUFFER_DATA, received_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = schannel::Sspi()->DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) break;
      if (status == SEC_I_CONTEXT_EXPIRED) {
        closed_ = true;
        return net::Peer::kClosed;
      }
      // A renegotiation is not taken part in: the session ends as if reset.
      if (status != SEC_E_OK) return net::Peer::kReset;
      unsigned long extra = 0;
      bool empty = true;
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_EXTRA) extra = buffer.cbBuffer;
        if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) empty = false;
      }
      KeepExtra(extra);
      // Wine's Schannel (and older Windows) give the close notify as a record without
      // data; a collector sends no empty records of its own.
      if (empty) {
        closed_ = true;
        return net::Peer::kClosed;
      }
    }
    if (receivedBytes_ == received_.size()) return net::Peer::kReset;
    if (!WaitReady(socket_, 0)) return net::Peer::kOpen;
    int got = recv(socket_, received_.data() + receivedBytes_,
                   static_cast<int>(received_.size() - receivedBytes_), 0);
    // The end of the stream without a close notify: as a plain socket's end, data sent
    // after it may have been lost.
    if (got == 0) return net::Peer::kClosedThenWrittenTo;
    if (got < 0) {
      return WSAGetLastError() == WSAEWOULDBLOCK ? net::Peer::kOpen : net::Peer::kReset;
    }
    receivedBytes_ += static_cast<std::size_t>(got);
  }
}

void SchannelSession::Close() {
  if (state_ != State::kDone || broken_ || !haveContext_) return;
  broken_ = true;
  DWORD shutdown = SCHANNEL_SHUTDOWN;
  SecBuffer control[1] = {{sizeof shutdown, SECBUFFER_TOKEN, &shutdown}};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, control};
  if (schannel::Sspi()->ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  SECURITY_STATUS status = schannel::Sspi()->InitializeSecurityContextW(
      const_cast<CredHandle*>(&shared_->credentials), &context_, nullptr, kRequest, 0, 0, nullptr,
      0, &context_, &outDesc, &attributes, nullptr);
  Token token(out[0].pvBuffer);
  if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && token && out[0].cbBuffer > 0) {
    // One send that does not wait: the close notify goes if the socket takes it whole.
    send(socket_, static_cast<const char*>(token.Get()), static_cast<int>(out[0].cbBuffer), 0);
  }
}

}  // namespace

std::unique_ptr<TlsSession> schannel::NewSession(std::shared_ptr<const ContextState> state,
                                                 net::NativeSocket socket, ServerName name) {
  return std::make_unique<SchannelSession>(std::move(state), static_cast<SOCKET>(socket),
                                           std::move(name));
}

}  // namespace zuka
