/*
 * Checks FlagSet through its public functions, mostly with tables of argument lists and the result
 * wanted for each. A table row gets freshly registered options, is parsed once, and has its
 * message compared, then its target variables if it expects success. Messages and usage listings
 * are compared as whole strings, so a change of wording, quoting or spacing in the parser shows up
 * here.
 */
#include "platform/flags/flag_set.h"

#include <gtest/gtest.h>

namespace mdp::flags {
namespace {

using Kind = ParseOutcome::Kind;
using std::chrono::seconds;

// Registers options with pointers to its own members, so an object must be used where it was
// built: a copy's set would still write to the source's members. The targets are declared before
// set and so outlive it.
struct Parsed {
  std::string backend, redis, ws, token;
  Duration duration{};
  FlagSet set;

  Parsed() {
    set.addString("backend", &backend, "http://localhost:8080", "Backend URL");
    set.addString("redis", &redis, "localhost:6379", "Redis address");
    set.addString("ws", &ws, "ws://localhost:8080", "WebSocket URL");
    set.addString("token", &token, "", "Auth token (if empty, will try to get from login)");
    set.addDuration("duration", &duration, seconds(30), "Test duration");
  }
};

TEST(FlagSetTest, ParsesArgumentLists) {
  // The columns after message count only in rows that expect kOk; the loop does not compare them
  // in the others.
  const struct {
    std::vector<std::string_view> args;
    Kind kind;
    std::string message;
    std::string ws;
    std::string token;
    Duration duration;
  } cases[] = {
      {{}, Kind::kOk, "", "ws://localhost:8080", "", seconds(30)},
      {{"--ws=wss://a"}, Kind::kOk, "", "wss://a", "", seconds(30)},
      {{"-ws", "wss://a"}, Kind::kOk, "", "wss://a", "", seconds(30)},
      {{"-token", "-ws"}, Kind::kOk, "", "ws://localhost:8080", "-ws", seconds(30)},
      {{"-token="}, Kind::kOk, "", "ws://localhost:8080", "", seconds(30)},
      {{"-token", "a", "-token", "b"}, Kind::kOk, "", "ws://localhost:8080", "b", seconds(30)},
      {{"-ws=a=b"}, Kind::kOk, "", "a=b", "", seconds(30)},
      {{"extra", "-ws", "x"}, Kind::kOk, "", "ws://localhost:8080", "", seconds(30)},
      {{"-", "-ws", "x"}, Kind::kOk, "", "ws://localhost:8080", "", seconds(30)},
      {{"--", "-ws", "x"}, Kind::kOk, "", "ws://localhost:8080", "", seconds(30)},
      {{"-duration", "-5s"}, Kind::kOk, "", "ws://localhost:8080", "", seconds(-5)},
      {{"-duration=1m30s", "-ws", "x", "rest", "-nosuch"}, Kind::kOk, "", "x", "", seconds(90)},
      {{"-h"}, Kind::kHelp, "", "", "", {}},
      {{"-help"}, Kind::kHelp, "", "", "", {}},
      {{"--help"}, Kind::kHelp, "", "", "", {}},
      {{"-help=1"}, Kind::kHelp, "", "", "", {}},
      {{"--h=x"}, Kind::kHelp, "", "", "", {}},
      {{"-ws", "x", "-h", "-nosuch"}, Kind::kHelp, "", "", "", {}},
      {{"---x"}, Kind::kError, "bad flag syntax: ---x", "", "", {}},
      {{"-=x"}, Kind::kError, "bad flag syntax: -=x", "", "", {}},
      {{"--=x"}, Kind::kError, "bad flag syntax: --=x", "", "", {}},
      {{"--nosuch"}, Kind::kError, "flag provided but not defined: -nosuch", "", "", {}},
      {{"-nosuch=1"}, Kind::kError, "flag provided but not defined: -nosuch", "", "", {}},
      {{"-WS", "x"}, Kind::kError, "flag provided but not defined: -WS", "", "", {}},
      {{"-token"}, Kind::kError, "flag needs an argument: -token", "", "", {}},
      {{"--duration"}, Kind::kError, "flag needs an argument: -duration", "", "", {}},
      {{"-duration", "30"},
       Kind::kError,
       "invalid value \"30\" for flag -duration: parse error",
       "",
       "",
       {}},
      {{"-duration=a\"b\\\n"},
       Kind::kError,
       "invalid value \"a\\\"b\\\\\\n\" for flag -duration: parse error",
       "",
       "",
       {}},
      {{"-duration="},
       Kind::kError,
       "invalid value \"\" for flag -duration: parse error",
       "",
       "",
       {}},
  };
  // A new Parsed for each row brings back the defaults, so a value written by one row cannot
  // satisfy the next.
  for (const auto& c : cases) {
    Parsed p;
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    const ParseOutcome got = p.set.parse(c.args);
    EXPECT_EQ(got.kind, c.kind) << joined;
    EXPECT_EQ(got.message, c.message) << joined;
    // After an error or a help request the targets may already hold new values: "-ws x -h -nosuch"
    // has set ws before it reaches -h. They are left unchecked.
    if (c.kind == Kind::kOk) {
      EXPECT_EQ(p.ws, c.ws) << joined;
      EXPECT_EQ(p.token, c.token) << joined;
      EXPECT_EQ(p.duration, c.duration) << joined;
      // No row passes -backend, so its default must survive each successful parse.
      EXPECT_EQ(p.backend, "http://localhost:8080") << joined;
    }
  }
}

TEST(FlagSetTest, UsageListsOptionsByNameWithDefaults) {
  Parsed p;
  // The options come out in name order, not in the order Parsed registers them. token has no
  // default clause because its default is empty, and the text defaults are quoted while the
  // duration is not.
  EXPECT_EQ(p.set.usage("./mdp-e2e"),
            "Usage of ./mdp-e2e:\n"
            "  -backend string\n    \tBackend URL (default \"http://localhost:8080\")\n"
            "  -duration duration\n    \tTest duration (default 30s)\n"
            "  -redis string\n    \tRedis address (default \"localhost:6379\")\n"
            "  -token string\n    \tAuth token (if empty, will try to get from login)\n"
            "  -ws string\n    \tWebSocket URL (default \"ws://localhost:8080\")\n");
}

TEST(FlagSetTest, SwitchesTakeNoArgumentAndListWithoutAWord) {
  // In "-strict false" the switch is set without a value, then "false" has no dash and stops the
  // parse, so on stays true. In "-strict=true -strict=F" the second value overwrites the first.
  const struct {
    std::vector<std::string_view> args;
    Kind kind;
    std::string message;
    bool on;
    std::string token;
  } cases[] = {
      {{}, Kind::kOk, "", false, ""},
      {{"-strict"}, Kind::kOk, "", true, ""},
      {{"--strict", "-token", "x"}, Kind::kOk, "", true, "x"},
      {{"-strict", "false"}, Kind::kOk, "", true, ""},  // "false" ends the options
      {{"-strict=true", "-strict=F"}, Kind::kOk, "", false, ""},
      {{"-strict=T"}, Kind::kOk, "", true, ""},
      {{"-strict=yes"},
       Kind::kError,
       "invalid boolean value \"yes\" for -strict: parse error",
       false,
       ""},
      {{"-strict="},
       Kind::kError,
       "invalid boolean value \"\" for -strict: parse error",
       false,
       ""},
  };
  for (const auto& c : cases) {
    std::string token;
    // Starts as true so that the check after addBool proves the function wrote false.
    bool on = true;
    FlagSet set;
    set.addString("token", &token, "", "Auth token");
    set.addBool("strict", &on, "Exit status 3 on FAIL");
    EXPECT_FALSE(on);
    const ParseOutcome got = set.parse(c.args);
    EXPECT_EQ(got.kind, c.kind) << c.message;
    EXPECT_EQ(got.message, c.message);
    if (c.kind == Kind::kOk) {
      EXPECT_EQ(on, c.on);
      EXPECT_EQ(token, c.token);
    }
    // The listing is the same after each parse, failed ones too, since it is built from texts
    // saved at registration and not from the targets. strict precedes token although it is
    // registered second.
    EXPECT_EQ(set.usage("t"),
              "Usage of t:\n  -strict\n    \tExit status 3 on FAIL\n"
              "  -token string\n    \tAuth token\n");
  }
}

// Both limits are probed from each side: 1 passes and 0 is below the minimum, 9223372036854775807
// passes and one more is out of range. "1e5" fails because the integer reader stops at the 'e',
// and " 5" because it skips no blanks.
TEST(FlagSetTest, WholeNumbersParseFromTheirLeastValueUp) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;  // empty: parsed
    int64_t value;
  } cases[] = {
      {{}, "", 100000},
      {{"-max-symbols", "1"}, "", 1},
      {{"-max-symbols=+250"}, "", 250},
      {{"--max-symbols", "9223372036854775807"}, "", INT64_MAX},
      {{"-max-symbols", "0"}, "invalid value \"0\" for flag -max-symbols: must be at least 1", 0},
      {{"-max-symbols=-3"}, "invalid value \"-3\" for flag -max-symbols: must be at least 1", 0},
      {{"-max-symbols", "1e5"}, "invalid value \"1e5\" for flag -max-symbols: parse error", 0},
      {{"-max-symbols="}, "invalid value \"\" for flag -max-symbols: parse error", 0},
      {{"-max-symbols", "+-1"}, "invalid value \"+-1\" for flag -max-symbols: parse error", 0},
      {{"-max-symbols", " 5"}, "invalid value \" 5\" for flag -max-symbols: parse error", 0},
      {{"-max-symbols", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -max-symbols: value out of range",
       0},
      {{"-max-symbols"}, "flag needs an argument: -max-symbols", 0},
  };
  for (const auto& c : cases) {
    // Zero differs from the default of 100000, so the row without arguments passes only if addInt
    // stored that default.
    int64_t n = 0;
    FlagSet set;
    set.addInt("max-symbols", &n, 100000, 1, "Symbols tracked at most");
    const ParseOutcome got = set.parse(c.args);
    EXPECT_EQ(got.message, c.message);
    // The expected kind follows from the message, so the table needs no column for it.
    EXPECT_EQ(got.kind, c.message.empty() ? Kind::kOk : Kind::kError) << c.message;
    if (c.message.empty()) {
      EXPECT_EQ(n, c.value);
    }
    EXPECT_EQ(set.usage("t"),
              "Usage of t:\n  -max-symbols int\n    \tSymbols tracked at most (default 100000)\n");
  }
}

// "nan" is read as a double and then refused for not being finite, while "1%" fails because
// reading stops before the percent sign. Both ends of the range, 0 and 1, are accepted.
TEST(FlagSetTest, DecimalNumbersParseWithinTheirRange) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;  // empty: parsed
    std::optional<double> value;
  } cases[] = {
      {{}, "", std::nullopt},
      {{"-max-invalid-ratio", "0.01"}, "", 0.01},
      {{"-max-invalid-ratio=+1"}, "", 1.0},
      {{"-max-invalid-ratio", "0"}, "", 0.0},
      {{"-max-invalid-ratio", "1e-3"}, "", 0.001},
      {{"-max-invalid-ratio", "1.5"},
       "invalid value \"1.5\" for flag -max-invalid-ratio: must be from 0 to 1",
       std::nullopt},
      {{"-max-invalid-ratio", "-0.1"},
       "invalid value \"-0.1\" for flag -max-invalid-ratio: must be from 0 to 1",
       std::nullopt},
      {{"-max-invalid-ratio", "nan"},
       "invalid value \"nan\" for flag -max-invalid-ratio: parse error",
       std::nullopt},
      {{"-max-invalid-ratio", "1%"},
       "invalid value \"1%\" for flag -max-invalid-ratio: parse error",
       std::nullopt},
      {{"-max-invalid-ratio="},
       "invalid value \"\" for flag -max-invalid-ratio: parse error",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts with a value so that the row without arguments shows addFloat clearing it.
    std::optional<double> x = 0.5;
    FlagSet set;
    set.addFloat("max-invalid-ratio", &x, 0, 1, "Invalid share at most");
    const ParseOutcome got = set.parse(c.args);
    EXPECT_EQ(got.message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(x, c.value) << c.args.size();
    }
    // There is no default clause because addFloat takes no default, and the permitted range
    // appears only in error messages.
    EXPECT_EQ(set.usage("t"),
              "Usage of t:\n  -max-invalid-ratio float\n    \tInvalid share at most\n");
  }
}

}  // namespace
}  // namespace mdp::flags
