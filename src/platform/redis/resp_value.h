#pragma once
// One Redis reply as a plain value: the RESP2 and RESP3 reply kinds, with aggregates
// holding their elements. It knows nothing of sockets or commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdp::redis {

enum class RespType {
  kSimpleString,    // +OK
  kError,           // -ERR text, and the RESP3 blob error !<len>
  kInteger,         // :42
  kBulkString,      // $<len>
  kNull,            // _ , and the RESP2 null bulk string and null array ($-1, *-1)
  kBoolean,         // #t / #f
  kDouble,          // ,3.14  ,inf  ,-inf  ,nan
  kBigNumber,       // (12345678901234567890
  kVerbatimString,  // =<len> "txt:..." (Text holds what follows the format and colon)
  kArray,           // *<count>
  kMap,             // %<count> pairs, held as 2*count elements: key, value, key, value...
  kSet,             // ~<count>
  kPush,            // ><count>, an out-of-band message the server sends unasked
};

struct RespValue {
  RespType Type = RespType::kNull;
  std::string Text;  // string kinds, the error text (without "-"), the big number digits
  int64_t Integer = 0;
  bool Boolean = false;
  double Double = 0;
  std::vector<RespValue> Elements;  // aggregates

  static RespValue simple(std::string_view s) { return make(RespType::kSimpleString, s); }
  static RespValue error(std::string_view s) { return make(RespType::kError, s); }
  static RespValue bulk(std::string_view s) { return make(RespType::kBulkString, s); }
  static RespValue null() { return RespValue{}; }
  static RespValue integer(int64_t v) {
    RespValue r;
    r.Type = RespType::kInteger;
    r.Integer = v;
    return r;
  }
  static RespValue aggregate(RespType type, std::vector<RespValue> elements) {
    RespValue r;
    r.Type = type;
    r.Elements = std::move(elements);
    return r;
  }

  bool isAggregate() const {
    return Type == RespType::kArray || Type == RespType::kMap || Type == RespType::kSet ||
           Type == RespType::kPush;
  }

  friend bool operator==(const RespValue&, const RespValue&) = default;

 private:
  static RespValue make(RespType type, std::string_view s) {
    RespValue r;
    r.Type = type;
    r.Text = std::string(s);
    return r;
  }
};

}  // namespace mdp::redis
