/*
 * Runs real handshakes between tlsClient() and a small OpenSSL server on a loopback thread, and
 * checks what the client reports, often down to the exact error text. The certificates are
 * generated for each test and written to temporary files, which reach the client through
 * SSL_CERT_FILE or a TlsConfig. OpenSSL reads that variable when a client context is built, so a
 * test must set it before the connection or prepareClientContext() that should see it. Results
 * written by the server's thread are read only after the server's scope has ended, because its
 * destructor waits for that thread. The remaining tests need no connection: they feed files to a
 * TlsConfig or error codes to the text functions.
 */
#include "platform/net/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/net/testing/loopback_server.h"

namespace mdp::net {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for localhost and 127.0.0.1, written to a file that serves as
// the trusted roots (SSL_CERT_FILE) while the test runs.
struct TestCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string file;

  // Fills in the certificate first, signs it, then writes both files. The same certificate is leaf
  // and issuer, so trusting its file is enough to verify a server that presents it.
  TestCert() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Offsets are seconds from now: valid since an hour ago and for one more day.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Each entry is split at its first equals sign only: the second gives "basicConstraints" and
    // "critical,CA:TRUE". The alternative names are what the client's host and address checks
    // match against.
    for (const char* ext :
         {"subjectAltName=DNS:localhost,IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
      const std::string e(ext);
      const size_t eq = e.find('=');
      X509_EXTENSION* x =
          X509V3_EXT_conf(nullptr, &ctx, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
      // X509_add_ext stores a copy, appended at the end for -1, so the extension made here still
      // has to be freed.
      X509_add_ext(cert, x, -1);
      X509_EXTENSION_free(x);
    }
    // The signature covers all the fields and extensions set above, so a change made after this
    // line would invalidate it.
    X509_sign(cert, key, EVP_sha256());
    char path[] = "/tmp/mdp-tls-XXXXXX";
    // mkstemp replaces the X characters in the array itself, so the name can be copied to `file`
    // only after this call.
    const int fd = mkstemp(path);
    file = path;
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, cert);
    // Closing flushes the buffered PEM text; the tests open the file by name later and must find
    // it complete.
    fclose(f);
    char keyPath[] = "/tmp/mdp-tls-key-XXXXXX";
    FILE* k = fdopen(mkstemp(keyPath), "w");
    keyFile = keyPath;
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(k);
  }
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
    unlink(file.c_str());
    unlink(keyFile.c_str());
  }
  std::string keyFile;  // the key, PEM, unencrypted
};

// A one-connection TLS server on loopback that runs `serve` on the accepted connection.
class TlsServer {
 public:
  // With `clientCa`, a client must present a certificate that it signed.
  template <class F>
  TlsServer(const TestCert& cert, F serve, const TestCert* clientCa = nullptr)
      : ctx_(serverContext(cert, clientCa), SSL_CTX_free), server_([this, serve](int fd) {
          // Runs on the LoopbackServer's thread. SSL_set_fd does not hand over the socket, so
          // SSL_free leaves it open and the LoopbackServer closes it once this handler returns.
          SSL* ssl = SSL_new(ctx_.get());
          SSL_set_fd(ssl, fd);
          // When the handshake fails, as when the client rejects the certificate, `serve` is never
          // called. Tests that expect a refusal can therefore pass an empty one.
          if (SSL_accept(ssl) == 1)
            serve(ssl);
          // Freeing sends no close_notify. A test that wants the client to receive one must call
          // SSL_shutdown in `serve`.
          SSL_free(ssl);
        }) {}
  std::string address() const { return server_.address(); }

 private:
  static SSL_CTX* serverContext(const TestCert& cert, const TestCert* clientCa) {
    std::signal(SIGPIPE, SIG_IGN);  // the server's writes to a client that hung up
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert.cert);
    SSL_CTX_use_PrivateKey(ctx, cert.key);
    if (clientCa != nullptr) {
      // The store takes its own reference, so the TestCert still frees its certificate as usual.
      X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), clientCa->cert);
      // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second flag
      // turns that into a failed handshake.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return ctx;
  }

  // Must stay declared before server_: the thread started by server_ uses this context at once, so
  // it has to be initialised first.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  testing::LoopbackServer server_;  // stopped before ctx_ is freed
};

// Makes the test's own certificate the default root file. A test may point SSL_CERT_FILE elsewhere
// without restoring it, since TearDown removes it, but any other variable it sets is its own to
// clear.
struct TlsTest : ::testing::Test {
  TestCert cert;
  void SetUp() override { setenv("SSL_CERT_FILE", cert.file.c_str(), 1); }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

TEST_F(TlsTest, ExchangesBytesAndSendsCloseNotify) {
  int shutdownSeen = 0;
  {
    // The handler writes to a local of the test. The inner block ends the server, and with it the
    // thread, before the value is checked.
    TlsServer server(cert, [&](SSL* ssl) {
      char buf[64];
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0)
        SSL_write(ssl, buf, n);
      SSL_read(ssl, buf, sizeof buf);  // waits for the client's close_notify
      // OpenSSL sets SSL_RECEIVED_SHUTDOWN when a close_notify arrives, which tells a proper
      // goodbye from a bare TCP close.
      shutdownSeen = SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN;
    });
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(2s));
    ASSERT_TRUE(tls) << tls.error().text();
    ASSERT_TRUE((*tls)->writeAll("hello", Deadline::after(2s)));
    char buf[16];
    auto n = (*tls)->read(buf, Deadline::after(2s));
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(std::string(buf, *n), "hello");
    (*tls)->close();
  }
  EXPECT_NE(shutdownSeen, 0);
}

TEST_F(TlsTest, DestroyingTheConnectionSendsNoCloseNotify) {
  // Both start at values that fail the checks below (-1 is not 0, and 1 is above 0), so the test
  // cannot pass if the handler never ran.
  int shutdownSeen = -1;
  int lastRead = 1;
  {
    TlsServer server(cert, [&](SSL* ssl) {
      char buf[64];
      lastRead = SSL_read(ssl, buf, sizeof buf);  // ends when the client's socket closes
      shutdownSeen = SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN;
    });
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(2s));
    ASSERT_TRUE(tls) << tls.error().text();
    // Resets the unique_ptr inside the result, which runs the destructor without a prior close().
    tls->reset();
  }
  EXPECT_LE(lastRead, 0);
  EXPECT_EQ(shutdownSeen, 0);
}

TEST_F(TlsTest, PeerCloseNotifyReadsAsEof) {
  TlsServer server(cert, [](SSL* ssl) { SSL_shutdown(ssl); });
  auto tcp = dialTcp(server.address(), Deadline::after(2s));
  ASSERT_TRUE(tcp);
  // Connecting by address takes the IP branch of the name check, which matches the certificate's
  // IP entry and sends no SNI.
  auto tls = tlsClient(std::move(*tcp), "127.0.0.1", Deadline::after(2s));
  ASSERT_TRUE(tls) << tls.error().text();
  char buf[16];
  auto n = (*tls)->read(buf, Deadline::after(2s));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "EOF");
  EXPECT_EQ(n.error().kind(), ErrorKind::kEof);
}

TEST_F(TlsTest, VerificationFailures) {
  {
    // The certificate is trusted here, so the name is the only thing wrong with it.
    TlsServer server(cert, [](SSL*) {});
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "other.example", Deadline::after(2s));
    ASSERT_FALSE(tls);
    EXPECT_EQ(
        tls.error().text(),
        "tls: failed to verify certificate: x509: certificate is not valid for other.example");
  }
  unsetenv("SSL_CERT_FILE");
  // Together with the empty root file set next, this keeps the system's roots out, leaving the
  // client with no trusted issuer at all.
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  {
    TlsServer server(cert, [](SSL*) {});
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(2s));
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().text(),
              "tls: failed to verify certificate: x509: certificate signed by unknown authority");
  }
  // TearDown clears SSL_CERT_FILE only; left set, this would change the roots of later tests in
  // the process.
  unsetenv("SSL_CERT_DIR");
}

TEST_F(TlsTest, HandshakeBoundByTheDeadline) {
  // A listener that accepts at the TCP level but never speaks TLS.
  const testing::LoopbackServer silent;
  auto tcp = dialTcp(silent.address(), Deadline::after(2s));
  ASSERT_TRUE(tcp);
  // Copied now because the connection is moved into tlsClient() and closed there on failure.
  const std::string description = (*tcp)->description();
  auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(200ms));
  ASSERT_FALSE(tls);
  // The client's first message goes out into the socket buffer, so it is the wait for the server's
  // answer that runs out after 200 ms. The transport's own error comes through without a "tls: "
  // prefix.
  EXPECT_EQ(tls.error().text(), "read " + description + ": i/o timeout");
  EXPECT_EQ(tls.error().kind(), ErrorKind::kTimeout);
}

TEST(TlsConfigTest, FilesThatCannotServeAreRefusedWithTheReason) {
  TestCert cert;
  TestCert other;
  TlsConfig config;
  Status missing = config.addTrustedFile("/nonexistent/ca.pem");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open: No such file or directory");
  // The key file does hold one PEM block, but with no certificate at all the general text wins
  // over "PEM block 1 is not a certificate".
  Status notPem = config.addTrustedFile(cert.keyFile);
  ASSERT_FALSE(notPem.ok());
  EXPECT_EQ(notPem.error().text(), "no PEM certificate in the file");
  EXPECT_TRUE(config.empty());

  // Needed before the key cases: setClientKey compares the key with the certificate already loaded
  // and refuses it when there is none.
  ASSERT_TRUE(config.setClientCertificate(cert.file).ok());
  Status noKey = config.setClientKey(cert.file);
  ASSERT_FALSE(noKey.ok());
  EXPECT_EQ(noKey.error().text(), "no PEM private key in the file");
  Status mismatch = config.setClientKey(other.keyFile);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().text(), "the key does not match the certificate");

  // An encrypted key fails without asking for a passphrase.
  const std::string encrypted = cert.keyFile + ".enc";
  FILE* f = fopen(encrypted.c_str(), "w");
  // With a null callback, OpenSSL takes the last argument as the NUL-terminated passphrase.
  PEM_write_PrivateKey(f, cert.key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                       const_cast<char*>("passphrase"));
  fclose(f);
  Status locked = config.setClientKey(encrypted);
  unlink(encrypted.c_str());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "the key is encrypted");
  // The failed attempts above left the loaded certificate in place, so the matching key is still
  // accepted.
  EXPECT_TRUE(config.setClientKey(cert.keyFile).ok());
}

// Returns an empty string when the file cannot be opened.
std::string fileText(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  char buf[4096];
  for (size_t n; f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (f != nullptr)
    fclose(f);
  return out;
}

// A trusted file is taken only whole: a block in it that is not a certificate, wherever it
// stands, refuses the file and names the block, so no certificate after it goes missing.
TEST(TlsConfigTest, TrustedFileWithABlockThatIsNotACertificateIsRefused) {
  TestCert a;
  TestCert b;
  const std::string certA = fileText(a.file);
  const std::string certB = fileText(b.file);
  const std::string key = fileText(a.keyFile);
  std::string brokenBase64 = certB;
  // The first newline ends the BEGIN line, so this overwrites the fifth character of the base64
  // body with one outside the base64 alphabet.
  brokenBase64[brokenBase64.find('\n') + 5] = '*';
  const std::string notDer = "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n";
  std::string unended = certB.substr(0, certB.find("-----END"));
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // Blocks are counted from 1 and text between them does not count: in certA + certB + notDer +
  // certA the bad block is the third, and the good one after it does not save the file.
  const Case cases[] = {
      {"two certificates, text around them", "# roots\n" + certA + "note\n" + certB, ""},
      {"a key in the middle", certA + key + certB, "PEM block 2 is not a certificate"},
      {"broken base64 in the middle", certA + brokenBase64 + certA,
       "PEM block 2 is not a certificate"},
      {"a certificate block that is not DER", certA + certB + notDer + certA,
       "PEM block 3 is not a certificate"},
      {"a block without its end", certA + unended, "PEM block 2 is not a certificate"},
      {"only a key", key, "no PEM certificate in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = a.file + ".bundle";  // beside a's own temporary file
    FILE* f = fopen(path.c_str(), "w");
    fwrite(c.text.data(), 1, c.text.size(), f);
    fclose(f);
    TlsConfig config;
    Status added = config.addTrustedFile(path);
    // Removed before the checks, since a failing ASSERT leaves the test at once.
    unlink(path.c_str());
    if (c.error.empty()) {
      EXPECT_TRUE(added.ok()) << added.error().text();
      EXPECT_FALSE(config.empty());
    } else {
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(added.error().text(), c.error);
      // Certificates that parsed before the bad block must not be kept either.
      EXPECT_TRUE(config.empty());
    }
  }
}

TEST_F(TlsTest, TrustedFileAddsToTheRootsInUse) {
  setenv("SSL_CERT_FILE", "/dev/null", 1);  // roots that do not hold the server's issuer
  TlsConfig config;
  ASSERT_TRUE(config.addTrustedFile(cert.file).ok());
  // The pass without a configuration is the control: it shows the roots alone reject the server,
  // so the second pass succeeds because of the added file. The list type is spelled out because
  // nullptr and &config have no common type to deduce.
  for (const TlsConfig* used : std::initializer_list<const TlsConfig*>{nullptr, &config}) {
    TlsServer server(cert, [](SSL*) {});
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(2s), used);
    if (used == nullptr) {
      ASSERT_FALSE(tls);
      EXPECT_EQ(tls.error().text(),
                "tls: failed to verify certificate: x509: certificate signed by unknown authority");
    } else {
      EXPECT_TRUE(tls) << tls.error().text();
    }
  }
}

// A configuration's connections share one context, built once with the roots in use then;
// the name is still checked on every connection.
TEST_F(TlsTest, OneConfigurationSharesOneContextAndChecksEachName) {
  TlsConfig config;
  EXPECT_EQ(config.clientContext(), nullptr);
  // Built while SSL_CERT_FILE still names the test certificate; the variable changes only after
  // this.
  ASSERT_TRUE(config.prepareClientContext().ok());
  ssl_ctx_st* const shared = config.clientContext();
  ASSERT_NE(shared, nullptr);
  // Roots that do not hold the server's issuer (as VerificationFailures shows for a
  // connection without a configuration): the shared context keeps the roots it was built with.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  struct Case {
    const char* name;
    const char* error;  // "" for a connection that succeeds
  };
  const Case cases[] = {
      {"localhost", ""},
      {"other.example",
       "tls: failed to verify certificate: x509: certificate is not valid for other.example"},
      {"127.0.0.1", ""},
      {"127.0.0.2",
       "tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.2"},
  };
  for (const Case& c : cases) {
    TlsServer server(cert, [](SSL*) {});
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), c.name, Deadline::after(2s), &config);
    if (*c.error == '\0') {
      EXPECT_TRUE(tls) << c.name << ": " << tls.error().text();
    } else {
      ASSERT_FALSE(tls) << c.name;
      EXPECT_EQ(tls.error().text(), c.error);
    }
    EXPECT_EQ(config.clientContext(), shared) << c.name;
  }
}

TEST_F(TlsTest, ClientCertificateIsPresentedWhenTheServerAsks) {
  TestCert client;
  TlsConfig withCert;
  ASSERT_TRUE(withCert.setClientCertificate(client.file).ok());
  ASSERT_TRUE(withCert.setClientKey(client.keyFile).ok());
  for (const TlsConfig* used : std::initializer_list<const TlsConfig*>{nullptr, &withCert}) {
    // The client's self-signed certificate is also the authority the server trusts, so it verifies
    // by itself. A fresh server is needed for each pass, as each takes one connection.
    TlsServer server(
        cert,
        [](SSL* ssl) {
          char buf[8];
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n > 0)
            SSL_write(ssl, buf, n);
        },
        &client);
    auto tcp = dialTcp(server.address(), Deadline::after(2s));
    ASSERT_TRUE(tcp);
    auto tls = tlsClient(std::move(*tcp), "localhost", Deadline::after(2s), used);
    // Over TLS 1.3 the server's refusal may come only after the client's handshake ended:
    // at the write (the server has hung up) or at the read (its alert).
    Result<size_t> echoed = Error("");
    char buf[8];
    // Folds the three places where a refusal can surface (handshake, write, read) into one result,
    // so the checks below need not know which it was.
    if (!tls) {
      echoed = tls.error();
    } else if (Status sent = (*tls)->writeAll("ping", Deadline::after(2s)); !sent) {
      echoed = sent.error();
    } else {
      echoed = (*tls)->read(buf, Deadline::after(2s));
    }
    if (used == nullptr) {
      ASSERT_FALSE(echoed);
      // The text depends on where the refusal surfaced, so only the kind is checked: a timeout
      // would mean the server never turned the client away.
      EXPECT_NE(echoed.error().kind(), ErrorKind::kTimeout) << echoed.error().text();
    } else {
      ASSERT_TRUE(echoed) << echoed.error().text();
      EXPECT_EQ(std::string(buf, *echoed), "ping");
    }
  }
}

// One text per fault for every TLS client, whether OpenSSL or the client found it.
TEST(CertificateErrorTextTest, WordsEachFaultOneWay) {
  const std::string prefix = "tls: failed to verify certificate: x509: ";
  struct Case {
    long code;
    std::string why;
  };
  // The revoked code has no case of its own in certificateErrorText, so it covers the fallback to
  // OpenSSL's own words.
  const Case cases[] = {
      {X509_V_ERR_HOSTNAME_MISMATCH, "certificate is not valid for h.example"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, "certificate is not valid for h.example"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "certificate signed by unknown authority"},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "certificate signed by unknown authority"},
      {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired or is not yet valid"},
      {X509_V_ERR_CERT_NOT_YET_VALID, "certificate has expired or is not yet valid"},
      {X509_V_ERR_CERT_REVOKED, "certificate revoked"},
  };
  for (const Case& c : cases) EXPECT_EQ(certificateErrorText(c.code, "h.example"), prefix + c.why);
  EXPECT_EQ(certificateHostMismatchText("h.example"),
            certificateErrorText(X509_V_ERR_HOSTNAME_MISMATCH, "h.example"));
}

}  // namespace
}  // namespace mdp::net
