#pragma once
// A syslog-over-TLS collector on 127.0.0.1 for the client's tests (Linux, OpenSSL): it
// accepts connections on a thread of its own, one at a time, runs the server's side of
// the handshake with the certificate it is given, and keeps every octet-counted frame
// read inside the session.  MakeTestPki makes its certificates at test time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socket_service.h"

namespace zuka::testing {

/// Makes the throw-away PKI of make-test-pki in `folder` (ca.pem, server.pem, expired.pem,
/// wrongca.pem, other.pem, client.pem and their keys); false when it failed.
bool MakeTestPki(const std::string& folder);

class TlsCollector {
 public:
  /// Listens on a free port with `certFile` and `keyFile` (PEM) as its identity.
  TlsCollector(const std::string& certFile, const std::string& keyFile);
  TlsCollector(const TlsCollector&) = delete;
  TlsCollector& operator=(const TlsCollector&) = delete;
  ~TlsCollector();
  /// False when the listener or the certificate could not be set up.
  bool IsListening() const { return running_; }
  unsigned short Port() const { return port_; }
  /// Waits up to `timeoutMs` until `count` records came; gives every record so far.
  std::vector<std::string> WaitForRecords(std::size_t count, int timeoutMs = 5000);
  /// Handshakes that completed and connections accepted so far.
  std::uint64_t Handshakes() const { return handshakes_; }
  std::uint64_t Accepted() const { return accepted_; }
  /// Sessions that the client ended with a close notify.
  std::uint64_t CloseNotifies() const { return closeNotifies_; }
  /// The first frame that did not parse; empty when none.
  std::string Error();

 private:
  void Run();
  void Serve(net::Socket connection);

  net::Socket listener_;
  unsigned short port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> handshakes_{0};
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> closeNotifies_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> records_;
  std::string error_;
  std::thread thread_;
};

}  // namespace zuka::testing
