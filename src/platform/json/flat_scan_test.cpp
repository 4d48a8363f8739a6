// The flat fast path must give exactly what the general check and fill give: the same
// status text and the same record, for valid messages and for damaged ones alike.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/reader_internal.h"

namespace mdp::json {
namespace {

struct Tick {
  std::string Type;
  std::string Symbol;
  double Bid = 0;
  double Ask = 0;
  int64_t Timestamp = 0;
};
constexpr Field kTickFields[] = {
    field<&Tick::Type>("type"), field<&Tick::Symbol>("symbol"),       field<&Tick::Bid>("bid"),
    field<&Tick::Ask>("ask"),   field<&Tick::Timestamp>("timestamp"),
};
constexpr auto kTickRecord = record<Tick>("Tick", kTickFields);

bool sameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Outcome {
  std::string status;
  Tick tick;
};

Outcome viaRead(std::string_view input, ReadMode mode) {
  Outcome o;
  Status s = read(input, mode, kTickRecord.schema(), &o.tick);
  o.status = s ? "ok" : s.error().text();
  return o;
}

Outcome viaGeneral(std::string_view input, ReadMode mode) {
  Outcome o;
  Status s = detail::readGeneral(input, mode, kTickRecord.schema(), &o.tick);
  o.status = s ? "ok" : s.error().text();
  return o;
}

void expectSame(std::string_view text, ReadMode mode) {
  // An exactly sized heap copy, so a sanitizer build sees any read past the end.
  const auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  const std::string_view input(copy.get(), text.size());
  const Outcome a = viaRead(input, mode);
  const Outcome b = viaGeneral(input, mode);
  ASSERT_EQ(a.status, b.status) << input;
  EXPECT_EQ(a.tick.Type, b.tick.Type) << input;
  EXPECT_EQ(a.tick.Symbol, b.tick.Symbol) << input;
  EXPECT_TRUE(sameDouble(a.tick.Bid, b.tick.Bid))
      << input << ": " << a.tick.Bid << " vs " << b.tick.Bid;
  EXPECT_TRUE(sameDouble(a.tick.Ask, b.tick.Ask)) << input;
  EXPECT_EQ(a.tick.Timestamp, b.tick.Timestamp) << input;
}

// Random flat messages from pieces that matter to the reader: names in several cases and
// unknown ones, every kind of value, numbers of every shape, whitespace.
class MessageMaker {
 public:
  explicit MessageMaker(uint64_t seed) : rng_(seed) {}

  std::string message() {
    std::string m = pick({"", " ", "\n\t"});
    m += '{';
    const size_t members = rng_() % 8;
    for (size_t i = 0; i < members; ++i) {
      if (i != 0)
        m += pick({",", " , ", ",\r\n"});
      m += '"';
      m += pick(
          {"type", "symbol", "bid", "ask", "timestamp", "BID", "Ask", "TimeStamp", "lp", "x", ""});
      m += '"';
      m += pick({":", " : "});
      m += value();
    }
    m += pick({"}", " }"});
    m += pick({"", "\n", " x"});
    return m;
  }

  std::string number() {
    std::string n = rng_() % 4 == 0 ? "-" : "";
    const size_t intDigits = 1 + rng_() % 21;
    n += rng_() % 5 == 0 ? "0" : digits(intDigits, true);
    if (rng_() % 2 == 0) {
      n += '.';
      n += digits(1 + rng_() % 20, false);
    }
    if (rng_() % 3 == 0) {
      n += pick({"e", "E", "e+", "e-", "E-"});
      n += std::to_string(rng_() % (rng_() % 4 == 0 ? 400 : 30));
    }
    return n;
  }

 private:
  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + rng_() % options.size());
  }

  std::string digits(size_t n, bool leading) {
    std::string d;
    for (size_t i = 0; i < n; ++i) {
      d += static_cast<char>('0' + ((i == 0 && leading) ? 1 + rng_() % 9 : rng_() % 10));
    }
    return d;
  }

  std::string value() {
    switch (rng_() % 6) {
      case 0: {
        std::string text = "\"";
        text += pick({"market_tick", "EURUSD", "", "a b", "MARKET_TICK"});
        text += '"';
        return text;
      }
      case 1:
        return pick({"true", "false", "null"});
      default:
        return number();
    }
  }

  std::mt19937_64 rng_;
};

TEST(FlatScanTest, MatchesTheGeneralPathOnRandomMessages) {
  MessageMaker maker(20240611);
  int flat = 0;
  int ok = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string m = maker.message();
    expectSame(m, ReadMode::kMessage);
    expectSame(m, ReadMode::kStream);
    detail::FlatMember members[detail::kMaxFlatMembers];
    size_t count = 0;
    const detail::Byte* begin = nullptr;
    const detail::Byte* end = nullptr;
    flat += detail::scanFlat(m, kTickRecord.schema(), members, count, begin, end) ? 1 : 0;
    ok += viaRead(m, ReadMode::kMessage).status == "ok" ? 1 : 0;
  }
  // The mix must exercise the fast path, its successes and its mismatches.
  EXPECT_GT(flat, 1500);
  EXPECT_GT(ok, 300);
  EXPECT_LT(ok, flat);
}

TEST(FlatScanTest, MatchesTheGeneralPathOnDamagedMessages) {
  const std::string m =
      R"({"type":"market_tick","symbol":"EURUSD","bid":1.0855,"ask":-2.5e-3,"timestamp":-17})";
  const std::string replacements = std::string("\"\\{}[],:.-+eE0 9tnx\x01\x7f\xc3", 23);
  for (size_t cut = 0; cut <= m.size(); ++cut) {
    expectSame(m.substr(0, cut), ReadMode::kMessage);
    expectSame(m.substr(0, cut), ReadMode::kStream);
  }
  for (size_t at = 0; at < m.size(); ++at) {
    for (char r : replacements) {
      std::string damaged = m;
      damaged[at] = r;
      expectSame(damaged, ReadMode::kMessage);
    }
  }
}

TEST(FlatScanTest, NumbersReadBackCorrectlyRounded) {
  MessageMaker maker(7);
  // A number last in its object, with fewer than sixteen bytes after it, and one with a
  // member after it, which the eight-byte number steps read.
  for (const std::string end : {"}", R"(,"x":"0123456789abcdef"})"}) {
    for (int i = 0; i < 20000; ++i) {
      const std::string n = maker.number();
      // The C library's conversion is correctly rounded: the oracle for every magnitude.
      const double expected = std::strtod(n.c_str(), nullptr);
      const Outcome o = viaRead(std::string("{\"bid\":").append(n).append(end), ReadMode::kMessage);
      if (std::isinf(expected)) {
        EXPECT_NE(o.status, "ok") << n;
      } else {
        ASSERT_EQ(o.status, "ok") << n;
        EXPECT_TRUE(sameDouble(o.tick.Bid, expected)) << n << ": " << o.tick.Bid;
      }
      int64_t integer = 0;
      const auto [iend, iec] = std::from_chars(n.data(), n.data() + n.size(), integer);
      const bool isInteger = iec == std::errc() && iend == n.data() + n.size();
      const Outcome t =
          viaRead(std::string("{\"timestamp\":").append(n).append(end), ReadMode::kMessage);
      EXPECT_EQ(t.status == "ok", isInteger) << n;
      if (isInteger) {
        EXPECT_EQ(t.tick.Timestamp, integer) << n;
      }
    }
  }
}

// A record whose member names are 1 to 12 bytes long, so that the compare of a member's
// first eight written bytes meets names shorter than, as long as and longer than those.
struct Names {
  int64_t A = 0;
  int64_t Ab = 0;
  int64_t Abcdef = 0;
  int64_t Abcdefg = 0;
  int64_t Abcdefgh = 0;
  std::string Abcdefghijkl;
};
constexpr Field kNamesFields[] = {
    field<&Names::A>("a"),
    field<&Names::Ab>("ab"),
    field<&Names::Abcdef>("abcdef"),
    field<&Names::Abcdefg>("abcdefg"),
    field<&Names::Abcdefgh>("abcdefgh"),
    field<&Names::Abcdefghijkl>("abcdefghijkl"),
};
constexpr auto kNamesRecord = record<Names>("Names", kNamesFields);

void expectSameNames(const std::string& text) {
  const auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  const std::string_view input(copy.get(), text.size());
  Names a;
  Names b;
  const Status sa = read(input, ReadMode::kMessage, kNamesRecord.schema(), &a);
  const Status sb = detail::readGeneral(input, ReadMode::kMessage, kNamesRecord.schema(), &b);
  ASSERT_EQ(sa ? "ok" : sa.error().text(), sb ? "ok" : sb.error().text()) << input;
  EXPECT_EQ(std::tie(a.A, a.Ab, a.Abcdef, a.Abcdefg, a.Abcdefgh, a.Abcdefghijkl),
            std::tie(b.A, b.Ab, b.Abcdef, b.Abcdefg, b.Abcdefgh, b.Abcdefghijkl))
      << input;
}

TEST(FlatScanTest, MatchesTheGeneralPathForNamesNearTheDeclaredOnes) {
  // Declared names, one byte shorter or longer, another last byte, other case, blanks
  // around the colon; values that fit their field, a wrong kind, and null.
  const std::vector<std::string> names = {
      "a",        "ab",        "abc",         "abcde",        "abcdef",        "abcdefg",
      "abcdefgh", "abcdefghi", "abcdefghijk", "abcdefghijkl", "abcdefghijklm", "abcdefghijkx",
      "abcdefgx", "abcdefx",   "A",           "AB",           "ABCDEFGH",      "abcdefghijkL",
      "b",        ""};
  const std::vector<std::string> colons = {":", ":", " :", ": "};
  const std::vector<std::string> values = {"7", "\"t\"", "null", "-12", "1.5"};
  std::mt19937_64 rng(99);
  int ok = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string m = "{";
    const size_t members = 1 + rng() % 7;
    for (size_t k = 0; k < members; ++k) {
      if (k != 0)
        m += ',';
      // Mostly the declared order, which the fast compare expects.
      const std::string& name =
          rng() % 2 == 0 ? std::string(kNamesFields[k % 6].name) : names[rng() % names.size()];
      m.append("\"").append(name).append("\"");
      m.append(colons[rng() % colons.size()]).append(values[rng() % values.size()]);
    }
    m += '}';
    expectSameNames(m);
    Names n;
    ok += read(m, ReadMode::kMessage, kNamesRecord.schema(), &n) ? 1 : 0;
  }
  EXPECT_GT(ok, 200);
}

TEST(FlatScanTest, ManyMembersMatchTheGeneralPath) {
  // More members than the fast path keeps, and as many again that no field takes.
  std::string taken = "{";
  std::string untaken = "{";
  for (int i = 0; i < 40; ++i) {
    taken.append(i != 0 ? "," : "").append("\"a\":").append(std::to_string(i));
    untaken.append(i != 0 ? "," : "").append("\"zz\":").append(std::to_string(i));
  }
  expectSameNames(taken + "}");
  expectSameNames(untaken + ",\"ab\":5}");
  Names n;
  ASSERT_TRUE(read(untaken + ",\"ab\":5}", ReadMode::kMessage, kNamesRecord.schema(), &n));
  EXPECT_EQ(n.Ab, 5);
}

}  // namespace
}  // namespace mdp::json
