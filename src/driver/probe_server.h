#pragma once
// -listen: the probe's HTTP surface. /metrics (the last run's gauges, the counters and the
// latency histogram across runs), /healthz, /ready (once a run has ended), /report and
// /report.json (the last run's HTML page and JSON document), / (the last runs). Every answer
// is rendered once, when a run ends, and swapped in under a lock, so a scrape never waits
// for a run and a slow client never holds one up.

#include <memory>
#include <mutex>
#include <string>

#include "driver/run.h"
#include "driver/run_context.h"
#include "platform/base/result.h"
#include "platform/http_server/server.h"
#include "report/probe_state.h"

namespace mdp::driver {

class ProbeServer {
 public:
  // Listens on `options.listen`; the error is one line naming the address.
  static Result<std::unique_ptr<ProbeServer>> start(const Options& options);
  ~ProbeServer();

  // The address as bound, for the "listening on" line.
  const std::string& address() const { return server_->address(); }

  // Takes in a finished run (its context still alive): the counters, the pages.
  void record(const RunContext& ctx);

 private:
  explicit ProbeServer(size_t maxSymbolSeries);
  http_server::Response answer(std::string_view path) const;

  size_t maxSymbolSeries_;
  report::ProbeTotals totals_;  // the run loop's thread only
  report::RunHistory history_;

  mutable std::mutex mutex_;  // guards the texts below, read by the server's thread
  std::shared_ptr<const std::string> metrics_;
  std::shared_ptr<const std::string> index_;
  std::shared_ptr<const std::string> reportHtml_;  // null until the first run ends
  std::shared_ptr<const std::string> reportJson_;

  std::unique_ptr<http_server::Server> server_;  // last: stopped before the texts go
};

}  // namespace mdp::driver
