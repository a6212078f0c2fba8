// The TLS collector of the tests: OpenSSL's server side over a blocking accepted socket.

#include "tls_collector.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace zuka::testing {

bool MakeTestPki(const std::string& folder) {
  const std::string command =
      std::string("'") + SKRIBZUKA_MAKE_TEST_PKI + "' '" + folder + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TlsCollector::TlsCollector(const std::string& certFile, const std::string& keyFile) {
  // The server's side writes with write(): a client that went away must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  context_ = context;
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  listener_ = net::ListenStream(0, &port_);
  if (!listener_) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

TlsCollector::~TlsCollector() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TlsCollector::Run() {
  while (!stop_) {
    pollfd entry{listener_.Get(), POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    net::Socket connection = net::Accept(listener_.Get());
    if (!connection) continue;
    ++accepted_;
    Serve(std::move(connection));
  }
}

void TlsCollector::Serve(net::Socket connection) {
  // Reads wake every 20 ms, so that the stop is seen.
  timeval wake{0, 20000};
  setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, connection.Get());
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool open = false;
  while (!stop_ && std::chrono::steady_clock::now() < giveUp) {
    const int done = SSL_accept(ssl);
    if (done == 1) {
      open = true;
      break;
    }
    const int error = SSL_get_error(ssl, done);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
  }
  ERR_clear_error();
  if (open) ++handshakes_;
  std::string buffer;
  char chunk[16384];
  while (open && !stop_) {
    std::size_t read = 0;
    if (SSL_read_ex(ssl, chunk, sizeof chunk, &read) != 1) {
      const int error = SSL_get_error(ssl, 0);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      if (error == SSL_ERROR_ZERO_RETURN) ++closeNotifies_;
      break;
    }
    buffer.append(chunk, read);
    // Whole "LEN SP RECORD" frames off the front.
    for (;;) {
      const std::size_t space = buffer.find(' ');
      if (space == std::string::npos) break;
      std::size_t length = 0;
      bool digits = space > 0 && space <= 10;
      for (std::size_t i = 0; digits && i < space; ++i) {
        digits = buffer[i] >= '0' && buffer[i] <= '9';
        length = length * 10 + static_cast<std::size_t>(buffer[i] - '0');
      }
      std::lock_guard<std::mutex> guard(mutex_);
      if (!digits) {
        if (error_.empty()) error_ = "malformed frame: " + buffer.substr(0, 40);
        open = false;
        break;
      }
      if (buffer.size() < space + 1 + length) break;
      records_.push_back(buffer.substr(space + 1, length));
      buffer.erase(0, space + 1 + length);
      arrived_.notify_all();
    }
  }
  SSL_free(ssl);
}

std::vector<std::string> TlsCollector::WaitForRecords(std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return records_.size() >= count; });
  return records_;
}

std::string TlsCollector::Error() {
  std::lock_guard<std::mutex> guard(mutex_);
  return error_;
}

}  // namespace zuka::testing
