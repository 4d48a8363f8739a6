#pragma once
// The JSON writers: the one object the tool sends, an object whose members are all strings
// (the login request), and a streaming writer for documents of any size (the reports). Pure;
// writing cannot fail.

#include <cstdint>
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

// Writes one document piece by piece into a string that the caller may hand on and clear
// between any two calls: the writer keeps its place (which commas are due) itself, so a
// document of any size is never held whole. No whitespace; strings escaped as above;
// numbers in their shortest round-trip form, null when not finite. The caller keeps the
// calls well nested (a name before each member value, an end for each begin).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the innermost object.
  void name(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  void number(double value);
  void boolean(bool value);
  void null();

  // A member of the innermost object, name and value in one call.
  void stringMember(std::string_view name, std::string_view text);
  void integerMember(std::string_view name, int64_t value);
  void numberMember(std::string_view name, double value);
  void booleanMember(std::string_view name, bool value);

  std::string& out() { return out_; }

 private:
  void beforeValue();

  std::string& out_;
  // One entry per open object or array: whether its next element needs a comma first.
  std::vector<bool> commaDue_;
  bool afterName_ = false;
};

}  // namespace mdp::json
