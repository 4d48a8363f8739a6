#include "platform/text/markup.h"

#include <gtest/gtest.h>

namespace mdp::text {
namespace {

TEST(MarkupTest, EscapesForXmlAndPrometheus) {
  const struct {
    std::string_view in;
    std::string_view xml;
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

}  // namespace
}  // namespace mdp::text
