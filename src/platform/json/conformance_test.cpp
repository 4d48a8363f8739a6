// The reader against the JSON parsing conformance files in tests/data/json-conformance (y_
// must be accepted, n_ rejected, i_ as that folder's README decides for this reader).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json/binding.h"
#include "platform/json/reader.h"

namespace mdp::json {
namespace {

namespace fs = std::filesystem;

// Gives nullopt both when the variable is unset and when the folder is not there; SetUp turns
// either into a failure.
std::optional<fs::path> conformanceDir() {
  const char* source = std::getenv("MDP_SOURCE_DIR");
  if (source == nullptr)
    return std::nullopt;
  fs::path dir = fs::path(source) / "tests" / "data" / "json-conformance";
  if (!fs::is_directory(dir))
    return std::nullopt;
  return dir;
}

std::string slurp(const fs::path& file) {
  // Binary mode keeps every byte as stored, which matters for inputs that are UTF-16 or broken
  // UTF-8. A file that cannot be opened reads as an empty string, so callers that cut the content
  // up check it first.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// name -> content of every file whose name starts with `prefix`.
std::map<std::string, std::string> filesWith(const fs::path& dir, std::string_view prefix) {
  // Keyed by file name, so the cases run in sorted order whatever order the directory yields.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json"))
      files[name] = slurp(entry.path());
  }
  return files;
}

// Folds success and failure into one string, so that a test can compare either with a single
// expectation. With kMessage the whole input must be one value; with kStream reading ends after
// the first value.
std::string outcome(std::string_view input, ReadMode mode) {
  auto r = checkSyntax(input, mode);
  return r ? "ok" : r.error().text();
}

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = conformanceDir();
    // Missing data is a failure, not a skip: a suite that passes without its cases proves
    // nothing.
    if (!dir_)
      FAIL() << "tests/data/json-conformance not found (MDP_SOURCE_DIR must name the source tree)";
  }
  // Set before any test body runs: a fatal failure in SetUp makes the framework skip the body,
  // which is why the tests dereference this without a check.
  std::optional<fs::path> dir_;
};

TEST_F(ConformanceTest, AcceptsEveryValidFile) {
  const auto files = filesWith(*dir_, "y_");
  // The exact count guards the loop below, which would pass without checking anything if no file
  // matched the prefix. It has to change together with the data folder.
  EXPECT_EQ(files.size(), 95u);
  for (const auto& [name, content] : files) {
    EXPECT_EQ(outcome(content, ReadMode::kMessage), "ok") << name;
    EXPECT_EQ(outcome(content, ReadMode::kStream), "ok") << name;
  }
}

TEST_F(ConformanceTest, RejectsEveryInvalidFileAsAMessage) {
  // Inputs that break off before their value is complete. Every byte present is acceptable so far,
  // so the reader reports the end of input and not an offending character.
  const std::set<std::string> endsInside = {
      "n_array_incomplete.json",
      "n_array_newlines_unclosed.json",
      "n_array_unclosed.json",
      "n_array_unclosed_trailing_comma.json",
      "n_array_unclosed_with_new_lines.json",
      "n_array_unclosed_with_object_inside.json",
      "n_object_missing_value.json",
      "n_object_no-colon.json",
      "n_object_unterminated-value.json",
      "n_string_1_surrogate_then_escape.json",
      "n_string_escaped_backslash_bad.json",
      "n_string_incomplete_escape.json",
      "n_string_single_doublequote.json",
      "n_string_start_escape_unclosed.json",
      "n_structure_array_with_unclosed_string.json",
      "n_structure_comma_instead_of_closing_brace.json",
      "n_structure_lone-open-bracket.json",
      "n_structure_object_unclosed_no_value.json",
      "n_structure_open_array_open_object.json",
      "n_structure_open_array_open_string.json",
      "n_structure_open_array_string.json",
      "n_structure_open_object.json",
      "n_structure_open_object_open_string.json",
      "n_structure_unclosed_array.json",
      "n_structure_unclosed_array_partial_null.json",
      "n_structure_unclosed_array_unfinished_false.json",
      "n_structure_unclosed_array_unfinished_true.json",
      "n_structure_unclosed_object.json",
  };
  // Nothing but blanks, or no bytes at all. A message read gives these the same error as a value
  // cut short; a stream read tells the two apart and answers "EOF" here.
  const std::set<std::string> empty = {"n_structure_no_data.json", "n_single_space.json"};
  // These are unclosed too, but the nesting limit is reached before the input ends, so the depth
  // error comes first and they must stay out of endsInside.
  const std::set<std::string> tooDeep = {"n_structure_100000_opening_arrays.json",
                                         "n_structure_open_array_object.json"};
  const auto files = filesWith(*dir_, "n_");
  EXPECT_EQ(files.size(), 188u);
  for (const auto& [name, content] : files) {
    const std::string error = outcome(content, ReadMode::kMessage);
    if (endsInside.contains(name) || empty.contains(name)) {
      EXPECT_EQ(error, "unexpected end of JSON input") << name;
    } else if (tooDeep.contains(name)) {
      EXPECT_TRUE(error.ends_with(" exceeded max depth")) << name << ": " << error;
    } else {
      // Every file in none of the three sets must fail on a particular character. A new file whose
      // input merely ends too early therefore fails here until it is listed above.
      EXPECT_TRUE(error.starts_with("invalid character '")) << name << ": " << error;
    }
  }
}

TEST_F(ConformanceTest, StreamReadingStopsAfterTheFirstValue) {
  // One complete value followed by extra bytes: a stream read takes the value.
  const std::set<std::string> valueThenExtra = {
      "n_array_comma_after_close.json",
      "n_array_extra_close.json",
      "n_multidigit_number_then_00.json",
      "n_object_trailing_comment.json",
      "n_object_trailing_comment_open.json",
      "n_object_trailing_comment_slash_open.json",
      "n_object_trailing_comment_slash_open_incomplete.json",
      "n_object_with_trailing_garbage.json",
      "n_string_with_trailing_garbage.json",
      "n_structure_array_trailing_garbage.json",
      "n_structure_array_with_extra_array_close.json",
      "n_structure_close_unopened_array.json",
      "n_structure_double_array.json",
      "n_structure_number_with_trailing_garbage.json",
      "n_structure_object_followed_by_closing_object.json",
      "n_structure_object_with_trailing_garbage.json",
      "n_structure_trailing_#.json",
  };
  const auto files = filesWith(*dir_, "n_");
  for (const auto& [name, content] : files) {
    const std::string stream = outcome(content, ReadMode::kStream);
    // As messages these same files are refused with "invalid character", because there the bytes
    // after the value count.
    if (valueThenExtra.contains(name)) {
      EXPECT_EQ(stream, "ok") << name;
    } else if (name == "n_structure_no_data.json" || name == "n_single_space.json") {
      EXPECT_EQ(stream, "EOF") << name;
    } else {
      EXPECT_NE(stream, "ok") << name;
      // "EOF" is kept for input that holds no value. A value cut short must give another error, or
      // a caller reading values until "EOF" would take a truncated stream for a finished one.
      EXPECT_NE(stream, "EOF") << name;
    }
  }
}

TEST_F(ConformanceTest, ImplementationDefinedFilesFollowOurRules) {
  // The reader neither detects UTF-16 nor skips a byte order mark, so these fail on a character
  // that JSON does not allow there. The other 31 of the 35 files are accepted.
  const std::set<std::string> rejected = {
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "i_structure_UTF-8_BOM_empty_object.json",
  };
  const auto files = filesWith(*dir_, "i_");
  EXPECT_EQ(files.size(), 35u);
  for (const auto& [name, content] : files) {
    const std::string error = outcome(content, ReadMode::kMessage);
    if (rejected.contains(name)) {
      EXPECT_TRUE(error.starts_with("invalid character '")) << name << ": " << error;
    } else {
      // This covers syntax alone, with no field to fill: a number too large for a double still
      // passes here. What such numbers and strings decode to is checked by the two tests below.
      EXPECT_EQ(error, "ok") << name;
    }
  }
}

// Both fields start at -1, a value no case expects, so a field that a failed read has touched
// shows up.
struct NumberFields {
  double Float = -1;
  int64_t Int = -1;
};
// The record keeps a span over this array and not a copy, so the array must be a constant that
// outlives it.
constexpr Field kNumberFields[] = {field<&NumberFields::Float>("f"),
                                   field<&NumberFields::Int>("i")};
constexpr auto kNumberRecord = record<NumberFields>("NumberFields", kNumberFields);

TEST_F(ConformanceTest, ImplementationDefinedNumbersDecodeByTheFieldRules) {
  // nullopt: a mismatch for the float field. No file fits an int64 field.
  const std::map<std::string, std::optional<double>> floats = {
      {"i_number_double_huge_neg_exp.json", 0.0},
      {"i_number_huge_exp.json", std::nullopt},
      {"i_number_neg_int_huge_exp.json", std::nullopt},
      {"i_number_pos_double_huge_exp.json", std::nullopt},
      {"i_number_real_neg_overflow.json", std::nullopt},
      {"i_number_real_pos_overflow.json", std::nullopt},
      {"i_number_real_underflow.json", 0.0},
      {"i_number_too_big_neg_int.json", -1.2312312312312312e+29},
      {"i_number_too_big_pos_int.json", 1e+20},
      {"i_number_very_big_negative_int.json", -2.374623746732769e+47},
  };
  for (const auto& [name, expected] : floats) {
    std::string literal = slurp(*dir_ / name);
    while (!literal.empty() && literal.back() != ']') literal.pop_back();
    // Stops on a file that was unreadable or has no closing bracket, where the text is now empty
    // and the substr below would throw.
    ASSERT_GE(literal.size(), 2u) << name;
    literal = literal.substr(1, literal.size() - 2);  // the number inside [ ]

    NumberFields asFloat;
    Status f = readMessage("{\"f\":" + literal + "}", kNumberRecord, asFloat);
    if (expected) {
      ASSERT_TRUE(f) << name << ": " << f.error().text();
      // Compared exactly, not within a tolerance: the reader must arrive at the same double as the
      // compiler does for the literal in the table. A zero of either sign passes.
      EXPECT_EQ(asFloat.Float, *expected) << name;
    } else {
      EXPECT_FALSE(f) << name;
      EXPECT_EQ(asFloat.Float, -1) << name;
    }
    NumberFields asInt;
    // The literals that underflow to 0 as a double are refused here as well: an integer field does
    // not round.
    EXPECT_FALSE(readMessage("{\"i\":" + literal + "}", kNumberRecord, asInt)) << name;
    EXPECT_EQ(asInt.Int, -1) << name;
  }
}

struct Text {
  std::string Value;
};
constexpr Field kTextFields[] = {field<&Text::Value>("t")};
constexpr auto kTextRecord = record<Text>("Text", kTextFields);

TEST_F(ConformanceTest, ImplementationDefinedStringsDecodeToValidUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::map<std::string, std::string> strings = {
      {"i_string_1st_surrogate_but_2nd_missing.json", r},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", r + "\xE1\x88\xB4"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", r + "\n"},
      {"i_string_incomplete_surrogate_pair.json", r + "a"},
      {"i_string_incomplete_surrogates_escape_valid.json", r + r + "\n"},
      {"i_string_invalid_lonely_surrogate.json", r},
      {"i_string_invalid_surrogate.json", r + "abc"},
      {"i_string_inverted_surrogates_U+1D11E.json", r + r},
      {"i_string_lone_second_surrogate.json", r},
      {"i_string_UTF-8_invalid_sequence.json", "\xE6\x97\xA5\xD1\x88" + r},
      {"i_string_UTF8_surrogate_U+D800.json", r + r + r},
      {"i_string_invalid_utf-8.json", r},
      {"i_string_iso_latin_1.json", r},
      {"i_string_lone_utf8_continuation_byte.json", r},
      {"i_string_not_in_unicode_range.json", r + r + r + r},
      {"i_string_overlong_sequence_2_bytes.json", r + r},
      {"i_string_overlong_sequence_6_bytes.json", r + r + r + r + r + r},
      {"i_string_overlong_sequence_6_bytes_null.json", r + r + r + r + r + r},
      {"i_string_truncated-utf-8.json", r + r},
  };
  for (const auto& [name, expected] : strings) {
    std::string literal = slurp(*dir_ / name);
    // The first and last quote enclose the file's single string. Cutting there drops the array
    // brackets but keeps both quotes and the raw bytes between them, so the literal can be placed
    // unchanged as the value of "t".
    const size_t open = literal.find('"');
    const size_t close = literal.rfind('"');
    ASSERT_TRUE(open != std::string::npos && close > open) << name;
    Text t;
    ASSERT_TRUE(
        readMessage("{\"t\":" + literal.substr(open, close - open + 1) + "}", kTextRecord, t))
        << name;
    EXPECT_EQ(t.Value, expected) << name;
  }

  // The one object among them: its key decodes to U+FFFD, which matches no field.
  Text t;
  // This file is already an object, so it is read whole. The read succeeds although the key is
  // unknown, and Value keeps its initial empty text.
  ASSERT_TRUE(readMessage(slurp(*dir_ / "i_object_key_lone_2nd_surrogate.json"), kTextRecord, t));
  EXPECT_EQ(t.Value, "");
}

}  // namespace
}  // namespace mdp::json
