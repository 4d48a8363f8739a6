#pragma once
// Escapers for the text formats that reports are written in: XML character data and
// attribute values, label values of the Prometheus text exposition format, and Markdown
// text. Pure
// functions over bytes; they know nothing of what the text means.

#include <string>
#include <string_view>

namespace mdp::text {

// Appends `text` fit for XML 1.0 character data and for an attribute value in double or
// single quotes: & < > " ' as entities; tab, line feed and carriage return as character
// references (so attribute values keep them); every other character that XML 1.0 cannot
// hold at all (bytes below 0x20, U+FFFE, U+FFFF) and each byte that is not part of valid
// UTF-8 as U+FFFD.
void appendXmlEscaped(std::string& out, std::string_view text);

// Appends `text` as the inside of a Prometheus label value: backslash, double quote and
// line feed as \\, \" and \n, as the format requires; each byte that is not part of valid
// UTF-8 as U+FFFD (the format is UTF-8 and has no byte escape); everything else as it is.
void appendPrometheusLabelValue(std::string& out, std::string_view text);

// Appends `text` as plain text of one Markdown (CommonMark / GitHub) line or table cell:
// the characters Markdown or inline HTML could read as markup (& < > | ` \ * _ [ ] ~ # !)
// as numeric character references, line feed and carriage return as references too (so a
// cell never ends early), other control bytes and bytes that are not valid UTF-8 as U+FFFD.
void appendMarkdownText(std::string& out, std::string_view text);

// Appends JSON text fit to be the content of an HTML script element: each < as \u003c,
// which a JSON reader reads back as the same character, so that neither "</script" nor
// "<!--" can occur in it. Requires: `json` is JSON text, where a < stands only inside a
// string.
void appendScriptSafeJson(std::string& out, std::string_view json);

}  // namespace mdp::text
