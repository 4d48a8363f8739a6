#pragma once
// The run-wide values that the stages share. One context serves one run: a later run gets
// a fresh one. The caller owns it, so that after a fatal stop the process can end while the
// run's connections are still open (closing one could send bytes).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend_client/login.h"
#include "backend_client/pipeline_stats.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/net/redactor.h"
#include "report/run_record.h"
#include "storage_check/redis_probe.h"
#include "stream/collector.h"
#include "stream/feed_layout.h"
#include "stream/test_stats.h"

namespace mdp::http {
class Client;
}
namespace mdp::net {
class TlsConfig;
}
namespace mdp::redis {
class Client;
}
namespace mdp::stream {
class StreamConnection;
}

namespace mdp::driver {

struct Options {
  std::string backendURL;
  std::string redisAddr;
  std::string wsURL;
  std::string token;
  Duration duration{};
  std::string caFile;    // -cacert
  std::string certFile;  // -cert
  std::string keyFile;   // -key

  // Where the backend keeps things, when it is laid out unlike the reference backend. Each
  // defaults to the reference layout; parseCommandLine has checked every value.
  std::string statsPath{backend::kDefaultStatsPath};         // -stats-path
  std::string loginPath{backend::kDefaultLoginPath};         // -login-path
  std::string wsPath{stream::kDefaultFeedPath};              // -ws-path
  std::string tokenQuery{stream::kDefaultTokenQuery};        // -token-query; empty: none
  std::string tokenHeader;                                   // -token-header; empty: none
  std::string redisKeyPattern{storage::kDefaultKeyPattern};  // -redis-key-pattern
  std::string loginTokenField{backend::kDefaultTokenField};  // -login-token-field

  // Reports and limits; all off by default. An empty path writes no file; a limit of 0
  // or less sets none.
  report::ReportPaths reports;
  bool strict = false;
  bool verbose = false;
  bool version = false;  // -version: print the versions and exit, no run
  Duration maxLatency{};
  Duration maxGap{};
  std::optional<double> maxInvalidRatio;  // -max-invalid-ratio, from 0 to 1
  std::optional<double> minRate;          // -min-rate, valid ticks per second
  std::string expectSymbols;              // -expect-symbols, as given
  bool requireFeed = false;               // -require-feed
  std::optional<double> maxDropRatio;     // -max-drop-ratio, from 0 to 1
  Duration maxStorageLag{};               // -max-storage-lag; 0: not checked
  Duration waitReady{};                   // -wait-ready; 0 or less: no waiting

  // The -expect-symbols list split on ',', empty entries left out.
  std::vector<std::string> expectedSymbols() const {
    std::vector<std::string> out;
    for (size_t from = 0; from <= expectSymbols.size();) {
      size_t to = expectSymbols.find(',', from);
      if (to == std::string::npos)
        to = expectSymbols.size();
      if (to > from)
        out.emplace_back(expectSymbols, from, to - from);
      from = to + 1;
    }
    return out;
  }
  // -max-symbols: distinct symbols tracked at most.
  int64_t maxSymbols = static_cast<int64_t>(stream::kDefaultMaxSymbols);

  // The long-running probe: -watch repeats the run every interval (0: one run), -listen
  // serves the results over HTTP (empty: no server), -max-symbol-series caps the
  // per-symbol series the server shows.
  Duration watch{};
  std::string listen;
  int64_t maxSymbolSeries = 1000;

  // Whether anything shows the feed's timing (the reports, -verbose, the limits): only then
  // is it measured and summarized.
  bool readsFeedTiming() const {
    return reports.any() || verbose || maxLatency.count() > 0 || maxGap.count() > 0 ||
           requireFeed || maxStorageLag.count() > 0 || watch.count() > 0 || !listen.empty();
  }
};

struct RunContext {
  RunContext(Options opts, console::Console& out, const Clock& clk)
      : options(std::move(opts)), console(out), clock(clk) {}

  Options options;
  console::Console& console;
  const Clock& clock;

  // The login settings, from the environment; unset when absent.
  std::optional<std::string> loginUsername;
  std::optional<std::string> loginPassword;
  // MDP_E2E_TOKEN, used like the token option when that is empty; unset when empty.
  std::optional<std::string> envToken;
  // The Redis login, from the environment; each wins over the -redis URL's; unset when empty.
  std::optional<std::string> redisUsername;
  std::optional<std::string> redisPassword;
  // Every secret of the run (the tokens, the login and Redis passwords, every URL's
  // password), applied to every text that leaves the process. Built by main; stage 3 adds
  // the token a login brings.
  net::Redactor redactor;
  // What -cacert, -cert and -key add to every TLS connection; null when none is given.
  std::shared_ptr<const net::TlsConfig> tls;
  // The same for the WebSocket, Redis and HTTP connections, never null: their one shared
  // client context (socketTlsConfig in tls_files.h).
  std::shared_ptr<const net::TlsConfig> socketTls;

  // Clients, each made by the first stage that needs it and reused by later ones. Held
  // as shared_ptr so this header need not see their types.
  std::shared_ptr<http::Client> http;            // stages 1, 3 and the second probe
  std::shared_ptr<redis::Client> rdb;            // stages 2 and 6, never closed
  std::shared_ptr<stream::StreamConnection> ws;  // stage 4 on, closed after the verdict

  std::string authToken;  // stage 3 to stage 4
  // What lay under the error a stage returns, when the stage knows more than its fatal
  // text says (stage 1: the statistics request's own error); empty: nothing more.
  std::string fatalCause;
  stream::TestStats stats;
  report::RunRecord record;  // what the reports are rendered from
  report::FeedSummary feed;  // computed once at the run's end (empty when nothing reads it)
  bool banner = true;        // false when the caller printed the banner once for many runs
};

}  // namespace mdp::driver
