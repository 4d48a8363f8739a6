#include "driver/options.h"

#include <string_view>

#include "backend_client/login.h"
#include "platform/base/version.h"
#include "platform/http/client.h"
#include "platform/http/gzip_stream.h"
#include "platform/net/tls.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "report/report_formats.h"
#include "report/summary_report.h"
#include "storage_check/redis_address.h"
#include "storage_check/redis_probe.h"
#include "stream/collector.h"
#include "stream/feed_layout.h"

namespace mdp::driver {

void defineOptions(flags::FlagSet& flags, Options& options) {
  flags.addString("backend", &options.backendURL, "http://localhost:8080", "Backend URL");
  flags.addString("redis", &options.redisAddr, "localhost:6379", "Redis address");
  flags.addString("ws", &options.wsURL, "ws://localhost:8080", "WebSocket URL");
  flags.addString("token", &options.token, "", "Auth token (if empty, will try to get from login)");
  flags.addDuration("duration", &options.duration, std::chrono::seconds(30), "Test duration");
  flags.addString(
      "cacert", &options.caFile, "",
      "PEM certificates trusted in addition to the system's roots (HTTPS, WSS, Redis TLS)");
  flags.addString("cert", &options.certFile, "",
                  "PEM client certificate, presented when a server asks for one (needs -key)");
  flags.addString("key", &options.keyFile, "", "PEM private key of the -cert certificate");
  for (const report::ReportFormat& f : report::reportFormats())
    flags.addString(std::string(f.option), &(options.reports.*f.path), "", std::string(f.usage));
  flags.addString(std::string(report::kSummaryOption), &options.reports.summary, "",
                  "Append a Markdown summary of the run to this file, e.g. $GITHUB_STEP_SUMMARY");
  flags.addBool("strict", &options.strict, "Exit with status 3 when the test fails");
  flags.addBool("verbose", &options.verbose, "Add the Feed Timing block to the report");
  flags.addDuration("max-latency", &options.maxLatency, Duration{},
                    "Fail when the p99 tick latency is above this (0: no limit)");
  flags.addDuration("max-gap", &options.maxGap, Duration{},
                    "Fail when a symbol is silent for longer than this (0: no limit)");
  flags.addFloat("max-invalid-ratio", &options.maxInvalidRatio, 0, 1,
                 "Fail when invalid ticks / received is above this, e.g. 0.01, in place of the "
                 "rule of at most 5 invalid ticks");
  flags.addFloat("max-drop-ratio", &options.maxDropRatio, 0, 1,
                 "Fail when the pipeline's dropped / received ticks between the two statistics "
                 "reads are above this, e.g. 0.01");
  flags.addDuration("max-storage-lag", &options.maxStorageLag, Duration{},
                    "Fail when a symbol's newest stored tick is older than its last tick on the "
                    "feed by more than this, or its list is empty or unreadable (0: not checked)");
  flags.addFloat("min-rate", &options.minRate, 0, 1e12,
                 "Fail when valid ticks per second of the collection are below this");
  flags.addString("expect-symbols", &options.expectSymbols, "",
                  "Fail when one of these comma-separated symbols never arrives");
  flags.addBool("require-feed", &options.requireFeed,
                "Fail when the feed ends (closed, silent past the read limit, broken) before the "
                "period does");
  flags.addInt("max-symbols", &options.maxSymbols, stream::kDefaultMaxSymbols, 1,
               "Track at most this many distinct symbols; the ticks of any other count only in "
               "the totals");
  flags.addString("stats-path", &options.statsPath, std::string(backend::kDefaultStatsPath),
                  "Path (and query) of the pipeline statistics, appended to -backend");
  flags.addString("login-path", &options.loginPath, std::string(backend::kDefaultLoginPath),
                  "Path of the login, appended to -backend");
  flags.addString("ws-path", &options.wsPath, std::string(stream::kDefaultFeedPath),
                  "Path of the tick feed, appended to -ws");
  flags.addString("token-query", &options.tokenQuery, std::string(stream::kDefaultTokenQuery),
                  "Query parameter of the feed URL carrying the token (empty: none; needs "
                  "-token-header)");
  flags.addString("token-header", &options.tokenHeader, "",
                  "Header line carrying the token on the WebSocket upgrade, holding {token} "
                  "once, e.g. \"Authorization: Bearer {token}\"");
  flags.addString("redis-key-pattern", &options.redisKeyPattern,
                  std::string(storage::kDefaultKeyPattern),
                  "Redis key of a symbol's tick list; {symbol} is replaced by the symbol");
  flags.addDuration("wait-ready", &options.waitReady, Duration{},
                    "Before stage 1, wait up to this long for the backend and Redis to answer "
                    "(0: no waiting)");
  flags.addDuration("watch", &options.watch, Duration{},
                    "Run the test again every interval, e.g. 5m, until a signal; one line per run");
  flags.addString("listen", &options.listen, "",
                  "Serve /metrics, /healthz, /ready, /report and /report.json on this address, "
                  "e.g. :9464 or 127.0.0.1:9464 (port 0: a free one)");
  flags.addInt("max-symbol-series", &options.maxSymbolSeries, 1000, 0,
               "Show at most this many symbols' series on /metrics, the longest silent first");
  flags.addString("login-token-field", &options.loginTokenField,
                  std::string(backend::kDefaultTokenField),
                  "Member of the login answer that holds the token");
  flags.addBool("version", &options.version,
                "Print the version and those of libcurl, OpenSSL and zlib in use, then exit");
}

namespace {

// -version's two lines: the tool's full version, then the libraries' run-time versions.
std::string versionText() {
  return std::string(kToolName) + " " + std::string(fullVersion()) + "\nlibcurl " +
         std::string(http::libcurlRuntimeVersion()) + ", OpenSSL " +
         std::string(net::opensslRuntimeVersion()) + ", zlib " +
         std::string(http::zlibRuntimeVersion()) + "\n";
}

// The reason a layout option cannot be used, as "flag -NAME: reason" after the quoted value;
// empty when every one can.
std::string layoutError(const Options& o) {
  auto bad = [](std::string_view name, std::string_view value, std::string_view reason) {
    return "invalid value " + text::quote(value) + " for flag -" + std::string(name) + ": " +
           std::string(reason);
  };
  for (const auto& [name, path] :
       {std::pair{"stats-path", &o.statsPath}, std::pair{"login-path", &o.loginPath},
        std::pair{"ws-path", &o.wsPath}}) {
    if (path->empty() || path->front() != '/')
      return bad(name, *path, "must start with \"/\"");
  }
  if (!o.tokenHeader.empty()) {
    if (auto header = stream::parseTokenHeader(o.tokenHeader); !header)
      return bad("token-header", o.tokenHeader, header.error().text());
  } else if (o.tokenQuery.empty()) {
    return bad("token-query", o.tokenQuery, "the token needs a place: give -token-header");
  }
  if (Status key = storage::checkKeyPattern(o.redisKeyPattern); !key)
    return bad("redis-key-pattern", o.redisKeyPattern, key.error().text());
  if (Status field = backend::checkTokenField(o.loginTokenField); !field)
    return bad("login-token-field", o.loginTokenField, field.error().text());
  return "";
}

// What -h adds after the usage listing: what the options cannot say.
constexpr std::string_view kHelpSections =
    "\n"
    "Environment:\n"
    "  MDP_E2E_TOKEN           the feed's token when -token is empty (no login then)\n"
    "  MDP_E2E_USERNAME        login user name, when there is no token\n"
    "  MDP_E2E_PASSWORD        login password (never printed)\n"
    "  MDP_E2E_REDIS_USERNAME  Redis user name; wins over the -redis URL's\n"
    "  MDP_E2E_REDIS_PASSWORD  Redis password; wins over the -redis URL's (never printed)\n"
    "  HTTP_PROXY, HTTPS_PROXY, NO_PROXY  proxies of the backend calls (not of the feed)\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR        the trusted roots; -cacert adds to them\n"
    "\n"
    "-redis forms:\n"
    "  host:port                                     plain TCP, e.g. localhost:6379\n"
    "  /path/to/redis.sock                           a Unix socket\n"
    "  redis://[user[:password]@]host[:port][/db]    plain TCP, port 6379 by default\n"
    "  rediss://[user[:password]@]host[:port][/db]   TLS\n"
    "\n"
    "Exit statuses:\n"
    "  0              the run reached its verdict (PASS or FAIL: read the last line), or -h\n"
    "  1              a stage could not go on (one dated line on standard error), or a\n"
    "                 report file could not be written\n"
    "  2              an option error, or a -cacert/-cert/-key or report file that cannot serve\n"
    "  3              with -strict: the verdict is FAIL\n"
    "  129, 130, 143  SIGHUP, SIGINT or SIGTERM stopped the run (128 + the signal's number)\n"
    "\n"
    "More: README.md of mdp-e2e (options, login settings, secured staging, CI, the reports).\n";

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& argv) {
  CommandLine cl;
  flags::FlagSet flags;
  defineOptions(flags, cl.options);
  const std::string program = argv.empty() ? "mdp-e2e" : argv[0];
  std::vector<std::string_view> args;
  for (size_t i = 1; i < argv.size(); ++i) args.emplace_back(argv[i]);

  const flags::ParseOutcome outcome = flags.parse(args);
  switch (outcome.kind) {
    case flags::ParseOutcome::Kind::kOk:
      if (cl.options.version) {
        cl.exitStatus = 0;
        cl.output = versionText();
      } else if (Status redis = storage::checkRedisAddress(cl.options.redisAddr); !redis) {
        cl.exitStatus = 2;
        cl.errorOutput = "invalid value " +
                         text::quote(storage::shownRedisAddress(cl.options.redisAddr)) +
                         " for flag -redis: " + redis.error().text() + "\n" + flags.usage(program);
      } else if (flags.given("watch") && cl.options.watch.count() <= 0) {
        cl.exitStatus = 2;
        cl.errorOutput = "invalid value " + text::quote(text::formatDuration(cl.options.watch)) +
                         " for flag -watch: must be more than 0\n" + flags.usage(program);
      } else if (std::string layout = layoutError(cl.options); !layout.empty()) {
        cl.exitStatus = 2;
        cl.errorOutput = layout + "\n" + flags.usage(program);
      }
      break;
    case flags::ParseOutcome::Kind::kHelp:
      cl.exitStatus = 0;
      cl.errorOutput = flags.usage(program) + std::string(kHelpSections);
      break;
    case flags::ParseOutcome::Kind::kError:
      cl.exitStatus = 2;
      cl.errorOutput = outcome.message + "\n" + flags.usage(program);
      break;
  }
  return cl;
}

std::string tokenHeaderName(const Options& options) {
  if (options.tokenHeader.empty())
    return "";
  auto header = stream::parseTokenHeader(options.tokenHeader);
  return header ? header->name : "";
}

}  // namespace mdp::driver
