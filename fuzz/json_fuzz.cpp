// The JSON reader over arbitrary bytes, in both reading modes, through the bindings the
// tool reads with: the feed's tick message (message mode), the statistics record with its
// nested data member and the login answer (stream mode). Besides crashes it checks:
// - the fast path for flat messages and the general reader agree on every input: same
//   outcome, same error text, same record contents; so does the ordered reader, specialised
//   for the tick, which also leaves the record untouched whenever it does not take the input;
// - a syntax error leaves the record untouched and is the error the syntax check gives;
// - the two modes agree: a whole message is also a valid stream, and a stream's value,
//   cut out at the offset the check gives, is a valid whole message;
// - the writer's output for the input as a string member reads back to that string.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "backend_client/pipeline_stats_json.h"
#include "platform/base/clock.h"
#include "platform/json/binding.h"
#include "platform/json/ordered_reader.h"
#include "platform/json/reader.h"
#include "platform/json/reader_internal.h"
#include "platform/json/writer.h"
#include "platform/text/utf8.h"
#include "stream/market_tick_json.h"

namespace {

using mdp::Status;
using mdp::backend::PipelineStats;
using mdp::stream::MarketTick;
namespace json = mdp::json;

struct Login {
  std::string Token;
};
constexpr json::Field kLoginFields[] = {json::field<&Login::Token>("token")};
constexpr auto kLoginRecord = json::record<Login>("Login", kLoginFields);

struct Credentials {
  std::string Password;
  std::string Username;
};
constexpr json::Field kCredentialFields[] = {
    json::field<&Credentials::Password>("password"),
    json::field<&Credentials::Username>("username"),
};
constexpr auto kCredentialsRecord = json::record<Credentials>("Credentials", kCredentialFields);

[[noreturn]] void fail() {
  __builtin_trap();
}

bool same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool same(const PipelineStats& a, const PipelineStats& b) {
  const auto& x = a.Data;
  const auto& y = b.Data;
  return x.TicksReceived == y.TicksReceived && x.TicksProcessed == y.TicksProcessed &&
         x.TicksDropped == y.TicksDropped && same(x.AvgLatencyMs, y.AvgLatencyMs) &&
         x.ClientsConnected == y.ClientsConnected && x.OHLCBarsGenerated == y.OHLCBarsGenerated &&
         x.QuotesDistributed == y.QuotesDistributed;
}

bool same(const MarketTick& a, const MarketTick& b) {
  return a.Type == b.Type && a.Symbol == b.Symbol && same(a.Bid, b.Bid) && same(a.Ask, b.Ask) &&
         same(a.Spread, b.Spread) && a.Timestamp == b.Timestamp && a.LP == b.LP;
}

bool same(const Login& a, const Login& b) {
  return a.Token == b.Token;
}

bool same(const Status& a, const Status& b) {
  if (a.ok() != b.ok())
    return false;
  return a.ok() || a.error().text() == b.error().text();
}

PipelineStats statsSentinel() {
  PipelineStats s;
  s.Data = {11, 22, 33, 4.25, 55, 66, 77};
  return s;
}

MarketTick tickSentinel() {
  return MarketTick{"t", "s", 1.5, 2.5, 3.5, 42, "lp"};
}

// The fast and the general reader on one binding: they must agree, and a syntax error must
// leave the record as it was and carry the syntax check's text.
template <class R>
void compareReaders(std::string_view in, json::ReadMode mode, const json::Record<R>& binding,
                    const R& sentinel, const mdp::Result<size_t>& syntax) {
  R fast = sentinel;
  R general = sentinel;
  const Status a = json::read(in, mode, binding.schema(), &fast);
  const Status b = json::detail::readGeneral(in, mode, binding.schema(), &general);
  if (!same(a, b))
    fail();
  if (!same(fast, general))
    fail();
  if (!syntax.ok()) {
    if (a.ok() || a.error().text() != syntax.error().text())
      fail();
    if (!same(fast, sentinel))
      fail();
  }
}

// The ordered reader for the tick against the general reader, as compareReaders() does,
// and its ordered form alone: taken only where the general reader succeeds, with its
// record; declined with the record untouched.
void compareOrdered(std::string_view in, const mdp::Result<size_t>& syntax) {
  MarketTick ordered = tickSentinel();
  MarketTick general = tickSentinel();
  const Status a = json::readMessage<mdp::stream::kMarketTickRecord>(in, ordered);
  const Status b = json::detail::readGeneral(in, json::ReadMode::kMessage,
                                             mdp::stream::kMarketTickRecord.schema(), &general);
  if (!same(a, b))
    fail();
  if (!same(ordered, general))
    fail();
  if (!syntax.ok()) {
    if (a.ok() || a.error().text() != syntax.error().text())
      fail();
    if (!same(ordered, tickSentinel()))
      fail();
  }
  MarketTick tried = tickSentinel();
  const bool took = json::detail::readOrdered<mdp::stream::kMarketTickRecord>(in, tried);
  if (took) {
    if (!b.ok() || !same(tried, general))
      fail();
  } else if (!same(tried, tickSentinel())) {
    fail();
  }
  // The two ordered paths apart: the all-at-once one takes nothing the member-after-member
  // one declines, and gives the same record.
  const json::detail::Byte* begin = nullptr;
  const json::detail::Byte* end = nullptr;
  if (json::detail::orderedBounds(in, begin, end)) {
    MarketTick masked = tickSentinel();
    MarketTick chained = tickSentinel();
    const bool maskedTook =
        json::detail::readOrderedMasked<mdp::stream::kMarketTickRecord>(begin, end, masked);
    const bool chainTook =
        json::detail::readOrderedChain<mdp::stream::kMarketTickRecord>(begin, end, chained);
    if (chainTook != took || (chainTook && !same(chained, general)))
      fail();
    if (maskedTook ? !chainTook || !same(masked, general) : !same(masked, tickSentinel()))
      fail();
  }
}

void checkModes(std::string_view in) {
  const auto stream = json::checkSyntax(in, json::ReadMode::kStream);
  const auto message = json::checkSyntax(in, json::ReadMode::kMessage);
  if (message.ok()) {
    if (*message != in.size() || !stream.ok())
      fail();
  }
  if (stream.ok()) {
    if (*stream == 0 || *stream > in.size())
      fail();
    if (!json::checkSyntax(in.substr(0, *stream), json::ReadMode::kMessage).ok())
      fail();
  }

  compareReaders(in, json::ReadMode::kStream, mdp::backend::kPipelineStatsRecord, statsSentinel(),
                 stream);
  compareReaders(in, json::ReadMode::kMessage, mdp::backend::kPipelineStatsRecord, statsSentinel(),
                 message);
  compareReaders(in, json::ReadMode::kStream, kLoginRecord, Login{"before"}, stream);
  compareReaders(in, json::ReadMode::kMessage, mdp::stream::kMarketTickRecord, tickSentinel(),
                 message);
  compareOrdered(in, message);

  // The tick as the collection loop handles it: decode, judge, and print when decoded.
  MarketTick tick = tickSentinel();
  const Status decoded = mdp::stream::decodeTick(in, tick);
  MarketTick general;
  const Status reference = json::detail::readGeneral(
      in, json::ReadMode::kMessage, mdp::stream::kMarketTickRecord.schema(), &general);
  if (!same(decoded, reference))
    fail();
  if (decoded.ok()) {
    if (!same(tick, general))
      fail();
    const mdp::ManualClock clock;
    (void)mdp::stream::validateTick(tick, clock);
    const std::string text = mdp::stream::tickText(tick);
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
      fail();
  }
}

// The writer escapes what it must; reading its output gives the text back, exactly when
// the text is valid UTF-8.
void checkWriter(std::string_view in) {
  const size_t cut = in.find('\0');
  const std::string_view password = in.substr(0, cut);
  const std::string_view username = cut == std::string_view::npos ? "" : in.substr(cut + 1);
  const std::string body =
      json::writeStringObject({{"username", username}, {"password", password}});
  if (body.find_first_of("<>&") != std::string::npos)
    fail();
  for (char c : body) {
    if (static_cast<unsigned char>(c) < 0x20)
      fail();
  }
  Credentials back;
  const Status st = json::readMessage(body, kCredentialsRecord, back);
  if (!st.ok())
    fail();
  if (mdp::text::isValidUtf8(password) && back.Password != password)
    fail();
  if (mdp::text::isValidUtf8(username) && back.Username != username)
    fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  checkModes(in);
  checkWriter(in);
  return 0;
}
