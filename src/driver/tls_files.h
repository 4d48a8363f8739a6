#pragma once
// The files of -cacert, -cert and -key, read once before the run starts, for every TLS
// connection of the run (HTTPS, WSS and Redis TLS).

#include <memory>

#include "driver/run_context.h"
#include "platform/base/result.h"

namespace mdp::driver {

// Returns null when none of the three is given, else what they add to the TLS defaults.
// Fails with the one line the tool prints before exiting with status 2, naming the option
// and the reason: `invalid value "ca.pem" for flag -cacert: open: no such file or
// directory`, "… no PEM certificate in the file", "… for flag -key: the key does not match
// the certificate", or `flag -cert needs -key` (and the other way round).
Result<std::shared_ptr<const net::TlsConfig>> loadTlsFiles(const Options& options);

// The settings of the run's WebSocket, Redis and HTTP connections: `given`
// (loadTlsFiles'), or empty ones when it is null, so that every such connection of the
// process shares one client context (HTTPS its root store). When the backend URL is https,
// the feed URL wss or the Redis URL rediss, that context (the root bundle and the files'
// certificates) is built here, before any stage; a failure to build it shows at the first
// connection, as it would without this. A run in the clear builds nothing.
std::shared_ptr<const net::TlsConfig> socketTlsConfig(std::shared_ptr<const net::TlsConfig> given,
                                                      const Options& options);

}  // namespace mdp::driver
