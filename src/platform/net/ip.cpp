/*
 * Turns the text of an address into 16 bytes and answers questions about those bytes. A colon
 * anywhere in the text picks the IPv6 reader, otherwise the text must be dotted IPv4, which is
 * stored behind ten zero bytes and ff ff. The IPv6 reader hands an embedded IPv4 tail to the same
 * IPv4 reader, and the two predicates rely on that stored form.
 */
#include "platform/net/ip.h"

#include "platform/text/ascii.h"

namespace mdp::net {
namespace {

using Bytes = std::array<uint8_t, 16>;

bool parseIpv4(std::string_view text, uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.')
        return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      // Stops at the fourth digit or above 255, so "256" fails on its third digit and value cannot
      // overflow.
      if (++digits > 3 || value > 255)
        return false;
    }
    // The part is still at the front of text here, so "0" passes and "01" does not.
    if (digits == 0 || (digits > 1 && text.front() == '0'))
      return false;
    out[part] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

std::optional<Bytes> parseIpv6(std::string_view text) {
  Bytes ip{};
  int ellipsis = -1;  // byte index of "::"
  size_t i = 0;       // bytes filled
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty())
      return ip;
  }
  while (i < 16) {
    // A group of up to four hex digits, or an embedded IPv4 address at the end.
    size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && text::hexDigitValue(text[n]) >= 0) {
      value = value * 16 + static_cast<unsigned>(text::hexDigitValue(text[n]));
      if (++n > 4)
        return std::nullopt;
    }
    if (n == 0)
      return std::nullopt;
    if (n < text.size() && text[n] == '.') {
      // Four bytes must fit, and without "::" exactly six groups (12 bytes) must come first.
      if (i > 12 || (ellipsis < 0 && i != 12))
        return std::nullopt;
      uint8_t v4[4];
      if (!parseIpv4(text, v4))
        return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i++] = v4[k];
      text = {};
      break;
    }
    ip[i++] = static_cast<uint8_t>(value >> 8);
    ip[i++] = static_cast<uint8_t>(value);
    text.remove_prefix(n);
    if (text.empty())
      break;
    // A lone trailing colon, as in "1:", ends here, so the front() below never sees an empty text.
    if (text.front() != ':' || text.size() == 1)
      return std::nullopt;
    text.remove_prefix(1);
    if (text.front() == ':') {
      if (ellipsis >= 0)
        return std::nullopt;
      ellipsis = static_cast<int>(i);
      text.remove_prefix(1);
      if (text.empty())
        break;
    }
  }
  if (!text.empty())
    return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0)
      return std::nullopt;
    const size_t shift = 16 - i;
    // Moves the groups after "::" to the end, last byte first because the ranges may overlap. For
    // "1::2", i is 4, ellipsis 2 and shift 12: bytes 3 and 2 go to 15 and 14, then 2 to 13 become
    // zero.
    for (size_t k = i; k-- > static_cast<size_t>(ellipsis);) ip[k + shift] = ip[k];
    for (size_t k = static_cast<size_t>(ellipsis); k < static_cast<size_t>(ellipsis) + shift; ++k)
      ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

}  // namespace

bool IpAddress::isV4() const {
  for (size_t k = 0; k < 10; ++k) {
    if (bytes[k] != 0)
      return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IpAddress::isLoopback() const {
  if (isV4())
    return bytes[12] == 127;
  for (size_t k = 0; k < 15; ++k) {
    if (bytes[k] != 0)
      return false;
  }
  return bytes[15] == 1;
}

std::optional<IpAddress> parseIpLiteral(std::string_view text) {
  IpAddress ip;
  if (text.find(':') != std::string_view::npos) {
    auto v6 = parseIpv6(text);
    if (!v6)
      return std::nullopt;
    ip.bytes = *v6;
    return ip;
  }
  uint8_t v4[4];
  if (!parseIpv4(text, v4))
    return std::nullopt;
  ip.bytes[10] = ip.bytes[11] = 0xff;
  for (size_t k = 0; k < 4; ++k) ip.bytes[12 + k] = v4[k];
  return ip;
}

}  // namespace mdp::net
