/*
 * Turns the certificate options into one shared TLS configuration in two steps. loadTlsFiles reads
 * the files and stops at the first one refused, with badFile wording the error. socketTlsConfig
 * takes that result, puts an empty configuration in place of null, and prepares the client context
 * if one of the three URLs calls for TLS.
 */
#include "driver/tls_files.h"

#include <string>

#include "platform/net/tls.h"
#include "platform/net/url.h"
#include "platform/redis/server_url.h"
#include "platform/text/format.h"

namespace mdp::driver {
namespace {

Error badFile(std::string_view flag, const std::string& path, const Error& why) {
  return Error("invalid value " + text::quote(path) + " for flag -" + std::string(flag) + ": " +
               why.text());
}

}  // namespace

Result<std::shared_ptr<const net::TlsConfig>> loadTlsFiles(const Options& options) {
  if (options.caFile.empty() && options.certFile.empty() && options.keyFile.empty())
    return std::shared_ptr<const net::TlsConfig>();
  // Certificate and key come as a pair: with -cert alone, keyFile is empty and the text is "flag
  // -cert needs -key".
  if (options.certFile.empty() != options.keyFile.empty())
    return Error(options.certFile.empty() ? "flag -key needs -cert" : "flag -cert needs -key");
  auto config = std::make_shared<net::TlsConfig>();
  if (!options.caFile.empty()) {
    if (Status added = config->addTrustedFile(options.caFile); !added)
      return badFile("cacert", options.caFile, added.error());
  }
  if (!options.certFile.empty()) {
    if (Status cert = config->setClientCertificate(options.certFile); !cert)
      return badFile("cert", options.certFile, cert.error());
    // The key follows its certificate, so a mismatch between the two is reported against -key.
    if (Status key = config->setClientKey(options.keyFile); !key)
      return badFile("key", options.keyFile, key.error());
  }
  return std::shared_ptr<const net::TlsConfig>(std::move(config));
}

std::shared_ptr<const net::TlsConfig> socketTlsConfig(std::shared_ptr<const net::TlsConfig> given,
                                                      const Options& options) {
  std::shared_ptr<const net::TlsConfig> config =
      given ? std::move(given) : std::make_shared<const net::TlsConfig>();
  const auto backend = net::parseUrl(options.backendURL);
  const auto feed = net::parseUrl(options.wsURL);
  const auto redis = redis::parseServerUrl(options.redisAddr);
  // A URL that does not parse counts here as one without TLS and is not reported.
  if ((backend && backend->scheme == "https") || (feed && feed->scheme == "wss") ||
      (redis && redis->tls))
    (void)config->prepareClientContext();
  return config;
}

}  // namespace mdp::driver
