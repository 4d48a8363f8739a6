/*
 * Checks the reader's exact error texts and stored values by feeding it short literal inputs,
 * mostly from tables of input and expected result. Two helpers turn an outcome into a string, "ok"
 * or the error text: one runs the syntax check alone, the other fills a record and leaves it with
 * the caller for inspection. Tests that use the token record or their own binding call the typed
 * read functions instead. The only shared state is the constexpr bindings, so the tests can run in
 * any order.
 */
#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace mdp::json {
namespace {

// Records shaped like the ones the tool reads: a nested counter block and a text field.
struct Counters {
  // The C++ type decides which literals the field takes and how a mismatch names it: this one
  // reads "int64", the double below "float64".
  int64_t Received = 0;
  double Latency = 0;
};
struct Stats {
  Counters Data;
  std::string Name;
};

// Members are matched by these strings, not by the C++ names. The strings also form the path in a
// mismatch text, so changing one breaks the expected errors below.
constexpr Field kCountersFields[] = {
    field<&Counters::Received>("ticks_received"),
    field<&Counters::Latency>("avg_latency_ms"),
};
// The name given here is what a mismatch prints for a value that should have been this object, as
// in "into \"data\" of type Counters".
constexpr auto kCountersRecord = record<Counters>("Counters", kCountersFields);
constexpr Field kStatsFields[] = {
    field<&Stats::Data>("data", kCountersRecord),
    field<&Stats::Name>("name"),
};
// Holds the nested binding through its "data" field, so one read call fills both levels.
constexpr auto kStatsRecord = record<Stats>("Stats", kStatsFields);

// A data member may share its class's name only while the class declares no constructor, so adding
// one here would not compile.
struct Token {
  std::string Token;
};
constexpr Field kTokenFields[] = {field<&Token::Token>("token")};
constexpr auto kTokenRecord = record<Token>("loginResponse", kTokenFields);

// Drops the end offset on success, so a caller that needs it must call checkSyntax itself. No
// record is involved, which keeps these cases independent of any binding.
std::string syntaxError(std::string_view input, ReadMode mode) {
  auto r = checkSyntax(input, mode);
  return r ? "ok" : r.error().text();
}

// `out` is passed in rather than created here because several tests read twice into one record or
// look at what a failed read left behind.
std::string readError(std::string_view input, Stats& out, ReadMode mode = ReadMode::kMessage) {
  Status s = read(input, mode, kStatsRecord.schema(), &out);
  return s ? "ok" : s.error().text();
}

// The texts are compared whole, so both the quoting of the character and the wording of the place
// are part of the contract.
TEST(ReaderTest, SyntaxErrorsNameTheCharacterAndThePlace) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // Unprintable characters are shown escaped, and so are the quote and the backslash. A byte above
  // 0x7F is named as the code point of that number, not as part of a UTF-8 sequence: the first
  // byte of a byte order mark, 0xEF, appears as U+00EF, which is C3 AF in the message. In "[01]"
  // the number ends after the 0, so the 1 is reported as following an array element.
  const Case cases[] = {
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1x]", "invalid character 'x' after array element"},
      {"\"a\tb\"", R"(invalid character '\t' in string literal)"},
      {"\"\x01\"", R"(invalid character '\x01' in string literal)"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", R"(invalid character 'G' in \u hexadecimal character escape)"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"[+1]", "invalid character '+' looking for beginning of value"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"[1e]", "invalid character ']' in exponent of numeric literal"},
      {"[1e+x]", "invalid character 'x' in exponent of numeric literal"},
      {"[01]", "invalid character '1' after array element"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"[NaN]", "invalid character 'N' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"1\x7f", R"(invalid character '\x7f' after top-level value)"},
      {"[\"a\"\\]", R"(invalid character '\\' after array element)"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {"/* c */ {}", "invalid character '/' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syntaxError(c.input, ReadMode::kMessage), c.error) << c.input;
  }
}

TEST(ReaderTest, EndOfInputTextsDependOnTheMode) {
  struct Case {
    std::string_view input;
    std::string_view stream;
    std::string_view message;
  };
  // A top-level number has no closing mark, so the end of input may complete it: "42" is whole,
  // while "-" and "[1." still need a character.
  const Case cases[] = {
      {"", "EOF", "unexpected end of JSON input"},
      {" \t\r\n", "EOF", "unexpected end of JSON input"},
      {"{", "unexpected EOF", "unexpected end of JSON input"},
      {"{\"token\":\"ab", "unexpected EOF", "unexpected end of JSON input"},
      {"[1.", "unexpected EOF", "unexpected end of JSON input"},
      {"-", "unexpected EOF", "unexpected end of JSON input"},
      {"tr", "unexpected EOF", "unexpected end of JSON input"},
      {"\"\\u00", "unexpected EOF", "unexpected end of JSON input"},
      {"42", "ok", "ok"},
      {"-0.1e+5", "ok", "ok"},
      {"{} \n", "ok", "ok"},
      // After the value, a stream is never examined; a message must hold only whitespace.
      {"{}x", "ok", "invalid character 'x' after top-level value"},
      {"2@", "ok", "invalid character '@' after top-level value"},
      {"{\"a\":1}{", "ok", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syntaxError(c.input, ReadMode::kStream), c.stream) << c.input;
    EXPECT_EQ(syntaxError(c.input, ReadMode::kMessage), c.message) << c.input;
  }
}

TEST(ReaderTest, StreamReadingReportsWhereTheValueEnds) {
  // Two spaces plus the eleven characters of the object give 13. The offset counts the skipped
  // leading whitespace but not the whitespace after the value.
  EXPECT_EQ(checkSyntax("  {\"a\":[1,2]}  garbage", ReadMode::kStream).value(), 13u);
  EXPECT_EQ(checkSyntax("42", ReadMode::kStream).value(), 2u);
}

// The text must be an object or another value with a closing mark. A top-level number would not
// do, since a cut of 42 after the 4 is a complete value.
TEST(ReaderTest, EveryCutOfAValueEndsInsideIt) {
  const std::string_view text =
      R"({"data":{"ticks_received":-12,"avg_latency_ms":1.5e-3},"name":"\u00e9\"x",)"
      R"("list":[true,false,null,{}]})";
  ASSERT_EQ(syntaxError(text, ReadMode::kMessage), "ok");
  // Starts at 1 because an empty stream fails with "EOF" instead, and stops before the full size
  // because that input is valid.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    // An exactly sized heap copy, so a sanitizer build sees any read past the end.
    const auto copy = std::make_unique<char[]>(cut);
    // The copy has no terminating zero, so the view below must be given its length.
    std::memcpy(copy.get(), text.data(), cut);
    const std::string_view part(copy.get(), cut);
    EXPECT_EQ(syntaxError(part, ReadMode::kMessage), "unexpected end of JSON input") << part;
    EXPECT_EQ(syntaxError(part, ReadMode::kStream), "unexpected EOF") << part;
  }
}

// Arrays and objects are tried separately, each at the limit and one level past it. The error
// names the opening character that goes too deep.
TEST(ReaderTest, NestingDeeperThanTheLimitIsRejected) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(syntaxError(nested(kMaxDepth), ReadMode::kMessage), "ok");
  EXPECT_EQ(syntaxError(nested(kMaxDepth + 1), ReadMode::kMessage),
            "invalid character '[' exceeded max depth");
  std::string objects;
  for (size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  // The loop has opened kMaxDepth objects already, so the inner "{}" is one level too many. With a
  // plain 1 in its place the depth is exactly the limit.
  EXPECT_EQ(syntaxError(objects + "{}" + std::string(kMaxDepth, '}'), ReadMode::kMessage),
            "invalid character '{' exceeded max depth");
  EXPECT_EQ(syntaxError(objects + "1" + std::string(kMaxDepth, '}'), ReadMode::kMessage), "ok");
}

TEST(ReaderTest, FillsNestedRecordByExactAndCaseFoldedNames) {
  Stats s;
  // The skipped "extra" member holds a closing brace inside a string, so a skip that merely
  // counted brackets would stop too early and lose "Name".
  EXPECT_EQ(readError(R"({"DATA":{"Ticks_Received":7,"AVG_LATENCY_MS":2.5},"extra":[1,{"x":"}"}],)"
                      R"("Name":"pipe"})",
                      s),
            "ok");
  EXPECT_EQ(s.Data.Received, 7);
  EXPECT_EQ(s.Data.Latency, 2.5);
  EXPECT_EQ(s.Name, "pipe");

  // U+212A KELVIN SIGN folds to k, U+017F LONG S to s; other non-ASCII letters match nothing.
  Token t;
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the e of
  // "en" would be read as part of \xAA.
  ASSERT_TRUE(
      readMessage("{\"to\xE2\x84\xAA"
                  "en\":\"a\"}",
                  kTokenRecord, t));
  EXPECT_EQ(t.Token, "a");
  Stats u;
  ASSERT_TRUE(readMessage("{\"data\":{\"TIC\xE2\x84\xAA\xC5\xBF_received\":4}}", kStatsRecord, u));
  EXPECT_EQ(u.Data.Received, 4);
  // None of these names may reach "name": two have an accented letter, one is U+0130 alone and one
  // ends in a space. `u` is reused, so Name must still be empty from its construction.
  ASSERT_TRUE(
      readMessage("{\"nam\xC3\xA9\":\"x\",\"n\xC3\xA1me\":\"y\",\"\xC4\xB0\":1,\"name \":\"z\"}",
                  kStatsRecord, u));
  EXPECT_EQ(u.Name, "");
}

TEST(ReaderTest, ExactNameWinsOverCaseFoldedOne) {
  struct Two {
    std::string Lower;
    std::string Upper;
  };
  static constexpr Field kTwoFields[] = {field<&Two::Upper>("Key"), field<&Two::Lower>("key")};
  static constexpr auto kTwoRecord = record<Two>("Two", kTwoFields);
  // Neither spelling of the result depends on member order in the struct, only on the order in
  // kTwoFields, where "Key" comes before "key".
  Two t;
  ASSERT_TRUE(readMessage(R"({"key":"l","KEY":"u"})", kTwoRecord, t));
  // "key" is exact for the second field; "KEY" folds to the first declared one.
  EXPECT_EQ(t.Lower, "l");
  EXPECT_EQ(t.Upper, "u");
}

TEST(ReaderTest, RepeatedMembersApplyInOrderAndNestedObjectsMerge) {
  Stats s;
  // The "data" members apply in turn: Received becomes 1, Latency becomes 3, null changes nothing,
  // then Received becomes 2. Latency is still 3 at the end, which would fail if a repeated object
  // reset the record first.
  EXPECT_EQ(readError(R"({"name":"a","data":{"ticks_received":1},"name":"b",)"
                      R"("data":{"avg_latency_ms":3},"data":null,"data":{"ticks_received":2}})",
                      s),
            "ok");
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Data.Received, 2);
  EXPECT_EQ(s.Data.Latency, 3.0);
}

TEST(ReaderTest, NullLeavesFieldsAndTopLevelNullLeavesTheRecord) {
  // The fields start with non-default values, since a null that cleared them could not be told
  // from one that left a default alone.
  Stats s;
  s.Name = "kept";
  s.Data.Received = 5;
  EXPECT_EQ(readError(R"({"name":null,"data":{"ticks_received":null}})", s), "ok");
  EXPECT_EQ(s.Name, "kept");
  EXPECT_EQ(s.Data.Received, 5);
  EXPECT_EQ(readError(" null ", s), "ok");
  EXPECT_EQ(s.Name, "kept");
}

// The error comes after a complete and valid object. A reader that stored members as it met them
// would already have changed both fields by then.
TEST(ReaderTest, SyntaxErrorLeavesTheRecordUntouched) {
  Stats s;
  EXPECT_EQ(readError(R"({"name":"changed","data":{"ticks_received":9}} x)", s),
            "invalid character 'x' after top-level value");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Data.Received, 0);
}

TEST(ReaderTest, WrongKindsAreMismatchesThatDoNotStopTheReading) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // The number's digits are quoted only when the field is numeric: 5 into "name" reads just
  // "number", while 1.5 into an int64 is spelled out. 1e3 is refused although its value is whole,
  // because the literal's form decides, and 9223372036854775808 is one above the int64 maximum.
  const Case cases[] = {
      {"[]", "json: cannot decode array into value of type Stats"},
      {"\"s\"", "json: cannot decode string into value of type Stats"},
      {"12", "json: cannot decode number into value of type Stats"},
      {"true", "json: cannot decode bool into value of type Stats"},
      {R"({"name":5})", R"(json: cannot decode number into "name" of type string)"},
      {R"({"name":{}})", R"(json: cannot decode object into "name" of type string)"},
      {R"({"data":[]})", R"(json: cannot decode array into "data" of type Counters)"},
      {R"({"data":"x"})", R"(json: cannot decode string into "data" of type Counters)"},
      {R"({"data":{"ticks_received":1.5}})",
       R"(json: cannot decode number 1.5 into "data.ticks_received" of type int64)"},
      {R"({"data":{"ticks_received":1e3}})",
       R"(json: cannot decode number 1e3 into "data.ticks_received" of type int64)"},
      {R"({"data":{"ticks_received":"3"}})",
       R"(json: cannot decode string into "data.ticks_received" of type int64)"},
      {R"({"data":{"ticks_received":9223372036854775808}})",
       R"(json: cannot decode number 9223372036854775808 into "data.ticks_received" of type int64)"},
      {R"({"data":{"avg_latency_ms":false}})",
       R"(json: cannot decode bool into "data.avg_latency_ms" of type float64)"},
      {R"({"data":{"avg_latency_ms":1e309}})",
       R"(json: cannot decode number 1e309 into "data.avg_latency_ms" of type float64)"},
      {R"({"data":{"avg_latency_ms":-1.5e+9999}})",
       R"(json: cannot decode number -1.5e+9999 into "data.avg_latency_ms" of type float64)"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so nothing stored by one input carries over to the next.
    Stats s;
    EXPECT_EQ(readError(c.input, s), c.error) << c.input;
  }

  // Fields before and after a mismatch are still stored; the first mismatch is reported.
  Stats s;
  // Two members mismatch here, the bool and then the array for "name". Only the first is reported,
  // yet the latency between them and the last "name" are both stored.
  EXPECT_EQ(readError(R"({"name":"a","data":{"ticks_received":true,"avg_latency_ms":2},)"
                      R"("name":[],"name":"b"})",
                      s),
            R"(json: cannot decode bool into "data.ticks_received" of type int64)");
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Data.Latency, 2.0);
  EXPECT_EQ(s.Data.Received, 0);
}

TEST(ReaderTest, IntegerFieldsTakeIntegerLiteralsInRange) {
  struct Case {
    std::string_view literal;
    int64_t value;
  };
  // The minimum has a magnitude one larger than the maximum, so a conversion that built the
  // positive value in an int64 and then negated it would overflow on the last case.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    Stats s;
    const std::string input = R"({"data":{"ticks_received":)" + std::string(c.literal) + "}}";
    ASSERT_EQ(readError(input, s), "ok") << c.literal;
    EXPECT_EQ(s.Data.Received, c.value) << c.literal;
  }
  // The first is one below the minimum and the last does not fit even an unsigned 64-bit integer,
  // so wrapping would show. The middle two are whole numbers written with a fraction or an
  // exponent.
  for (std::string_view bad : {"-9223372036854775809", "1.0", "1E2", "100000000000000000000"}) {
    Stats s;
    const std::string input = R"({"data":{"ticks_received":)" + std::string(bad) + "}}";
    EXPECT_NE(readError(input, s), "ok") << bad;
  }
}

TEST(ReaderTest, DoubleFieldsTakeAnyNumberCorrectlyRounded) {
  struct Case {
    std::string_view literal;
    double value;
  };
  // Compared for exact equality, with no tolerance, so a result one unit off in the last place
  // fails. The table covers the largest double, values at both ends of the subnormal range, and
  // exponents too long for an integer type, which must give zero and not wrap into a large value.
  const Case cases[] = {
      {"3", 3.0},
      {"-0", -0.0},
      {"1.0855", 1.0855},
      {"0.1e1", 1.0},
      {"1E-2", 0.01},
      {"100000000000000000000", 1e20},
      {"-123123123123123123123123123123", -1.2312312312312312e+29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the smallest subnormal
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123.456e-789", 0.0},
      {"-1e-400", -0.0},
      {"123e-10000000", 0.0},
      {"0.00000000000000000000000000000000001e-99999999999999999999999", 0.0},
  };
  for (const Case& c : cases) {
    Stats s;
    // Several cases expect zero, which is also the field's default; starting from 99 proves that
    // the zero was stored.
    s.Data.Latency = 99;
    const std::string input = R"({"data":{"avg_latency_ms":)" + std::string(c.literal) + "}}";
    ASSERT_EQ(readError(input, s), "ok") << c.literal;
    EXPECT_EQ(s.Data.Latency, c.value) << c.literal;
    // -0.0 compares equal to 0.0, so the sign needs its own check: "-1e-400" must underflow to
    // negative zero.
    EXPECT_EQ(std::signbit(s.Data.Latency), std::signbit(c.value)) << c.literal;
  }
  for (std::string_view bad :
       {"1.8e308", "123123e100000", "-1e+9999", "0.4e0066999999999999999999"}) {
    Stats s;
    const std::string input = R"({"data":{"avg_latency_ms":)" + std::string(bad) + "}}";
    EXPECT_NE(readError(input, s), "ok") << bad;
    // Shows that a number too large leaves the field at its default, with no infinity or partial
    // value stored.
    EXPECT_EQ(s.Data.Latency, 0.0) << bad;
  }
}

TEST(ReaderTest, StringsAreDecodedAndMadeValidUtf8) {
  struct Case {
    std::string_view json;  // the string literal, quotes included
    std::string_view bytes;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("x\u0000y")", std::string_view("x\0y", 3)},
      {R"("\\u0000")", "\\u0000"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uFFFF\uFDD0")", "\xEF\xBF\xBF\xEF\xB7\x90"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\uDFAA")", "\xEF\xBF\xBD"},
      {R"("\ud800abc")",
       "\xEF\xBF\xBD"
       "abc"},
      {R"("\uD888\u1234")", "\xEF\xBF\xBD\xE1\x88\xB4"},
      {R"("\uD800\n")", "\xEF\xBF\xBD\n"},
      {R"("\uD800\uD800\n")", "\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {R"("\uDd1e\uD834")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\x7F\"", "\x7F"},
      {"\"\xE6\x97\xA5\xD1\x88\xFA\"", "\xE6\x97\xA5\xD1\x88\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF4\xBF\xBF\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE0\xFF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"a\xE6\x97\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF0\x9F\x98\x80\\n\"", "\xF0\x9F\x98\x80\n"},
  };
  for (const Case& c : cases) {
    Token t;
    // Old text in the field shows that a value replaces it and is not appended, and that an empty
    // string clears it.
    t.Token = "previous";
    const std::string input = "{\"token\":" + std::string(c.json) + "}";
    ASSERT_TRUE(readMessage(input, kTokenRecord, t)) << c.json;
    EXPECT_EQ(t.Token, c.bytes) << c.json;
  }
}

TEST(ReaderTest, EscapedMemberNamesAreDecodedBeforeMatching) {
  Token t;
  // The second name decodes to "token" plus a zero byte, six bytes in all, and must match nothing.
  // A comparison that stopped at the zero would accept it, and as the later member its "b" would
  // win.
  ASSERT_TRUE(readMessage(R"({"\u0074oken":"a","t\u006Fken\u0000":"b"})", kTokenRecord, t));
  EXPECT_EQ(t.Token, "a");
}

TEST(ReaderTest, StreamReadingIgnoresWhatFollowsTheValue) {
  Token t;
  ASSERT_TRUE(readStream("\r\n {\"token\":\"abc\"}<html>", kTokenRecord, t));
  EXPECT_EQ(t.Token, "abc");
  Token u;
  // Only the closing brace is missing, so the token itself has been seen whole, but it must still
  // not be stored.
  Status s = readStream("{\"token\":\"abc\"", kTokenRecord, u);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unexpected EOF");
  EXPECT_EQ(u.Token, "");
}

TEST(ReaderTest, ReadingReusesTheCapacityOfTextFields) {
  Token t;
  // 64 bytes is more than the 28 characters of the token, so the assignment needs no growth. An
  // unchanged data pointer then shows that the text was written into the existing buffer, not
  // built in a new string and moved in.
  t.Token.reserve(64);
  const char* storage = t.Token.data();
  ASSERT_TRUE(readMessage(R"({"token":"a plain token of some length"})", kTokenRecord, t));
  EXPECT_EQ(t.Token.data(), storage);
}

}  // namespace
}  // namespace mdp::json
