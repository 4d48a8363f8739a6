// One HTTPS request on a fresh connection, as each run of the long-running probe makes its
// first: a new http::Client per request, all sharing one net::TlsConfig (which trusts the
// server's self-signed certificate, as -cacert would), against a loopback TLS server that
// answers every request and closes. The time holds the handshake and whatever the client
// loads for its roots.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/client.h"
#include "platform/net/tls.h"

namespace {

// A TLS server on a free loopback port with a self-signed certificate for 127.0.0.1; the
// certificate is also written to a temporary PEM file for the client to trust.
class Server {
 public:
  Server() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf(nullptr, &v3, "subjectAltName", "IP:127.0.0.1");
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert_, key_, EVP_sha256());
    char path[] = "/tmp/mdp-bench-cert-XXXXXX";
    FILE* f = fdopen(mkstemp(path), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);
    certFile_ = path;

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 64);
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    unlink(certFile_.c_str());
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& certFile() const { return certFile_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      const int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0)
        continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        int n = 0;
        while (head.find("\r\n\r\n") == std::string::npos &&
               (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
          head.append(buf, static_cast<size_t>(n));
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(fd);
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string certFile_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_HttpsRequestOnAFreshConnection(benchmark::State& state) {
  mdp::http::globalInit();
  Server server;
  auto tls = std::make_shared<mdp::net::TlsConfig>();
  if (!tls->addTrustedFile(server.certFile())) {
    state.SkipWithError("the certificate file did not load");
    return;
  }
  const std::shared_ptr<const mdp::net::TlsConfig> shared = tls;
  mdp::http::Request request;
  request.url = server.url();
  request.timeout = std::chrono::seconds(5);
  for (auto _ : state) {
    mdp::http::ClientConfig config = mdp::http::ClientConfig::fromEnvironment();
    config.tls = shared;
    mdp::http::Client client(std::move(config));
    auto response = client.send(request, [](std::string_view) { return true; });
    if (!response) {
      state.SkipWithError(response.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(response->status);
  }
}
BENCHMARK(BM_HttpsRequestOnAFreshConnection)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
