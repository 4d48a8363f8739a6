/*
 * Holds the run back until its peers answer or a shared time limit is used up. waitForBackend
 * wraps one attempt at each peer in a probe and hands the probes to waitUntilReady, which repeats
 * the current one until it succeeds before taking up the next. After a failure waitedOutCause
 * judges from the error's kind and text whether to go on, and readinessBackoff sets the pause.
 * Nothing is returned: giving up looks the same to the caller as success, and the later stages
 * meet whatever error remains.
 */
#include "driver/wait_ready.h"

#include <algorithm>
#include <string_view>

#include "backend_client/backend_http.h"
#include "backend_client/pipeline_stats.h"
#include "platform/base/interrupt.h"
#include "platform/http/client.h"
#include "platform/text/duration.h"
#include "storage_check/redis_probe.h"

namespace mdp::driver {
namespace {

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The HTTP status of the client's `Op "URL": unexpected status 503 …` text; 0 when none.
int rejectedStatus(std::string_view text) {
  constexpr std::string_view kMark = ": unexpected status ";
  // Searching from the end passes over the same words in an earlier part of the text, such as the
  // quoted URL.
  const size_t at = text.rfind(kMark);
  // Three characters must follow the mark, so a text cut off after "status 50" gives 0.
  if (at == std::string_view::npos || text.size() < at + kMark.size() + 3)
    return 0;
  int status = 0;
  for (char c : text.substr(at + kMark.size(), 3)) {
    if (c < '0' || c > '9')
      return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A duration to the tenth of a second, rounded to the nearest.
Duration toTenths(Duration d) {
  constexpr int64_t kTenth = 100'000'000;
  // Adding half a step before the integer division rounds to nearest: 1.26 s becomes 1.31 s, which
  // divides to 13 tenths, so 1.3 s.
  return Duration((d.count() + kTenth / 2) / kTenth * kTenth);
}

}  // namespace

std::optional<std::string> waitedOutCause(const Error& error) {
  const std::string& text = error.text();
  // A TLS or certificate failure does not go away by waiting, whatever lay under it.
  if (error.kind() == ErrorKind::kInterrupted || holds(text, "tls:") || holds(text, "x509:") ||
      holds(text, "certificate"))
    return std::nullopt;
  switch (error.kind()) {
    case ErrorKind::kTimeout:
      return "i/o timeout";
    case ErrorKind::kNetwork:
      if (holds(text, "connection refused"))
        return "connection refused";
      if (holds(text, "connection reset"))
        return "connection reset";
      return std::nullopt;
    case ErrorKind::kServerReply: {
      if (text.starts_with("LOADING"))
        return "LOADING";
      const int status = rejectedStatus(text);
      if (status == 502 || status == 503 || status == 504)
        return "HTTP " + std::to_string(status);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

Duration readinessBackoff(int attempt) {
  using std::chrono::milliseconds;
  constexpr Duration kSteps[] = {milliseconds(500), milliseconds(1000), milliseconds(2000),
                                 milliseconds(4000)};
  // Attempt 1 takes the first step, 500 ms. Numbers outside the table, 0 and below included, get
  // the 5 s at the end.
  if (attempt >= 1 && attempt <= static_cast<int>(std::size(kSteps)))
    return kSteps[attempt - 1];
  return milliseconds(5000);
}

void waitUntilReady(std::span<const ReadinessProbe> probes, Duration limit,
                    const ReadinessTiming& timing, const std::function<void(std::string)>& print) {
  if (limit <= Duration::zero())
    return;
  // Read once for all probes: time spent on the first peer is taken from what the second has left.
  const int64_t startNs = timing.clock.monoNowNs();
  const std::string limitText = text::formatDuration(limit);
  for (const ReadinessProbe& probe : probes) {
    for (int attempt = 1;; ++attempt) {
      Status answer = probe.attempt();
      if (answer)
        break;
      const std::optional<std::string> cause = waitedOutCause(answer.error());
      // Leaves before the print below, so an error that is not waited out gives no waiting line.
      if (!cause || interrupt::requested())
        return;  // the stage meets the error and makes its fatal stop
      // Taken after the attempt, so the time the attempt itself used counts against the limit.
      const Duration elapsed(timing.clock.monoNowNs() - startNs);
      print("   waiting for " + std::string(probe.what) + ": " + *cause + " (attempt " +
            std::to_string(attempt) + ", " + text::formatDuration(toTenths(elapsed)) + " of " +
            limitText + ")");
      const Duration left = limit - elapsed;
      if (left <= Duration::zero())
        return;
      // The next attempt would start at or after the limit: wait for it to pass, then the
      // run goes on.
      const Duration pause = readinessBackoff(attempt);
      // With a limit of 4 s and 2.1 s gone, the third pause of 2 s exceeds the 1.9 s left: it
      // sleeps 1.9 s and returns without a fourth attempt.
      if (!timing.sleep(std::min(pause, left)) || pause >= left)
        return;
    }
  }
}

void waitForBackend(RunContext& ctx) {
  const Options& o = ctx.options;
  if (o.waitReady <= Duration::zero())
    return;
  const ReadinessProbe probes[] = {
      {"the backend",
       [&ctx]() -> Status {
         auto stats =
             backend::fetchPipelineStats(backend::backendHttpClient(ctx.http, ctx.socketTls),
                                         ctx.options.backendURL, ctx.options.statsPath);
         if (!stats)
           return stats.error();
         return Status::success();
       }},
      {"Redis",
       [&ctx]() -> Status {
         const storage::RedisSettings settings{ctx.options.redisAddr, ctx.redisUsername,
                                               ctx.redisPassword, ctx.socketTls};
         auto client = storage::makeRedisClient(settings, nullptr);
         return storage::probeRedis(*client);
       }},
  };
  // The lambdas hold ctx by reference, which is sound because waitUntilReady runs them before it
  // returns.
  waitUntilReady(probes, o.waitReady, {ctx.clock, interrupt::sleepFor},
                 [&ctx](std::string line) { ctx.console.out(line); });
}

}  // namespace mdp::driver
