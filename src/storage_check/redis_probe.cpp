/*
 * Builds the Redis client from the settings and reads, for each symbol, how long its tick list is
 * and how new its newest tick is. Keys come from a pattern in which the symbol replaces a mark.
 * The queries for many symbols go out in pipeline batches under one deadline, and their results
 * are in the order of the symbols given, so a caller matches them by position. A failed query
 * stays an error in its own entry, except in the functions that return bare counts.
 */
#include "storage_check/redis_probe.h"

#include <algorithm>
#include <utility>

#include "platform/redis/client.h"
#include "platform/redis/server_url.h"

namespace mdp::storage {

// Without the mark tickListKey would return the same key for every symbol.
Status checkKeyPattern(std::string_view pattern) {
  if (pattern.find(kSymbolMark) == std::string_view::npos)
    return Error("must hold {symbol}");
  return {};
}

// With EURUSD, "a:{symbol}:b" becomes "a:EURUSD:b", and each further mark is replaced too. The
// search resumes after the mark in the pattern, not in the key built so far, so a symbol that
// itself contains the mark is not expanded again.
std::string tickListKey(std::string_view symbol, std::string_view pattern) {
  std::string key;
  key.reserve(pattern.size() + symbol.size());
  for (size_t at = pattern.find(kSymbolMark); at != std::string_view::npos;
       at = pattern.find(kSymbolMark)) {
    key.append(pattern.substr(0, at)).append(symbol);
    pattern.remove_prefix(at + kSymbolMark.size());
  }
  key.append(pattern);
  return key;
}

std::shared_ptr<redis::Client> makeRedisClient(const RedisSettings& settings,
                                               redis::DiagnosticSink diagnostics) {
  redis::ClientOptions options;
  options.diagnostics = std::move(diagnostics);
  auto server = redis::parseServerUrl(settings.address);
  if (!server)  // refused before the run began; an address as it is fails when dialled
    return std::make_shared<redis::Client>(settings.address, std::move(options));
  // User name and password are chosen separately and the settings win over the URL, so a password
  // from the settings can go with a user name from the URL.
  std::optional<std::string> username = settings.username ? settings.username : server->username;
  std::optional<std::string> password = settings.password ? settings.password : server->password;
  // With neither set, no credentials are passed on at all; with one set, the other is an empty
  // string.
  if (username || password)
    options.auth = redis::Credentials{username.value_or(""), password.value_or("")};
  options.database = server->database;
  options.tls = server->tls;
  options.serverName = server->serverName;
  options.tlsSettings = settings.tls;
  return std::make_shared<redis::Client>(std::move(server->address), std::move(options));
}

Status probeRedis(redis::Client& client) {
  return client.ping();
}

// A failed query gives 0, the same as an empty list; queryTickListLengths keeps the two apart.
int64_t tickListLength(redis::Client& client, std::string_view symbol, std::string_view pattern) {
  auto length = client.llen(tickListKey(symbol, pattern));
  return length ? *length : 0;
}

std::vector<int64_t> tickListLengths(redis::Client& client,
                                     std::span<const std::string_view> symbols,
                                     std::string_view pattern) {
  std::vector<int64_t> out;
  out.reserve(symbols.size());
  for (const Result<int64_t>& length : queryTickListLengths(client, symbols, pattern))
    out.push_back(length ? *length : 0);
  return out;
}

std::vector<Result<int64_t>> queryTickListLengths(redis::Client& client,
                                                  std::span<const std::string_view> symbols,
                                                  std::string_view pattern) {
  // The keys are made one pipeline batch at a time, so that the symbols' bytes are never
  // held a second time all at once; the batches are the ones llenPipelined would make.
  const net::Deadline deadline = net::Deadline::after(kStorageCheckLimit);
  std::vector<Result<int64_t>> out;
  out.reserve(symbols.size());
  std::vector<std::string> keys;
  for (size_t from = 0; from < symbols.size(); from += redis::kPipelineBatch) {
    keys.clear();
    for (std::string_view symbol :
         symbols.subspan(from, std::min(redis::kPipelineBatch, symbols.size() - from)))
      keys.push_back(tickListKey(symbol, pattern));
    for (auto& length : client.llenPipelined(keys, deadline)) out.push_back(std::move(length));
  }
  return out;
}

namespace {

// The newest tick from the three replies of one symbol.
NewestStored newestOf(const Result<int64_t>& length, const Result<redis::RespValue>& first,
                      const Result<redis::RespValue>& last, const TickStampReader& stampOf) {
  NewestStored out;
  // The two ends are checked before the length, so when both kinds of query fail, the text
  // reported is that of the lindex command.
  for (const Result<redis::RespValue>* end : {&first, &last}) {
    if (!*end) {
      out.state = NewestStored::State::kUnreadable;
      out.error = end->error().text();
      return out;
    }
  }
  if (!length) {
    out.state = NewestStored::State::kUnreadable;
    out.error = length.error().text();
    return out;
  }
  if (*length == 0)
    return out;
  bool anyElement = false;
  std::optional<int64_t> newest;
  for (const Result<redis::RespValue>* end : {&first, &last}) {
    const redis::RespValue& value = **end;
    // A null reply means that the list had no element at that index any more, although its length
    // was above 0 a moment before.
    if (value.Type == redis::RespType::kNull)
      continue;
    anyElement = true;
    // An aggregate counts as an element but has no text to decode, so a list with nothing else at
    // its ends is undecodable, not empty.
    if (value.isAggregate())
      continue;
    // Either end may hold the newest tick, so the later stamp wins and the direction in which the
    // list grows does not matter. One readable end is enough.
    if (const std::optional<int64_t> stamp = stampOf(value.Text))
      newest = newest ? std::max(*newest, *stamp) : *stamp;
  }
  if (!anyElement)
    return out;  // emptied between the queries
  if (!newest) {
    out.state = NewestStored::State::kUndecodable;
    return out;
  }
  out.state = NewestStored::State::kFound;
  out.timestampMs = *newest;
  return out;
}

}  // namespace

std::vector<StoredTicks> queryStoredTicks(redis::Client& client,
                                          std::span<const std::string_view> symbols,
                                          std::string_view pattern,
                                          const TickStampReader& stampOf) {
  // Three commands a symbol; the commands are made one pipeline batch at a time.
  constexpr size_t kSymbolsPerBatch = redis::kPipelineBatch / 3;
  const net::Deadline deadline = net::Deadline::after(kStorageCheckLimit);
  std::vector<StoredTicks> out;
  out.reserve(symbols.size());
  std::vector<std::vector<std::string>> commands;
  // The batch size is a third of the pipeline's, rounded down, so the three commands of a symbol
  // are never split between two batches.
  for (size_t from = 0; from < symbols.size(); from += kSymbolsPerBatch) {
    commands.clear();
    for (std::string_view symbol :
         symbols.subspan(from, std::min(kSymbolsPerBatch, symbols.size() - from))) {
      std::string key = tickListKey(symbol, pattern);
      commands.push_back({"llen", key});
      commands.push_back({"lindex", key, "0"});
      commands.push_back({"lindex", std::move(key), "-1"});
    }
    std::vector<Result<redis::RespValue>> replies = client.pipelined(commands, deadline);
    // Steps through whole groups of three: with 6 replies i is 0 and 3, and an incomplete group at
    // the end would be skipped.
    for (size_t i = 0; i + 2 < replies.size(); i += 3) {
      Result<int64_t> length = replies[i] ? redis::llenValue(std::move(replies[i]))
                                          : Result<int64_t>(replies[i].error());
      NewestStored newest = newestOf(length, replies[i + 1], replies[i + 2], stampOf);
      // The length is moved away only here, after newestOf has read it.
      out.push_back({std::move(length), std::move(newest)});
    }
  }
  return out;
}

}  // namespace mdp::storage
