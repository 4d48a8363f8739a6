// One HTTPS request on a fresh connection, as each run of the long-running probe makes its
// first: a new http::Client per request, all sharing one net::TlsConfig (which trusts the
// server's self-signed certificate, as -cacert would), against a loopback TLS server that
// answers every request and closes. The time holds the handshake and whatever the client
// loads for its roots.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/client.h"
#include "platform/net/tls.h"

namespace {

// A TLS server on a free loopback port with a self-signed certificate for 127.0.0.1, made
// by the openssl command in a temporary folder; the client trusts that certificate's file.
class Server {
 public:
  Server() {
    char dir[] = "/tmp/mdp-bench-tls-XXXXXX";
    dir_ = mkdtemp(dir) != nullptr ? dir : "";
    certFile_ = dir_ + "/cert.pem";
    keyFile_ = dir_ + "/key.pem";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
        " -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -keyout " +
        keyFile_ + " -out " + certFile_ + " >/dev/null 2>&1";
    made_ = !dir_.empty() && std::system(make.c_str()) == 0;

    ctx_ = SSL_CTX_new(TLS_server_method());
    made_ = made_ && SSL_CTX_use_certificate_file(ctx_, certFile_.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx_, keyFile_.c_str(), SSL_FILETYPE_PEM) == 1;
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
    unlink(certFile_.c_str());
    unlink(keyFile_.c_str());
    rmdir(dir_.c_str());
  }
  // False when the certificate could not be made or loaded.
  bool ready() const { return made_; }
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

  std::string dir_;
  std::string certFile_;
  std::string keyFile_;
  bool made_ = false;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_HttpsRequestOnAFreshConnection(benchmark::State& state) {
  mdp::http::globalInit();
  Server server;
  if (!server.ready()) {
    state.SkipWithError("no certificate (the openssl command)");
    return;
  }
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
