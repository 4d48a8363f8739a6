#pragma once
// The JSON writer for the one object the tool sends: an object whose members are all
// strings (the login request). Pure; writing cannot fail.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mdp::json {

// A member name and its string value.
using StringMember = std::pair<std::string_view, std::string_view>;

// Writes {"name":"value",...} with the members in byte order of their names (members with
// equal names keep their given order), no whitespace and no final newline. Names and values
// are escaped alike: '"' and '\\' get a backslash; \b \t \n \f \r for those controls; every
// other byte below 0x20 as \u00XX (lowercase hex); '<', '>', '&' as \u003c, \u003e, \u0026;
// U+2028 and U+2029 as \u2028 and \u2029; each byte that is not part of valid UTF-8 as
// \ufffd. Everything else, DEL and other non-ASCII characters included, is written as it is.
std::string writeStringObject(std::vector<StringMember> members);

// Appends one string in double quotes, escaped as above.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace mdp::json
