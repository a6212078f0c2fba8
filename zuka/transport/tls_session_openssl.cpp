// The TLS session with OpenSSL (Linux).  The session reads and writes its socket through a
// BIO of its own that sends with MSG_NOSIGNAL (OpenSSL's socket BIO writes with write(),
// which raises SIGPIPE on a closed connection) and keeps the last errno, so that a reset
// and a close are told apart as the plain stream tells them.  Small frames are gathered
// into one kept buffer of a TLS record's size and written as one record: a record and a
// system call per frame would cost more than the encryption.

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tls_session.h"

namespace zuka {

namespace {

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

/// The largest plaintext of one TLS record; the gathering buffer's size.
constexpr std::size_t kRecordBytes = 16384;

/// What the session's BIO keeps: its socket and the errno of its last failed call.
struct SocketLink {
  int socket = -1;
  int lastError = 0;
};

int LinkWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t sent = ::send(link->socket, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      *written = static_cast<size_t>(sent);
      return 1;
    }
    if (errno == EINTR) continue;
    link->lastError = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

int LinkRead(BIO* bio, char* data, size_t size, size_t* read) {
  auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t got = ::recv(link->socket, data, size, 0);
    if (got > 0) {
      *read = static_cast<size_t>(got);
      return 1;
    }
    if (got == 0) {
      link->lastError = 0;  // the end of the stream
      return 0;
    }
    if (errno == EINTR) continue;
    link->lastError = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return 0;
  }
}

long LinkControl(BIO*, int command, long, void*) {
  // A flush has nothing to do: every write went to the socket at once.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int LinkCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct BioMethodFree {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

/// What a context's sessions share; each session holds it, so that it outlives them.
struct Shared {
  std::unique_ptr<SSL_CTX, SslCtxFree> context;
  std::unique_ptr<BIO_METHOD, BioMethodFree> link;
};

/// The reason of OpenSSL's last error, or `otherwise`.
std::string LibraryReason(const char* otherwise) {
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return otherwise;
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : otherwise;
}

bool IsIpAddress(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

/// The verification result in the words of the trace.
std::string VerifyReason(long result, const std::string& name) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return kTlsCertificateExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return std::string(kTlsNameMismatch) + ": expected " + name;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kTlsUnknownAuthority;
    default:
      return std::string(kTlsHandshakeFailed) + ": " + X509_verify_cert_error_string(result);
  }
}

class OpenSslSession final : public TlsSession {
 public:
  OpenSslSession(std::shared_ptr<const Shared> shared, int socket, std::string name)
      : shared_(std::move(shared)), name_(std::move(name)) {
    link_.socket = socket;
  }

  /// False when OpenSSL had no memory for the session.
  bool Init() {
    ssl_.reset(SSL_new(shared_->context.get()));
    if (!ssl_) return false;
    BIO* bio = BIO_new(shared_->link.get());
    if (bio == nullptr) return false;
    BIO_set_data(bio, &link_);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsIpAddress(name_)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(check, name_.c_str()) != 1) return false;
    } else {
      if (X509_VERIFY_PARAM_set1_host(check, name_.c_str(), name_.size()) != 1) return false;
      // The server name indication takes DNS names only.
      if (SSL_set_tlsext_host_name(ssl_.get(), name_.c_str()) != 1) return false;
    }
    gather_.resize(kRecordBytes);
    return true;
  }

  ~OpenSslSession() override = default;

  Handshaking Handshake(int waitMs, std::string& why) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      ERR_clear_error();
      const int done = SSL_do_handshake(ssl_.get());
      if (done == 1) return Handshaking::kDone;
      const int error = SSL_get_error(ssl_.get(), done);
      short events = 0;
      if (error == SSL_ERROR_WANT_READ) events = POLLIN;
      if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
      if (events == 0) {
        why = FailureReason(error);
        return Handshaking::kFailed;
      }
      const int left = MsUntil(deadline);
      if (left == 0) return Handshaking::kPending;
      if (Wait(events, left) < 0) {
        why = std::string(kTlsHandshakeFailed) + ": " + std::strerror(errno);
        return Handshaking::kFailed;
      }
    }
  }

  net::Sending Send(const net::Chunk* chunks, std::size_t count, int timeoutMs,
                    std::size_t& whole) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    whole = 0;
    std::size_t gathered = 0;  // bytes of chunks [whole, next) in gather_
    std::size_t next = 0;
    while (next < count || gathered > 0) {
      const bool fits = next < count && gathered + chunks[next].size <= gather_.size();
      if (fits) {
        std::memcpy(gather_.data() + gathered, chunks[next].data, chunks[next].size);
        gathered += chunks[next++].size;
        continue;
      }
      if (gathered > 0) {
        // The buffer is full, or every chunk is in it: one record goes.
        const net::Sending sent = Write(gather_.data(), gathered, deadline);
        if (sent != net::Sending::kSent) return sent;
        whole = next;
        gathered = 0;
        continue;
      }
      // A chunk larger than the buffer goes from where it lies.
      const net::Sending sent = Write(chunks[next].data, chunks[next].size, deadline);
      if (sent != net::Sending::kSent) return sent;
      whole = ++next;
    }
    return net::Sending::kSent;
  }

  net::Peer CheckPeer() override {
    char discard[512];
    // A bounded number of reads: a server that keeps sending cannot hold the caller.
    for (int i = 0; i < 64; ++i) {
      ERR_clear_error();
      std::size_t read = 0;
      if (SSL_read_ex(ssl_.get(), discard, sizeof discard, &read) == 1) continue;
      const int error = SSL_get_error(ssl_.get(), 0);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return net::Peer::kOpen;
      if (error == SSL_ERROR_ZERO_RETURN) return net::Peer::kClosed;  // its close notify
      if (error == SSL_ERROR_SYSCALL && link_.lastError == 0) return net::Peer::kClosed;
      return link_.lastError == EPIPE ? net::Peer::kClosedThenWrittenTo : net::Peer::kReset;
    }
    return net::Peer::kOpen;
  }

  void Close() override {
    // In a fork's child the session is a copy of the parent's, on the parent's connection:
    // a close notify from here would end the parent's stream.
    if (closed_ || getpid() != owner_) return;
    closed_ = true;
    // What the server sent is read first (its session tickets, say): a socket closed with
    // data unread ends with a reset, which may cost the server the notify before it.
    CheckPeer();
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

 private:
  int Wait(short events, int waitMs) {
    pollfd entry{link_.socket, events, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const int polled = poll(&entry, 1, MsUntil(deadline));
      if (polled >= 0 || errno != EINTR) return polled;
    }
  }

  /// Writes `size` bytes as one call of OpenSSL's, waiting for the socket until `deadline`.
  net::Sending Write(const char* data, std::size_t size, Clock::time_point deadline) {
    for (;;) {
      ERR_clear_error();
      std::size_t written = 0;
      if (SSL_write_ex(ssl_.get(), data, size, &written) == 1) return net::Sending::kSent;
      const int error = SSL_get_error(ssl_.get(), 0);
      short events = 0;
      if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
      if (error == SSL_ERROR_WANT_READ) events = POLLIN;
      if (events == 0) {
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return net::Sending::kClosed;
        if (link_.lastError == EPIPE) return net::Sending::kClosed;
        if (link_.lastError == ECONNRESET) return net::Sending::kReset;
        return net::Sending::kFailed;
      }
      const int left = MsUntil(deadline);
      if (left == 0) return net::Sending::kTimedOut;
      const int polled = Wait(events, left);
      if (polled == 0) return net::Sending::kTimedOut;
      if (polled < 0) return net::Sending::kFailed;
    }
  }

  std::string FailureReason(int error) {
    const long verified = SSL_get_verify_result(ssl_.get());
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return VerifyReason(verified, name_);
    }
    if (error == SSL_ERROR_SSL) {
      return std::string(kTlsHandshakeFailed) + ": " + LibraryReason("refused by the library");
    }
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && link_.lastError == 0)) {
      return std::string(kTlsHandshakeFailed) + ": the server closed the connection";
    }
    return std::string(kTlsHandshakeFailed) + ": " + std::strerror(link_.lastError);
  }

  std::shared_ptr<const Shared> shared_;
  std::string name_;
  SocketLink link_;
  std::unique_ptr<SSL, SslFree> ssl_;
  /// Frames gathered into one record; allocated once per session.
  std::vector<char> gather_;
  bool closed_ = false;
  /// The process that made the session: the only one that may end it.
  const pid_t owner_ = getpid();
};

class OpenSslContext final : public TlsContext {
 public:
  OpenSslContext(std::shared_ptr<const Shared> shared, std::string serverName)
      : shared_(std::move(shared)), serverName_(std::move(serverName)) {}

  std::unique_ptr<TlsSession> NewSession(net::NativeSocket socket,
                                         const std::string& server) override {
    auto session = std::make_unique<OpenSslSession>(shared_, socket,
                                                    serverName_.empty() ? server : serverName_);
    if (!session->Init()) {
      ERR_clear_error();
      return nullptr;
    }
    return session;
  }

 private:
  std::shared_ptr<const Shared> shared_;
  std::string serverName_;
};

/// `why` for a file that could not be loaded: which key, which file, what OpenSSL said.
bool FileFailed(const char* key, const std::string& path, std::string& why) {
  std::string reason;
  // A file that cannot be opened at all is said so in the system's words.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    reason = LibraryReason("not a readable PEM file");
  } else {
    reason = std::strerror(errno);
    ERR_clear_error();
  }
  why = std::string(key) + " \"" + path + "\" cannot be loaded: " + reason;
  return false;
}

bool Load(SSL_CTX* context, const TlsOptions& options, std::string& why) {
  if (options.caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
      why = "the system's trust store cannot be loaded: " + LibraryReason("unknown");
      return false;
    }
  } else if (SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr) != 1) {
    return FileFailed("TLSCAFile", options.caFile, why);
  }
  if (!options.pfxFile.empty()) {
    why = "TLSPFXFile \"" + options.pfxFile +
          "\" cannot be loaded: a PKCS#12 file is read on "
          "Windows only";
    return false;
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    why = "a client certificate needs both TLSCertFile and TLSKeyFile";
    return false;
  }
  if (options.certFile.empty()) return true;
  if (SSL_CTX_use_certificate_chain_file(context, options.certFile.c_str()) != 1) {
    return FileFailed("TLSCertFile", options.certFile, why);
  }
  const bool keyLoaded =
      SSL_CTX_use_PrivateKey_file(context, options.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  if (!keyLoaded && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
    return FileFailed("TLSKeyFile", options.keyFile, why);
  }
  if (!keyLoaded || SSL_CTX_check_private_key(context) != 1) {
    why = "TLSKeyFile \"" + options.keyFile + "\" is not the key of TLSCertFile \"" +
          options.certFile + "\"";
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TlsContext> MakeTlsContext(const TlsOptions& options, std::string& why) {
  ERR_clear_error();
  auto shared = std::make_shared<Shared>();
  shared->context.reset(SSL_CTX_new(TLS_client_method()));
  if (!shared->context) {
    why = "TLS cannot be set up: " + LibraryReason("out of memory");
    return nullptr;
  }
  SSL_CTX* context = shared->context.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Verification is always on: a chain or a name that fails ends the handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A write that waited for the socket is retried from wherever the frames then lie.
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!Load(context, options, why)) return nullptr;
  BIO_METHOD* link = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zuka socket");
  shared->link.reset(link);
  if (link == nullptr || BIO_meth_set_write_ex(link, LinkWrite) != 1 ||
      BIO_meth_set_read_ex(link, LinkRead) != 1 || BIO_meth_set_ctrl(link, LinkControl) != 1 ||
      BIO_meth_set_create(link, LinkCreate) != 1) {
    why = "TLS cannot be set up: " + LibraryReason("out of memory");
    return nullptr;
  }
  return std::make_unique<OpenSslContext>(std::move(shared), options.serverName);
}

}  // namespace zuka
