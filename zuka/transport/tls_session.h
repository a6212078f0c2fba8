#pragma once
// One TLS session over a connected non-blocking stream socket, for the stream
// sink that carries the records over TLS (RFC 5425: the same octet-counted
// frames as over TCP, inside the session).  One interface, one body per
// platform: tls_session_openssl.cpp (OpenSSL) and tls_session_schannel.cpp
// (Schannel).  The handshake always verifies the server: its chain against the
// CA file or the system's trust store, its name against the certificate's DNS
// or IP subject alternative names.  There is no way to turn that off, and a
// failed handshake is never followed by plain TCP.
//
// A session has one owner and is not thread-safe; every call that may wait is
// bounded by the milliseconds it is given.

#include <cstddef>
#include <memory>
#include <string>

#include "socket_service.h"

namespace zuka {

/// What a client's sessions verify and present.
struct TlsOptions {
  /// A PEM bundle of the certificate authorities trusted; empty: the system's trust store.
  std::string caFile;
  /// The name the server's certificate must carry (a DNS name or an IP address); also sent
  /// as the server name indication when it is a DNS name.  Empty: the server as the client
  /// was given it (NewSession's `server`).
  std::string serverName;
  /// The client's certificate and key, PEM; both or neither.
  std::string certFile;
  std::string keyFile;
  /// Windows only: the client's certificate and key as one PKCS#12 file, and its password
  /// (taken from the environment only; never traced, shown or kept beyond the import).
  std::string pfxFile;
  std::string pfxPassword;
};

/// The reasons a session fails, in the words of the trace and of the drop notices.  A name
/// mismatch is "name mismatch: expected NAME".
inline constexpr const char* kTlsCertificateExpired = "certificate expired";
inline constexpr const char* kTlsUnknownAuthority = "unknown certificate authority";
inline constexpr const char* kTlsNameMismatch = "name mismatch";
inline constexpr const char* kTlsHandshakeFailed = "TLS handshake failed";

enum class Handshaking { kDone, kPending, kFailed };

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  /// Advances the handshake, waiting up to `waitMs` (0: not at all) for the server.
  /// kPending: call again; kFailed: `why` says why (one of the reasons above, or
  /// kTlsHandshakeFailed with what the library said), and the session is done.
  virtual Handshaking Handshake(int waitMs, std::string& why) = 0;
  /// Encrypts and sends the `count` chunks in turn, within `timeoutMs` for all of them;
  /// `whole` receives the number of chunks whose bytes went whole onto the socket, also
  /// when it fails.  As net::SendAllGathered, unless kSent part of the data may have gone.
  virtual net::Sending Send(const net::Chunk* chunks, std::size_t count, int timeoutMs,
                            std::size_t& whole) = 0;
  /// The server's state, as net::CheckPeer: what it sent is read and discarded (a close
  /// notify is a close).  Never waits.
  virtual net::Peer CheckPeer() = 0;
  /// Sends the close notify if it goes without waiting; the socket stays the caller's.  In
  /// a fork's child, on a session its parent made, it sends nothing (the parent's stream).
  virtual void Close() = 0;
};

/// What every session of one client shares, loaded once: the trust anchors and the
/// client's certificate.
class TlsContext {
 public:
  virtual ~TlsContext() = default;
  /// A session on `socket` (connected, non-blocking), which must outlive it, to `server`
  /// (the host as the client was given it: the name checked when the options give none);
  /// null when there is no memory for one.
  virtual std::unique_ptr<TlsSession> NewSession(net::NativeSocket socket,
                                                 const std::string& server) = 0;
};

/// A context for `options`; null, with the reason naming the file and what is wrong with
/// it in `why`, when a file cannot be read or loaded.
std::unique_ptr<TlsContext> MakeTlsContext(const TlsOptions& options, std::string& why);

}  // namespace zuka
