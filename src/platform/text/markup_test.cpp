/*
 * Runs each escaper over a table of input and expected output, starting from a fresh string for
 * each case and comparing the whole result byte for byte. The tables pin where the output formats
 * differ: which characters are rewritten, which control characters are replaced by U+FFFD and
 * which pass through. In the tables that hold malformed UTF-8, each bad byte gives one U+FFFD,
 * while valid multi-byte sequences are kept.
 */
#include "platform/text/markup.h"

#include <gtest/gtest.h>

namespace mdp::text {
namespace {

TEST(MarkupTest, EscapesForXmlAndPrometheus) {
  const struct {
    std::string_view in;
    std::string_view xml;
    // Quote, newline and backslash change here. Tab, CR and control bytes stay raw, where the XML
    // column turns them into references or U+FFFD.
    std::string_view prom;
  } cases[] = {
      {"EURUSD", "EURUSD", "EURUSD"},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;", "a<b>&\\\"c'"},
      {"x\ny\tz\r", "x&#10;y&#9;z&#13;", "x\\ny\tz\r"},
      {"back\\slash", "back\\slash", "back\\\\slash"},
      {std::string_view("\x01\x00", 2), "\xEF\xBF\xBD\xEF\xBF\xBD",
       std::string_view("\x01\x00", 2)},
      {"\xC3\xA9\xE2\x9C\x93", "\xC3\xA9\xE2\x9C\x93", "\xC3\xA9\xE2\x9C\x93"},  // é ✓
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // U+FFFE and U+FFFF are no XML 1.0 Char; their neighbours U+FFFD and U+10000 are,
      // and a DEL is too. The Prometheus format takes all of them.
      {"a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b"},
      {"\xEF\xBF\xBD\xF0\x90\x80\x80\x7F", "\xEF\xBF\xBD\xF0\x90\x80\x80\x7F",
       "\xEF\xBF\xBD\xF0\x90\x80\x80\x7F"},
  };
  for (const auto& c : cases) {
    std::string xml;
    appendXmlEscaped(xml, c.in);
    EXPECT_EQ(xml, c.xml) << c.in;
    std::string prom;
    appendPrometheusLabelValue(prom, c.in);
    EXPECT_EQ(prom, c.prom) << c.in;
  }
}

TEST(MarkupTest, MarkdownTextCannotOpenMarkupOrEndItsCell) {
  const struct {
    std::string_view in;
    // Special characters become decimal references: '|' is code 124, hence "&#124;". '&' is
    // escaped too, so input that already reads "&amp;" shows literally instead of being decoded.
    std::string_view want;
  } cases[] = {
      {"EUR/USD 1.5", "EUR/USD 1.5"},
      {"a|b", "a&#124;b"},
      {"<img src=x onerror=alert(1)>", "&#60;img src=x onerror=alert(1)&#62;"},
      {"`code` **b** _i_ [l](u) ~s~ #h !",
       "&#96;code&#96; &#42;&#42;b&#42;&#42; &#95;i&#95; "
       "&#91;l&#93;(u) &#126;s&#126; &#35;h &#33;"},
      {"x\\|y &amp;", "x&#92;&#124;y &#38;amp;"},
      {"line\nbreak\r", "line&#10;break&#13;"},
      {std::string_view("\t\x00\x7F", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xFF", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendMarkdownText(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(MarkupTest, JsonInAScriptElementCannotCloseItOrOpenAComment) {
  for (const auto& [json, want] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"a":"</script><script>x()</script>"})",
            R"({"a":"\u003c/script>\u003cscript>x()\u003c/script>"})"},
           {R"(["<!--","<",""])", R"(["\u003c!--","\u003c",""])"},
           {R"({"plain":1})", R"({"plain":1})"},
           {"", ""}}) {
    std::string out = "=";
    appendScriptSafeJson(out, json);
    EXPECT_EQ(std::string_view(out).substr(1), want) << json;  // appended after what was there
    EXPECT_EQ(out[0], '=');
  }
}

}  // namespace
}  // namespace mdp::text
