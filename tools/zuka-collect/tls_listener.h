#pragma once
// The collector's side of syslog over TLS (RFC 5425: octet-counted frames
// inside the session): its certificate and key, the CA that client
// certificates must come from when one is given, and one session per accepted
// connection.  Bodies: tls_listener_openssl.cpp (OpenSSL, TLS 1.2 at least)
// and tls_listener_none.cpp for a build without OpenSSL (the Windows one),
// which refuses to start.

#include <cstddef>
#include <memory>
#include <string>

#include "socket_service.h"

namespace zuka_collect {

/// The files of the collector's TLS side.  Empty caFile: no client certificate asked for.
struct TlsFiles {
  std::string certFile;
  std::string keyFile;
  std::string caFile;
};

/// One TLS session on an accepted connection, driven by the collector's wait for readable
/// sockets: it makes the socket non-blocking and never waits.  Neither copyable nor movable.
class TlsConnection {
 public:
  virtual ~TlsConnection() = default;
  enum class Result { kOpen, kEnded, kFailed };
  /// Called when the socket is readable (or Pending): advances the handshake, then appends
  /// the records' bytes to `plain`, at most about `most` of them per call.  kEnded once the
  /// client closed its end; kFailed with `why` (a refused handshake: "handshake failed:
  /// REASON", or a broken session), and the connection is to be closed.
  virtual Result Read(std::string& plain, std::size_t most, std::string& why) = 0;
  /// Whether bytes already decrypted wait to be read without the socket becoming readable.
  virtual bool Pending() const = 0;
  /// Whether the handshake is over.
  virtual bool Established() const = 0;
};

class TlsListener {
 public:
  TlsListener();
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  /// Whether this build receives over TLS at all.
  static bool Available();
  /// Loads and checks the files; false with `error` naming the option, the file and what is
  /// wrong with it (or, where there is no TLS, saying so).
  bool Init(const TlsFiles& files, std::string& error);
  /// A session on `socket`, which the caller keeps owning and closes after the session is
  /// gone; null when it cannot be made (out of memory).
  std::unique_ptr<TlsConnection> Start(zuka::net::NativeSocket socket);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace zuka_collect
