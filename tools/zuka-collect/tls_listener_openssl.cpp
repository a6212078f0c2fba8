// The collector's TLS side with OpenSSL: one context for the listener, one SSL
// object per connection on its socket, made non-blocking so that a slow or
// silent client never holds the collector's one thread.

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509err.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tls_listener.h"

namespace zuka_collect {

namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// What OpenSSL last said, in its words ("wrong version number"), or `otherwise`.
std::string LibraryReason(const char* otherwise) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : otherwise;
}

// Empty when `path` opens for reading, else why it does not.
std::string CannotOpen(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return {};
}

bool Refuse(const char* option, const std::string& path, const std::string& what,
            std::string& error) {
  error = std::string(option) + " " + path + ": " + what;
  return false;
}

class OpenSslConnection final : public TlsConnection {
 public:
  explicit OpenSslConnection(SSL* ssl) : ssl_(ssl) {}
  OpenSslConnection(const OpenSslConnection&) = delete;
  OpenSslConnection& operator=(const OpenSslConnection&) = delete;

  Result Read(std::string& plain, std::size_t most, std::string& why) override {
    char buffer[16384];
    std::size_t taken = 0;
    for (;;) {
      ERR_clear_error();
      if (!established_) {
        const int done = SSL_do_handshake(ssl_.get());
        if (done == 1) {
          established_ = true;
        } else {
          return Stopped(done, "handshake failed: ", why);
        }
      }
      if (taken >= most) return Result::kOpen;
      const int got = SSL_read(ssl_.get(), buffer, static_cast<int>(sizeof buffer));
      if (got <= 0) return Stopped(got, "", why);
      plain.append(buffer, static_cast<std::size_t>(got));
      taken += static_cast<std::size_t>(got);
    }
  }

  bool Pending() const override { return SSL_pending(ssl_.get()) > 0; }
  bool Established() const override { return established_; }

 private:
  // What a call that did not go on means: wait for more, the end, or a failure.
  Result Stopped(int result, const char* prefix, std::string& why) {
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ) return Result::kOpen;
    // The end of the stream, with or without a close notify: a frame it cut short shows in
    // the framer.  Before the handshake was over it is a refusal as much as a bad
    // certificate is.
    if (error == SSL_ERROR_ZERO_RETURN ||
        (error == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)) {
      if (established_) return Result::kEnded;
      why = std::string(prefix) + "the client closed the connection";
      return Result::kFailed;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
      why = std::string(prefix) + "the client does not read what it is sent";
      return Result::kFailed;
    }
    const long verify = SSL_get_verify_result(ssl_.get());
    std::string reason = LibraryReason("the session broke");
    if (verify != X509_V_OK)
      reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    why = prefix + reason;
    return Result::kFailed;
  }

  std::unique_ptr<SSL, SslFree> ssl_;
  bool established_ = false;
};

}  // namespace

struct TlsListener::Context {
  std::unique_ptr<SSL_CTX, ContextFree> context;
};

TlsListener::TlsListener() = default;
TlsListener::~TlsListener() = default;

bool TlsListener::Available() { return true; }

bool TlsListener::Init(const TlsFiles& files, std::string& error) {
  // A client that goes while the handshake is written to it must not end the collector.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    error = "the TLS library did not start: " + LibraryReason("out of memory");
    return false;
  }
  // Nothing to resume: session tickets would only be more to write to every client.
  SSL_CTX_set_num_tickets(context.get(), 0);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  // Senders often close without a close notify: the end of the stream is the end.  A client's
  // renegotiation would only be work the collector is made to do.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  const struct {
    const char* option;
    const std::string& path;
  } named[] = {
      {"--tls-cert", files.certFile}, {"--tls-key", files.keyFile}, {"--tls-ca", files.caFile}};
  for (const auto& file : named) {
    if (file.path.empty()) continue;
    std::string why = CannotOpen(file.path);
    if (!why.empty()) return Refuse(file.option, file.path, "cannot be read: " + why, error);
  }
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context.get(), files.certFile.c_str()) != 1) {
    ERR_clear_error();
    return Refuse("--tls-cert", files.certFile, "no PEM certificate in it", error);
  }
  const bool keyTaken =
      SSL_CTX_use_PrivateKey_file(context.get(), files.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  const bool mismatch = keyTaken
                            ? SSL_CTX_check_private_key(context.get()) != 1
                            : ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
  ERR_clear_error();
  if (mismatch) {
    return Refuse("--tls-key", files.keyFile,
                  "is not the key of the certificate in " + files.certFile, error);
  }
  if (!keyTaken) return Refuse("--tls-key", files.keyFile, "no PEM private key in it", error);
  if (!files.caFile.empty()) {
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.caFile.c_str());
    if (names == nullptr ||
        SSL_CTX_load_verify_locations(context.get(), files.caFile.c_str(), nullptr) != 1) {
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      ERR_clear_error();
      return Refuse("--tls-ca", files.caFile, "no PEM certificate in it", error);
    }
    // The CA's name goes to the client in the request, so that it knows what to present.
    SSL_CTX_set_client_CA_list(context.get(), names);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  context_ = std::make_unique<Context>();
  context_->context = std::move(context);
  return true;
}

std::unique_ptr<TlsConnection> TlsListener::Start(zuka::net::NativeSocket socket) {
  if (!context_) return nullptr;
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
  SSL* ssl = SSL_new(context_->context.get());
  if (ssl == nullptr) return nullptr;
  auto connection = std::make_unique<OpenSslConnection>(ssl);
  if (SSL_set_fd(ssl, socket) != 1) return nullptr;
  SSL_set_accept_state(ssl);
  return connection;
}

}  // namespace zuka_collect
