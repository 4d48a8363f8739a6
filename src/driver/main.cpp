// mdp-e2e: tests a running market-data pipeline end to end, as a client meets it.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/report_files.h"
#include "driver/run.h"
#include "driver/tls_files.h"
#include "platform/base/interrupt.h"
#include "platform/console/console.h"
#include "platform/http/client.h"

int main(int argc, char** argv) {
  using namespace mdp;
  const std::vector<std::string> args(argv, argv + argc);
  driver::CommandLine cl = driver::parseCommandLine(args);
  SystemClock clock;
  console::StdConsole console(clock);
  if (cl.exitStatus >= 0) {
    // The option parser's messages and the usage listing, line by line.
    std::string_view rest = cl.errorOutput;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      console.err(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return cl.exitStatus;
  }

  auto tls = driver::loadTlsFiles(cl.options);
  if (!tls) {
    console.err(tls.error().text());
    return 2;
  }
  if (const std::string line = driver::checkReportFiles(cl.options); !line.empty()) {
    console.err(line);
    return 2;
  }
  // SIGINT, SIGTERM and SIGHUP stop the run through its fatal stop (the reporting console
  // turns every fatal stop after one into the interrupted stop); SIGPIPE is ignored.
  if (Status installed = interrupt::installHandlers(); !installed)
    console.err("signal handlers not installed: " + installed.error().text());
  // Its fatal stop writes the report files, if any were asked for, and masks the line.
  driver::ReportingConsole reporting(console);

  http::globalInit();  // before any other thread exists
  driver::RunContext ctx(std::move(cl.options), reporting, clock);
  ctx.tls = std::move(*tls);
  reporting.attach(ctx);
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
  for (const std::string* url :
       {&ctx.options.backendURL, &ctx.options.wsURL, &ctx.options.redisAddr})
    ctx.redactor.addUrl(*url);
  ctx.redactor.addSecret(ctx.options.token);
  for (const auto* secret : {&ctx.envToken, &ctx.loginPassword, &ctx.redisPassword}) {
    if (*secret)
      ctx.redactor.addSecret(**secret);
  }
  return driver::runTest(ctx);
}
