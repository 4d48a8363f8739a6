// mdp-e2e: tests a running market-data pipeline end to end, as a client meets it.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "driver/tls_files.h"
#include "driver/watch.h"
#include "platform/base/interrupt.h"
#include "platform/console/console.h"
#include "platform/http/client.h"
#include "report/report_files.h"

namespace {

// The login and the secrets that come from the environment.
void readEnvironment(mdp::driver::RunContext& ctx) {
  if (const char* user = std::getenv("MDP_E2E_USERNAME"))
    ctx.loginUsername = user;
  if (const char* pass = std::getenv("MDP_E2E_PASSWORD"))
    ctx.loginPassword = pass;
  // These three count only when not empty.
  const auto setting = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
      return std::nullopt;
    return std::string(value);
  };
  ctx.envToken = setting("MDP_E2E_TOKEN");
  ctx.redisUsername = setting("MDP_E2E_REDIS_USERNAME");
  ctx.redisPassword = setting("MDP_E2E_REDIS_PASSWORD");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mdp;
  const std::vector<std::string> args(argv, argv + argc);
  driver::CommandLine cl = driver::parseCommandLine(args);
  SystemClock clock;
  console::StdConsole console(clock);
  if (cl.exitStatus >= 0) {
    // -version's lines, or the option parser's messages and the usage listing, line by line.
    const auto lines = [](std::string_view rest, auto write) {
      while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        write(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      }
    };
    lines(cl.output, [&](std::string_view line) { console.out(line); });
    lines(cl.errorOutput, [&](std::string_view line) { console.err(line); });
    return cl.exitStatus;
  }

  auto tls = driver::loadTlsFiles(cl.options);
  if (!tls) {
    console.err(tls.error().text());
    return 2;
  }
  if (const std::string line = report::checkReportFiles(cl.options.reports); !line.empty()) {
    console.err(line);
    return 2;
  }
  // SIGINT, SIGTERM and SIGHUP end the run through its frame (run.cpp); SIGPIPE is ignored.
  if (Status installed = interrupt::installHandlers(); !installed)
    console.err("signal handlers not installed: " + installed.error().text());

  http::globalInit();  // before any other thread exists
  // The long-running probe: each run on a fresh context, a fatal stop ending only its run.
  if (cl.options.watch.count() > 0 || !cl.options.listen.empty()) {
    std::shared_ptr<const net::TlsConfig> tlsConfig = std::move(*tls);
    // Built once: every run's WebSocket and Redis connections share its client context.
    const auto socketTls = driver::socketTlsConfig(tlsConfig, cl.options);
    const driver::ContextFactory makeContext = [&](console::Console& runConsole) {
      auto ctx = std::make_unique<driver::RunContext>(cl.options, runConsole, clock);
      ctx->tls = tlsConfig;
      ctx->socketTls = socketTls;
      readEnvironment(*ctx);
      return ctx;
    };
    return driver::runProbe(cl.options, console, clock, makeContext);
  }
  driver::RunContext ctx(std::move(cl.options), console, clock);
  ctx.tls = std::move(*tls);
  ctx.socketTls = driver::socketTlsConfig(ctx.tls, ctx.options);
  readEnvironment(ctx);
  const driver::RunOutcome outcome = driver::runTest(ctx);
  if (outcome.fatalStop) {
    // At once: no destructor closes a connection (which could send bytes), nothing is
    // flushed, no exit handler runs. Every line is already out.
    std::_Exit(outcome.exitStatus);
  }
  return outcome.exitStatus;
}
