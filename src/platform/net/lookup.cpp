/*
 * Resolves a host and service to socket addresses while bounding how long the caller waits. A
 * numeric attempt comes first on the caller's own thread; if it fails, a detached thread runs the
 * resolver and hands its answer over through a shared, mutex-guarded slot. The caller polls that
 * slot in short waits, checking for an answer, a stop request and the deadline in that order.
 */
#include "platform/net/lookup.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/interrupt.h"

namespace mdp::net {
namespace {

LookupAnswer resolveWith(const std::string& host, const std::string& service, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  LookupAnswer answer;
  answer.rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  if (answer.rc != 0) {
    // errno means something only with EAI_SYSTEM, and is read before another call can change it.
    answer.sysErrno = answer.rc == EAI_SYSTEM ? errno : 0;
    return answer;
  }
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // An address longer than the storage would overrun the copy below, so it is left out.
    if (ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    ResolvedAddress a;
    a.family = ai->ai_family;
    memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    answer.addresses.push_back(a);
  }
  freeaddrinfo(list);
  return answer;
}

constexpr std::chrono::nanoseconds kStopCheck = std::chrono::milliseconds(100);

// What the helper thread and the waiting caller share; whichever lets go last frees it.
struct Pending {
  std::mutex mu;
  std::condition_variable done;
  std::optional<LookupAnswer> answer;
};

}  // namespace

LookupAnswer systemResolve(const std::string& host, const std::string& service) {
  return resolveWith(host, service, 0);
}

std::optional<LookupAnswer> lookupUntil(const std::string& host, const std::string& service,
                                        Deadline deadline, const Resolver& resolve) {
  // A numeric address (or no host at all) needs no name server: no wait to bound.
  if (host.empty())
    return resolve(host, service);
  // These flags forbid any name lookup. A host name or a service such as "http" fails here and
  // goes on to the helper thread.
  LookupAnswer numeric = resolveWith(host, service, AI_NUMERICHOST | AI_NUMERICSERV);
  if (numeric.rc == 0)
    return numeric;

  auto pending = std::make_shared<Pending>();
  // Everything is captured by value, as the thread may outlive this call and its arguments.
  std::thread([pending, resolve, host, service] {
    LookupAnswer answer = resolve(host, service);
    // Locked only once the resolver is done, so a stall never blocks the waiting caller.
    std::lock_guard lock(pending->mu);
    pending->answer = std::move(answer);
    pending->done.notify_all();
  }).detach();

  std::unique_lock lock(pending->mu);
  auto answered = [&] { return pending->answer.has_value(); };
  // A stop request wakes nobody here, so it is looked at between short waits.
  for (;;) {
    if (answered())
      break;
    if (interrupt::requested())
      return std::nullopt;
    auto slice = kStopCheck;
    if (!deadline.isNone()) {
      const int64_t left = deadline.monoNs() - monotonicNowNs();
      if (left <= 0)
        return std::nullopt;
      // With 250 ms left, the waits are about 100, 100 and 50 ms.
      slice = std::min(slice, std::chrono::nanoseconds(left));
    }
    pending->done.wait_for(lock, slice);
  }
  return std::move(pending->answer);
}

}  // namespace mdp::net
