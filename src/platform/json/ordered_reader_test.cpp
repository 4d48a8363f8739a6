// The ordered path (ordered_reader.h) must give exactly what the general check and fill
// give, on ordered messages and on every way of damaging them: the same status text and
// the same record, bit for bit. When it declines a message it must leave the record as it
// was, so that the reader behind it starts from the caller's record.

#include "platform/json/ordered_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/reader_internal.h"

namespace mdp::json {
namespace {

// Shaped like the feed's tick: texts, doubles and an integer, a text last.
struct Tick {
  std::string Type;
  std::string Symbol;
  double Bid = 0;
  double Ask = 0;
  double Spread = 0;
  int64_t Timestamp = 0;
  std::string LP;
};
constexpr Field kTickFields[] = {
    field<&Tick::Type>("type"),     field<&Tick::Symbol>("symbol"),
    field<&Tick::Bid>("bid"),       field<&Tick::Ask>("ask"),
    field<&Tick::Spread>("spread"), field<&Tick::Timestamp>("timestamp"),
    field<&Tick::LP>("lp"),
};
constexpr auto kTickRecord = record<Tick>("Tick", kTickFields);

// An integer first, a long member name, a number last: joints of one byte and of several
// words, and numbers read near the end of the input.
struct Wide {
  int64_t Count = 0;
  std::string Label;
  double R = 0;
};
constexpr Field kWideFields[] = {
    field<&Wide::Count>("count"),
    field<&Wide::Label>("label_of_a_long_member_name"),
    field<&Wide::R>("r"),
};
constexpr auto kWideRecord = record<Wide>("Wide", kWideFields);

// A nested record: the ordered path never takes it.
struct Outer {
  Wide In;
  double X = 0;
};
constexpr Field kOuterFields[] = {
    field<&Outer::In>("in", kWideRecord),
    field<&Outer::X>("x"),
};
constexpr auto kOuterRecord = record<Outer>("Outer", kOuterFields);

uint64_t bits(double d) {
  return std::bit_cast<uint64_t>(d);
}
auto contents(const Tick& t) {
  return std::make_tuple(t.Type, t.Symbol, bits(t.Bid), bits(t.Ask), bits(t.Spread), t.Timestamp,
                         t.LP);
}
auto contents(const Wide& w) {
  return std::make_tuple(w.Count, w.Label, bits(w.R));
}
auto contents(const Outer& o) {
  return std::tuple_cat(contents(o.In), std::make_tuple(bits(o.X)));
}

// Records that no message here writes, so a store that should not happen shows.
Tick tickSentinel() {
  return Tick{"sentinel", "S", 0.25, 0.5, 0.75, 77, "L"};
}
Wide wideSentinel() {
  return Wide{77, "sentinel", 0.25};
}
Outer outerSentinel() {
  return Outer{wideSentinel(), 0.5};
}

std::string statusText(const Status& s) {
  return s ? "ok" : s.error().text();
}

// What a reset before each message leaves: the texts of the sentinel cut short, the
// numbers other than it and 0.
template <class R>
void resetRecord(R& r);
template <>
void resetRecord(Tick& t) {
  t = Tick{"", "", 0.125, 0.125, 0.125, 5, ""};
}
template <>
void resetRecord(Wide& w) {
  w = Wide{5, "", 0.125};
}
template <>
void resetRecord(Outer& o) {
  resetRecord(o.In);
  o.X = 0.125;
}

// How many messages the all-at-once path took, for the tests that must see it used.
int maskedTaken = 0;

// Compares the ordered entry points and the general reader on `text`, from the same record
// (and with a reset, from a reset record). Returns whether the ordered form was taken.
template <const auto& kBinding, class R>
bool expectSame(std::string_view text, const R& sentinel) {
  // An exactly sized heap copy, so a sanitizer build sees any read past the end.
  const auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  const std::string_view input(copy.get(), text.size());

  R ordered = sentinel;
  R general = sentinel;
  const Status a = readMessage<kBinding>(input, ordered);
  const Status b = detail::readGeneral(input, ReadMode::kMessage, kBinding.schema(), &general);
  EXPECT_EQ(statusText(a), statusText(b)) << text;
  EXPECT_EQ(contents(ordered), contents(general)) << text;

  R orderedReset = sentinel;
  R generalReset = sentinel;
  const Status c = readMessage<kBinding>(input, orderedReset, resetRecord<R>);
  resetRecord(generalReset);
  const Status d = detail::readGeneral(input, ReadMode::kMessage, kBinding.schema(), &generalReset);
  EXPECT_EQ(statusText(c), statusText(d)) << text;
  EXPECT_EQ(contents(orderedReset), contents(generalReset)) << text;

  R tried = sentinel;
  const bool took = detail::readOrdered<kBinding>(input, tried);
  if (took) {
    EXPECT_TRUE(b.ok()) << text;
    EXPECT_EQ(contents(tried), contents(general)) << text;
  } else {
    EXPECT_EQ(contents(tried), contents(sentinel)) << "declined but stored: " << text;
  }

  // Each of the two ordered paths alone: what the one that reads the message all at once
  // takes, the member-after-member one takes too, with the same record.
  const detail::Byte* begin = nullptr;
  const detail::Byte* end = nullptr;
  if (detail::orderedBounds(input, begin, end)) {
    R masked = sentinel;
    R chained = sentinel;
    const bool maskedTook = detail::readOrderedMasked<kBinding>(begin, end, masked);
    const bool chainTook = detail::readOrderedChain<kBinding>(begin, end, chained);
    EXPECT_EQ(chainTook, took) << text;
    if (maskedTook) {
      ++maskedTaken;
      EXPECT_TRUE(chainTook) << "taken only all at once: " << text;
      EXPECT_EQ(contents(masked), contents(general)) << text;
    } else {
      EXPECT_EQ(contents(masked), contents(sentinel)) << "declined but stored: " << text;
    }
  }
  return took;
}

bool expectSameTick(std::string_view text) {
  return expectSame<kTickRecord>(text, tickSentinel());
}

// Numbers of every shape that matters to an exact conversion or to the grammar: feed prices,
// integers and fractions around 15 to 19 digits and 2^53, long fractions, signs, zeros,
// exponents, overflow and underflow, and malformed ones.
class NumberMaker {
 public:
  explicit NumberMaker(uint64_t seed) : rng_(seed) {}

  std::string number() {
    switch (rng_() % 5) {
      case 0:
        return price();
      case 1:
        return pick({"0",
                     "-0",
                     "0.0",
                     "-0.0",
                     "00",
                     "01",
                     "-01",
                     "1.",
                     "-",
                     ".5",
                     "-.5",
                     "+1",
                     "1e5",
                     "1E5",
                     "1e",
                     "1e+",
                     "1e-5",
                     "1E400",
                     "1e-400",
                     "-1e400",
                     "1.5e-7",
                     "1e22",
                     "1e23",
                     "0x10",
                     "1.5.5",
                     "--1",
                     "1-",
                     "NaN",
                     "Infinity",
                     "9007199254740991",
                     "9007199254740992",
                     "9007199254740993",
                     "-9007199254740993",
                     "9007199254740992.5",
                     "4503599627370496.5",
                     "18014398509481985",
                     "999999999999999999",
                     "-999999999999999999",
                     "1000000000000000000",
                     "9223372036854775807",
                     "9223372036854775808",
                     "-9223372036854775808",
                     "-9223372036854775809",
                     "18446744073709551615",
                     "18446744073709551616",
                     "0.1234567890123456789",
                     "1.2345678901234567890123",
                     "0.0000000000000000000001",
                     "0.00000000000000000000001",
                     "123456789012345678901234567890",
                     "4.9e-324",
                     "2.2250738585072014e-308",
                     "1.7976931348623157e308",
                     "1.7976931348623159e308",
                     "1765000000000",
                     "-1765000000000",
                     "1765000000000.0"});
      default:
        return digitsShape();
    }
  }

  // 2 to 5 decimals, up to four integer digits, sometimes negative: what a feed sends.
  std::string price() {
    std::string p = rng_() % 8 == 0 ? "-" : "";
    p += std::to_string(rng_() % (rng_() % 2 == 0 ? 10 : 10000));
    p += '.';
    p += digits(2 + rng_() % 4, false);
    return p;
  }

  std::mt19937_64& rng() { return rng_; }

  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + rng_() % options.size());
  }

 private:
  // Integer and fraction digit counts concentrated around the exact conversion's limits.
  std::string digitsShape() {
    std::string n = rng_() % 4 == 0 ? "-" : "";
    static constexpr size_t kIntDigits[] = {1, 2, 7, 8, 9, 13, 15, 16, 17, 18, 19, 20, 23};
    const size_t intDigits = kIntDigits[rng_() % std::size(kIntDigits)];
    n += rng_() % 6 == 0 ? "0" : digits(intDigits, true);
    if (rng_() % 2 == 0) {
      static constexpr size_t kFractionDigits[] = {1, 2, 5, 7, 8, 9, 12, 16, 18, 19, 22, 23, 25};
      n += '.';
      n += digits(kFractionDigits[rng_() % std::size(kFractionDigits)], false);
    }
    if (rng_() % 6 == 0) {
      n += pick({"e", "E", "e+", "e-", "E-"});
      n += std::to_string(rng_() % (rng_() % 4 == 0 ? 400 : 30));
    }
    return n;
  }

  std::string digits(size_t n, bool leading) {
    std::string d;
    for (size_t i = 0; i < n; ++i) {
      d += static_cast<char>('0' + ((i == 0 && leading) ? 1 + rng_() % 9 : rng_() % 10));
    }
    return d;
  }

  std::mt19937_64 rng_;
};

// Tick messages, mostly in the ordered form, some of them spoilt in one or two ways.
class OrderedTickMaker {
 public:
  explicit OrderedTickMaker(uint64_t seed) : numbers_(seed) {}

  std::string message() {
    std::vector<size_t> order = {0, 1, 2, 3, 4, 5, 6};
    const bool spoil = chance(3);
    if (spoil) {
      switch (next() % 4) {
        case 0:
          std::swap(order[next() % order.size()], order[next() % order.size()]);
          break;
        case 1:
          order.erase(order.begin() + static_cast<long>(next() % order.size()));
          break;
        case 2:
          order.insert(order.begin() + static_cast<long>(next() % order.size()),
                       order[next() % order.size()]);
          break;
        default:
          order.push_back(7);  // a member no field takes
          break;
      }
    }
    std::string m = spoil && chance(10) ? blank() : "";
    m += '{';
    for (size_t i = 0; i < order.size(); ++i) {
      if (i != 0)
        m += spoilt(spoil, ",");
      m += spoilt(spoil, "");
      m += '"';
      m += name(order[i], spoil && chance(8));
      m += '"';
      m += spoilt(spoil, ":");
      m += value(order[i], spoil);
    }
    m += spoilt(spoil, "}");
    if (chance(6))
      m += numbers_.pick({" ", "\n\t ", "x", "}", ",", " {}", std::string(1, '\0')});
    return m;
  }

  std::string number() { return numbers_.number(); }

 private:
  uint64_t next() { return numbers_.rng()(); }
  bool chance(uint64_t oneIn) { return next() % oneIn == 0; }

  std::string blank() { return numbers_.pick({" ", "\t", "\n", "\r", "  "}); }

  // `token`, and in a spoilt message sometimes blanks around it.
  std::string spoilt(bool spoil, const std::string& token) {
    if (!spoil || !chance(8))
      return token;
    return chance(2) ? blank() + token : token + blank();
  }

  std::string name(size_t member, bool changeCase) {
    static constexpr std::string_view kNames[] = {"type",   "symbol",    "bid", "ask",
                                                  "spread", "timestamp", "lp",  "extra"};
    std::string n(kNames[member]);
    if (changeCase) {
      const size_t at = next() % n.size();
      n[at] = static_cast<char>(n[at] - 'a' + 'A');
    }
    return n;
  }

  std::string text() {
    std::string t = numbers_.pick(
        {"market_tick", "EURUSD", "LP-ALPHA", "", "a b", "a longer text of some words", "~\x7f"});
    if (chance(12)) {
      t.insert(next() % (t.size() + 1), numbers_.pick({"\\n", "\\\"", "\\u00e9", "\\ud800",
                                                       "\xc3\xa9", "\xff", "\x01", "\t", "\\"}));
    }
    return "\"" + t + "\"";
  }

  std::string value(size_t member, bool spoil) {
    if (spoil && chance(6))
      return numbers_.pick({"null", "true", "\"1.5\"", "[1]", "{}", "7", "\"x\""});
    switch (member) {
      case 0:
      case 1:
      case 6:
      case 7:
        return text();
      case 5:
        return chance(4) ? number() : "17650000" + std::to_string(10000 + next() % 90000);
      default:
        return chance(4) ? number() : numbers_.price();
    }
  }

  NumberMaker numbers_;
};

TEST(OrderedReaderTest, TakesTheFeedsMessagesAndReadsThemExactly) {
  struct Case {
    std::string_view message;
    Tick tick;
  };
  const Case cases[] = {
      {R"({"type":"market_tick","symbol":"EURUSD","bid":1.08551,"ask":1.08563,"spread":0.00012,)"
       R"("timestamp":1765000000000,"lp":"LP-ALPHA"})",
       {"market_tick", "EURUSD", 1.08551, 1.08563, 0.00012, 1765000000000, "LP-ALPHA"}},
      {R"({"type":"market_tick","symbol":"XAUUSD","bid":2034.15,"ask":2034.55,"spread":40,)"
       R"("timestamp":1764999999999,"lp":"LP-DELTA"})"
       "\n",
       {"market_tick", "XAUUSD", 2034.15, 2034.55, 40, 1764999999999, "LP-DELTA"}},
      {R"({"type":"","symbol":"a longer symbol than eight","bid":-0,"ask":0.5,"spread":-12.25,)"
       R"("timestamp":-1,"lp":""})",
       {"", "a longer symbol than eight", -0.0, 0.5, -12.25, -1, ""}},
      // Digits beyond what two loads read: the byte-at-a-time forms.
      {R"({"type":"t","symbol":"s","bid":1234567.123456789,"ask":9007199254740992,)"
       R"("spread":0.000000000000000001,"timestamp":999999999999999999,"lp":"l"})",
       {"t", "s", 1234567.123456789, 9007199254740992.0, 1e-18, 999999999999999999, "l"}},
  };
  for (const Case& c : cases) {
    Tick t = tickSentinel();
    ASSERT_TRUE(detail::readOrdered<kTickRecord>(c.message, t)) << c.message;
    EXPECT_EQ(contents(t), contents(c.tick)) << c.message;
    EXPECT_TRUE(expectSameTick(c.message));
  }
  Wide w;
  ASSERT_TRUE(detail::readOrdered<kWideRecord>(
      R"({"count":-5,"label_of_a_long_member_name":"x","r":2.5})", w));
  EXPECT_EQ(contents(w), contents(Wide{-5, "x", 2.5}));
}

TEST(OrderedReaderTest, MatchesTheGeneralPathOnRandomTickMessages) {
  OrderedTickMaker maker(20251206);
  int took = 0;
  int ok = 0;
  maskedTaken = 0;
  constexpr int kMessages = 20000;
  for (int i = 0; i < kMessages; ++i) {
    const std::string m = maker.message();
    took += expectSameTick(m) ? 1 : 0;
    Tick t;
    ok += detail::readGeneral(m, ReadMode::kMessage, kTickRecord.schema(), &t) ? 1 : 0;
    if (::testing::Test::HasFailure())
      break;
  }
  // The mix must exercise the ordered form, its refusals of valid messages and errors.
  EXPECT_GT(took, kMessages / 5);
  if (detail::kMaskedPathUsable) {
    EXPECT_GT(maskedTaken, took / 4);  // the rest: longer, or with negative or long numbers
  }
  EXPECT_GT(ok, took + kMessages / 10);
  EXPECT_LT(ok, kMessages * 9 / 10);
}

// Whether the ordered path should take `n` for a double (else an int64): a number in
// strict grammar without an exponent, of at most 19 digits (18 and no fraction for an
// int64) whose digits, read as an integer, are at most 2^53 (any for an int64).
bool exactlyConvertible(const std::string& n, bool real) {
  static const std::regex kReal(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?)");
  static const std::regex kInteger(R"(-?(0|[1-9][0-9]*))");
  if (!std::regex_match(n, real ? kReal : kInteger))
    return false;
  std::string digits;
  for (char c : n) {
    if (c >= '0' && c <= '9')
      digits += c;
  }
  if (!real)
    return digits.size() <= 18;
  return digits.size() <= 19 && std::stoull(digits) <= (uint64_t{1} << 53);
}

TEST(OrderedReaderTest, NumbersOfEveryShapeMatchTheGeneralPath) {
  // Each number in every numeric place of an ordered message, the last place of Wide
  // included, where fewer than sixteen bytes follow it. The ordered path must also take
  // every number that it can convert exactly, wherever it stands.
  OrderedTickMaker maker(5);
  int took = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = maker.number();
    const bool real = exactlyConvertible(n, true);
    const bool integer = exactlyConvertible(n, false);
    took += real ? 1 : 0;
    EXPECT_EQ(expectSameTick(R"({"type":"t","symbol":"s","bid":)" + n +
                             R"(,"ask":1.5,"spread":0.1,"timestamp":1,"lp":"l"})"),
              real)
        << n;
    EXPECT_EQ(
        expectSameTick(R"({"type":"t","symbol":"s","bid":1.5,"ask":1.6,"spread":0.1,"timestamp":)" +
                       n + R"(,"lp":"l"})"),
        integer)
        << n;
    EXPECT_EQ(
        expectSame<kWideRecord>(R"({"count":)" + n + R"(,"label_of_a_long_member_name":"x","r":1})",
                                wideSentinel()),
        integer)
        << n;
    EXPECT_EQ(expectSame<kWideRecord>(
                  R"({"count":1,"label_of_a_long_member_name":"x","r":)" + n + "}", wideSentinel()),
              real)
        << n;
    EXPECT_EQ(
        expectSame<kWideRecord>(R"({"count":1,"label_of_a_long_member_name":"x","r":)" + n + "} \n",
                                wideSentinel()),
        real)
        << n;
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_GT(took, 1000);
  EXPECT_LT(took, 5000);
}

// Every byte of an ordered message cut off, replaced, deleted, or followed by a blank.
template <const auto& kBinding, class R>
void damageEveryByte(const std::string& m, const R& sentinel) {
  const std::string replacements = std::string("\"\\{}[],:.-+eE0 9tnxA\x01\x7f\xc3\xff\0", 25);
  for (size_t cut = 0; cut <= m.size(); ++cut) expectSame<kBinding>(m.substr(0, cut), sentinel);
  for (size_t at = 0; at < m.size(); ++at) {
    for (char r : replacements) {
      std::string damaged = m;
      damaged[at] = r;
      expectSame<kBinding>(damaged, sentinel);
    }
    std::string deleted = m;
    deleted.erase(at, 1);
    expectSame<kBinding>(deleted, sentinel);
    std::string blank = m;
    blank.insert(at, 1, ' ');
    expectSame<kBinding>(blank, sentinel);
    if (::testing::Test::HasFailure())
      return;
  }
}

TEST(OrderedReaderTest, MatchesTheGeneralPathOnEveryDamagedByte) {
  damageEveryByte<kTickRecord>(
      R"({"type":"market_tick","symbol":"EURUSD","bid":1.08551,"ask":1.08563,"spread":0.00012,)"
      R"("timestamp":1765000000000,"lp":"LP-ALPHA"})",
      tickSentinel());
  damageEveryByte<kTickRecord>(
      R"({"type":"t","symbol":"a symbol of many bytes","bid":-0,"ask":12345678.9,)"
      R"("spread":1234567890123456789,"timestamp":123456789012345678,"lp":""})",
      tickSentinel());
  damageEveryByte<kWideRecord>(R"({"count":0,"label_of_a_long_member_name":"","r":-10.5})",
                               wideSentinel());
}

TEST(OrderedReaderTest, AReusedRecordTakesTextsOfEveryLength) {
  // One record through messages whose texts grow and shrink across the sizes the in-place
  // copy treats apart (0, 1 to 3, 4 to 7, 8 to 16, longer); each result as a fresh
  // general read gives it.
  std::mt19937_64 rng(31);
  Tick reused = tickSentinel();
  for (int i = 0; i < 3000; ++i) {
    std::string texts[3];
    for (std::string& t : texts) t = std::string(rng() % 24, static_cast<char>('a' + rng() % 26));
    const std::string m = R"({"type":")" + texts[0] + R"(","symbol":")" + texts[1] +
                          R"(","bid":1.5,"ask":2.5,"spread":1,"timestamp":7,"lp":")" + texts[2] +
                          R"("})";
    ASSERT_TRUE(readMessage<kTickRecord>(m, reused)) << m;
    Tick fresh;
    ASSERT_TRUE(detail::readGeneral(m, ReadMode::kMessage, kTickRecord.schema(), &fresh));
    ASSERT_EQ(contents(reused), contents(fresh)) << m;
    ASSERT_EQ(reused.LP.c_str()[reused.LP.size()], '\0');
  }
}

TEST(OrderedReaderTest, TheFeedsMessagesAreReadAllAtOnceUpTo128Bytes) {
  if (!detail::kMaskedPathUsable)
    GTEST_SKIP() << "this processor lacks AVX-512 VBMI2 or BMI2";
  // A symbol of every length, so that the message has every size from the shortest to
  // past 128 bytes, its quotes on both sides of byte 64; and the shapes of the feed's
  // numbers. The all-at-once path takes every one up to 128 bytes and none beyond;
  // the member-after-member path takes them all.
  const std::string numbers[][4] = {
      {"1.08551", "1.08563", "0.00012", "1765000000000"},
      {"2034.15", "2034.55", "40", "1764999999999"},
      {"0", "0.5", "123456789012.5", "0"},
      {"9", "99999999999999", "0.0000000000001", "999999999999999"},
  };
  int masked = 0;
  for (const auto& n : numbers) {
    for (size_t symbol = 0; symbol <= 80; ++symbol) {
      const std::string m = R"({"type":"market_tick","symbol":")" + std::string(symbol, 'S') +
                            R"(","bid":)" + n[0] + R"(,"ask":)" + n[1] + R"(,"spread":)" + n[2] +
                            R"(,"timestamp":)" + n[3] + R"(,"lp":"LP"})";
      const auto* begin = reinterpret_cast<const detail::Byte*>(m.data());
      Tick t = tickSentinel();
      EXPECT_EQ(detail::readOrderedMasked<kTickRecord>(begin, begin + m.size(), t),
                m.size() <= detail::kMaskedMaxBytes)
          << m.size() << ": " << m;
      masked += m.size() <= detail::kMaskedMaxBytes ? 1 : 0;
      EXPECT_TRUE(expectSameTick(m)) << m;
    }
  }
  EXPECT_GT(masked, 60);
  // A short record with a number last: all of it in the first 64 bytes.
  Wide w;
  const std::string_view m = R"({"count":12,"label_of_a_long_member_name":"x","r":0.25})";
  const auto* begin = reinterpret_cast<const detail::Byte*>(m.data());
  ASSERT_TRUE(detail::readOrderedMasked<kWideRecord>(begin, begin + m.size(), w));
  EXPECT_EQ(contents(w), contents(Wide{12, "x", 0.25}));
}

TEST(OrderedReaderTest, RecordsWithNestedRecordsUseTheGeneralReader) {
  for (const std::string_view m : {
           R"({"in":{"count":1,"label_of_a_long_member_name":"x","r":2},"x":1.5})",
           R"({"in":{"count":1.5},"x":1.5})",
           R"({"in":null,"x":2})",
           R"({"in":{"count":1},"x":2} x)",
       }) {
    EXPECT_FALSE(expectSame<kOuterRecord>(m, outerSentinel())) << m;
  }
}

}  // namespace
}  // namespace mdp::json
