// zuka-collect receiving over TLS (octet-counted frames inside the session):
// records from a small OpenSSL client arrive and print as over plain TCP,
// a client without the certificate asked for and a plain TCP sender deliver
// nothing, and a TLS file that cannot be used stops it with a usage error.
// The PKI is made afresh by the test support's make-test-pki.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collector_process.h"

namespace {

using collect_test::CollectorProcess;
using collect_test::RawConnection;

// The test PKI, made once for the whole suite in a folder of the test's own.
class CollectTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a collector that has closed the connection must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    sharedPki = "collect_tls_pki_" + std::to_string(getpid());
    const std::string command =
        std::string("bash '") + MAKE_TEST_PKI_PATH + "' " + sharedPki + " >/dev/null";
    pkiMade = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    const std::string command = "rm -rf " + sharedPki;
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "cannot remove %s\n", sharedPki.c_str());
  }
  void SetUp() override { ASSERT_TRUE(pkiMade) << "make-test-pki failed"; }

  static std::string Pki(const char* name) { return sharedPki + "/" + name; }

  // The collector's options for TLS with this PKI's server certificate.
  static std::vector<std::string> TlsOptions(bool askClients) {
    std::vector<std::string> options{"--tls-cert", Pki("server.pem"), "--tls-key",
                                     Pki("server.key")};
    if (askClients) {
      options.push_back("--tls-ca");
      options.push_back(Pki("ca.pem"));
    }
    return options;
  }

  static std::string sharedPki;
  static bool pkiMade;
};
std::string CollectTls::sharedPki;
bool CollectTls::pkiMade = false;

// The port of a "listening tls" line, or 0 with a failure reported.
unsigned ListeningTlsPort(CollectorProcess& collector) {
  const std::string listening = collector.ErrLine();
  unsigned port = 0;
  if (std::sscanf(listening.c_str(), "zuka-collect: listening tls 127.0.0.1:%u", &port) != 1) {
    ADD_FAILURE() << "not a listening line: " << listening;
  }
  return port;
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A TLS client of the collector that verifies it as every sender must (the test CA, the
// address as the name), with a client certificate when given one.
class TlsClient {
 public:
  TlsClient(unsigned port, const std::string& caFile, const std::string& certFile = {},
            const std::string& keyFile = {})
      : tcp_(port), context_(SSL_CTX_new(TLS_client_method())) {
    if (!tcp_.Connected() || !context_) return;
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_.get(), caFile.c_str(), nullptr) != 1) return;
    if (!certFile.empty() &&
        (SSL_CTX_use_certificate_file(context_.get(), certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
      return;
    }
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), tcp_.Native()) != 1) return;
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
    connected_ = SSL_connect(ssl_.get()) == 1;
  }
  ~TlsClient() {
    if (connected_) SSL_shutdown(ssl_.get());
  }
  bool Connected() const { return connected_; }
  /// Sends `text` whole in `pieces` writes (each a TLS record of its own), false if not.
  bool Write(const std::string& text, std::size_t pieces = 1) {
    const std::size_t step = (text.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < text.size(); at += step) {
      const int size = static_cast<int>(std::min(step, text.size() - at));
      if (SSL_write(ssl_.get(), text.data() + at, size) != size) return false;
    }
    return true;
  }
  /// True when the collector ends the session (or the connection) within `timeoutMs`.
  bool ClosedWithin(int timeoutMs) {
    if (!connected_) return true;
    pollfd entry{tcp_.Native(), POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    char byte;
    return SSL_read(ssl_.get(), &byte, 1) <= 0;
  }

 private:
  RawConnection tcp_;
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool connected_ = false;
};

std::string Frame(const std::string& record) {
  return std::to_string(record.size()) + " " + record;
}

TEST_F(CollectTls, RecordsArriveAndPrintAsOverTcp) {
  for (bool askClients : {false, true}) {
    SCOPED_TRACE(askClients ? "client certificates required" : "server certificate only");
    CollectorProcess collector(TlsOptions(askClients));
    ASSERT_TRUE(collector.Started());
    const unsigned port = ListeningTlsPort(collector);
    ASSERT_NE(port, 0u);
    {
      TlsClient client(port, Pki("ca.pem"), Pki("client.pem"), Pki("client.key"));
      ASSERT_TRUE(client.Connected());
      // One frame over three TLS records, then two frames in one.
      ASSERT_TRUE(
          client.Write(Frame("<11>1 2027-01-02T03:04:05Z host app 7 id [meta sequenceId=\"1\"]"
                             "[zuka@32473 tag=\"svc:main\" location=\"net.cpp:42\"] Disk full\r\n"),
                       3));
      ASSERT_TRUE(client.Write(
          Frame("<14>1 - host app 7 id [meta sequenceId=\"2\"] second") +
          Frame("<14>1 - host app 7 id [meta sequenceId=\"3\"] " + std::string(40000, 'x'))));
      EXPECT_EQ(collector.OutLine(),
                "3 tls sequenceId=1 tag=\"svc:main\" location=\"net.cpp:42\" message=\"Disk "
                "full\\r\\n\"\n");
      EXPECT_EQ(collector.OutLine(),
                "6 tls sequenceId=2 tag=\"\" location=\"\" message=\"second\"\n");
      // Longer than the test's line buffer: read in pieces up to its end.
      std::string longLine;
      while (longLine.empty() || longLine.back() != '\n') {
        const std::string piece = collector.OutLine();
        ASSERT_FALSE(piece.empty());
        longLine += piece;
      }
      EXPECT_EQ(longLine, "6 tls sequenceId=3 tag=\"\" location=\"\" message=\"" +
                              std::string(40000, 'x') + "\"\n");
    }
    EXPECT_EQ(collector.Stop(), 0);
    EXPECT_EQ(collector.ErrLine(),
              "zuka-collect: received 3 records (udp 0, tls 3), 0 bad frames or records (udp 0, "
              "tls 0)\n");
  }
}

TEST_F(CollectTls, WhatFailsTheHandshakeDeliversNothing) {
  CollectorProcess collector(TlsOptions(true));
  ASSERT_TRUE(collector.Started());
  const unsigned port = ListeningTlsPort(collector);
  ASSERT_NE(port, 0u);
  const std::string record = Frame("<11>1 - host app 7 id - must not arrive");
  struct Case {
    const char* what;
    const char* certFile;  // the client's certificate; null: none, or plain TCP
    const char* keyFile;
    bool plainTcp;
    const char* reason;  // in the collector's line on stderr
  };
  const Case cases[] = {
      {"a client without a certificate", nullptr, nullptr, false,
       "peer did not return a certificate"},
      {"a client certificate of another CA", "wrongca.pem", "wrongca.key", false,
       "certificate verify failed"},
      {"a plain TCP sender", nullptr, nullptr, true, "wrong version number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plainTcp) {
      RawConnection plain(port);
      ASSERT_TRUE(plain.Connected());
      ASSERT_TRUE(plain.Write(record + "\n"));
      EXPECT_TRUE(plain.ClosedWithin(5000));
    } else {
      TlsClient client(port, Pki("ca.pem"), c.certFile ? Pki(c.certFile) : std::string(),
                       c.keyFile ? Pki(c.keyFile) : std::string());
      // TLS 1.3 ends the client's handshake before the collector has looked at its
      // certificate: the refusal comes with the first read.
      if (client.Connected()) {
        client.Write(record);
        EXPECT_TRUE(client.ClosedWithin(5000));
      }
    }
    const std::string line = collector.ErrLine();
    EXPECT_EQ(line.rfind("zuka-collect: tls connection closed: handshake failed: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  }
  // What comes next is the good client's record: nothing of the refused ones came before it.
  {
    TlsClient client(port, Pki("ca.pem"), Pki("client.pem"), Pki("client.key"));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Write(Frame("<11>1 - host app 7 id - after them")));
    EXPECT_EQ(collector.OutLine(),
              "3 tls sequenceId=- tag=\"\" location=\"\" message=\"after them\"\n");
  }
  EXPECT_EQ(collector.Stop(), 0);
  std::string summary;
  for (std::string line; !(line = collector.ErrLine()).empty();) summary += line;
  EXPECT_NE(summary.find("zuka-collect: received 1 records (udp 0, tls 1), 0 bad"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("zuka-collect: tls: 3 connections closed in the handshake"),
            std::string::npos)
      << summary;
}

TEST_F(CollectTls, AFileThatCannotBeUsedIsAUsageErrorThatNamesIt) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::string missing = sharedPki + "/absent.pem";
  const Case cases[] = {
      {{"--tls-cert", missing, "--tls-key", Pki("server.key")},
       "zuka-collect: --tls-cert " + missing + ": cannot be read: No such file or directory\n"},
      {{"--tls-cert", Pki("server.key"), "--tls-key", Pki("server.key")},
       "zuka-collect: --tls-cert " + Pki("server.key") + ": no PEM certificate in it\n"},
      {{"--tls-cert", Pki("server.pem"), "--tls-key", Pki("server.pem")},
       "zuka-collect: --tls-key " + Pki("server.pem") + ": no PEM private key in it\n"},
      {{"--tls-cert", Pki("server.pem"), "--tls-key", Pki("client.key")},
       "zuka-collect: --tls-key " + Pki("client.key") + ": is not the key of the certificate in " +
           Pki("server.pem") + "\n"},
      {{"--tls-cert", Pki("server.pem"), "--tls-key", Pki("server.key"), "--tls-ca", Pki("ca.key")},
       "zuka-collect: --tls-ca " + Pki("ca.key") + ": no PEM certificate in it\n"},
      {{"--tls-cert", Pki("server.pem")}, "zuka-collect: --tls-cert requires --tls-key\n"},
      {{"--tls-ca", Pki("ca.pem")}, "zuka-collect: --tls-ca requires --tls-cert\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CollectorProcess collector(c.options);
    ASSERT_TRUE(collector.Started());
    EXPECT_EQ(collector.ErrLine(), c.error);
    EXPECT_EQ(collector.Exited(), 2);
  }
}

}  // namespace
