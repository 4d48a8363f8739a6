#include "driver/probe_server.h"

#include "driver/shown.h"
#include "platform/text/format.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/metrics_report.h"

namespace mdp::driver {
namespace {

using Text = std::shared_ptr<const std::string>;

Text text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

// A whole report rendered into one string.
std::string rendered(const report::FinishedRun& run,
                     void (*render)(const report::FinishedRun&, std::string&,
                                    const report::TextSink&)) {
  std::string whole;
  std::string rest;
  render(run, rest, [&whole](std::string_view piece) { whole += piece; });
  whole += rest;
  return whole;
}

constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

ProbeServer::ProbeServer(size_t maxSymbolSeries) : maxSymbolSeries_(maxSymbolSeries) {
  std::string metrics;
  totals_.render(metrics);
  report::metricBuildInfo(metrics);
  metrics_ = text(std::move(metrics));
  index_ = text(history_.page());
}

ProbeServer::~ProbeServer() {
  server_.reset();  // no answer is being made past here
}

Result<std::unique_ptr<ProbeServer>> ProbeServer::start(const Options& options) {
  auto address = http_server::parseListenAddress(options.listen);
  if (!address)
    return Error("invalid value " + text::quote(options.listen) +
                 " for flag -listen: " + address.error().text());
  std::unique_ptr<ProbeServer> probe(new ProbeServer(static_cast<size_t>(options.maxSymbolSeries)));
  ProbeServer* self = probe.get();
  auto server = http_server::Server::start(
      *address, [self](std::string_view path) { return self->answer(path); });
  if (!server)
    return server.error();
  probe->server_ = std::move(*server);
  return probe;
}

void ProbeServer::record(const RunContext& ctx) {
  const report::ShownOptions shown = shownOptions(ctx);
  const report::FinishedRun run{ctx.record, ctx.stats, ctx.feed, shown, ctx.clock.wallNowNs()};
  totals_.add(run);
  history_.add(run);
  std::string metrics;
  std::string rest;
  report::metricsReportCapped(run, maxSymbolSeries_, rest,
                              [&metrics](std::string_view piece) { metrics += piece; });
  metrics += rest;
  totals_.render(metrics);
  Text metricsText = text(std::move(metrics));
  Text html = text(rendered(run, report::htmlReport));
  Text json = text(rendered(run, report::jsonReport));
  Text index = text(history_.page());
  std::lock_guard lock(mutex_);
  metrics_ = std::move(metricsText);
  reportHtml_ = std::move(html);
  reportJson_ = std::move(json);
  index_ = std::move(index);
}

http_server::Response ProbeServer::answer(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto ok = [](Text body, std::string_view type) {
    return http_server::Response{200, std::string(type), std::move(body)};
  };
  const auto notReady = [] {
    return http_server::Response{503, "text/plain; charset=utf-8", text("no run has ended yet\n")};
  };
  if (path == "/metrics")
    return ok(metrics_, kMetricsType);
  if (path == "/healthz")
    return ok(text("ok\n"), "text/plain; charset=utf-8");
  if (path == "/ready")
    return reportJson_ ? ok(text("ready\n"), "text/plain; charset=utf-8") : notReady();
  if (path == "/report")
    return reportHtml_ ? ok(reportHtml_, "text/html; charset=utf-8") : notReady();
  if (path == "/report.json")
    return reportJson_ ? ok(reportJson_, "application/json") : notReady();
  if (path == "/")
    return ok(index_, "text/html; charset=utf-8");
  return {404, "text/plain; charset=utf-8", text("not found\n")};
}

}  // namespace mdp::driver
