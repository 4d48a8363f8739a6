/*
 * Tests both writers by comparing their exact output, and the escaping once more by a round trip
 * through the reader. The table of cases drives appendQuoted() alone, while the streaming test
 * empties the output at several points to show that commas do not depend on it.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/binding.h"
#include "platform/json/reader.h"

namespace mdp::json {
namespace {

TEST(WriterTest, WritesMembersInByteOrderOfTheirNames) {
  EXPECT_EQ(writeStringObject({{"username", "trader"}, {"password", "secret"}}),
            R"({"password":"secret","username":"trader"})");
  // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62.
  EXPECT_EQ(writeStringObject({{"b", "1"}, {"B", "2"}, {"a", ""}}), R"({"B":"2","a":"","b":"1"})");
  EXPECT_EQ(writeStringObject({}), "{}");
}

TEST(WriterTest, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The case with a zero byte gives its length, as a view made from the bare literal would end
  // there. "a\xFF" and "b\xC3" are separate literals because the b would otherwise be read as a
  // hex digit. ED A0 80 encodes a surrogate, which is not valid UTF-8, so each of its bytes is
  // replaced.
  const Case cases[] = {
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", R"("x\u2028y\u2029z")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85\xE2\x80\xAA",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85\xE2\x80\xAA\""},
      {"a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
  }
}

TEST(WriterTest, ALoginBodyReadsBackToTheSameTexts) {
  struct Login {
    std::string Username;
    std::string Password;
  };
  static constexpr Field kFields[] = {field<&Login::Username>("username"),
                                      field<&Login::Password>("password")};
  static constexpr auto kRecord = record<Login>("Login", kFields);
  // Mixes characters that are escaped with a two-byte one that is written as it is.
  const std::string password = "p\"w\\<>&\x01\n\xE2\x80\xA8\xC3\xA9";
  const std::string body = writeStringObject({{"username", "u"}, {"password", password}});
  EXPECT_EQ(body, R"({"password":"p\"w\\\u003c\u003e\u0026\u0001\n\u2028)"
                  "\xC3\xA9"
                  R"(","username":"u"})");
  Login back;
  ASSERT_TRUE(readMessage(body, kRecord, back));
  EXPECT_EQ(back.Password, password);
  EXPECT_EQ(back.Username, "u");
}

TEST(StreamingWriterTest, NestsAndPlacesCommasWhateverIsHandedOnBetweenCalls) {
  std::string out;
  std::string whole;
  Writer w(out);
  // Plays the caller that passes on what is there and clears the string.
  const auto handOn = [&] {
    whole += out;
    out.clear();
  };
  w.beginObject();
  w.name("a");
  w.integer(-3);
  handOn();
  w.name("b");
  w.beginArray();
  w.number(0.1);
  handOn();
  // Infinity, which JSON cannot express, so null is expected.
  w.number(1.0 / 0.0);
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.null();
  w.boolean(true);
  w.endArray();
  handOn();
  w.string("x\"<");
  w.endArray();
  w.name("c");
  w.boolean(false);
  w.endObject();
  // Collects what was written since the last hand-on.
  whole += out;
  EXPECT_EQ(whole, R"({"a":-3,"b":[0.1,null,{},[null,true],"x\"\u003c"],"c":false})");
}

}  // namespace
}  // namespace mdp::json
