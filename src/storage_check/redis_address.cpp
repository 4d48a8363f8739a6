/*
 * Turns an address into its displayable form, tests whether it parses, and guesses from a failed
 * connection whether plain and TLS were mixed up; the guess works on the error's kind and text
 * alone.
 */
#include "storage_check/redis_address.h"

#include "platform/redis/server_url.h"

namespace mdp::storage {

std::string shownRedisAddress(std::string_view address) {
  return redis::shownServerText(address);
}

Status checkRedisAddress(std::string_view address) {
  auto server = redis::parseServerUrl(address);
  if (!server)
    return server.error();
  return Status::success();
}

bool looksLikeSchemeMismatch(std::string_view address, const Error& error) {
  const std::string& text = error.text();
  const auto holds = [&text](std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  if (address.starts_with("rediss://")) {
    return error.kind() == ErrorKind::kTimeout || error.kind() == ErrorKind::kEof ||
           holds("wrong version number") || holds("packet length too long") ||
           holds("unknown protocol") || holds("record layer failure");
  }
  if (error.kind() == ErrorKind::kNetwork && holds("connection reset"))
    return true;
  // A TLS record opens with its content type: 20 to 23 (change cipher spec, alert,
  // handshake, application data).
  constexpr std::string_view kBadType = "invalid reply type byte: ";
  const size_t at = text.find(kBadType);
  // The prefix may end the text, leaving no byte to read.
  if (at == std::string::npos || at + kBadType.size() >= text.size())
    return false;
  // For example 0x15 is 21, a TLS alert, while the letter H is 72 and no match.
  const auto type = static_cast<unsigned char>(text[at + kBadType.size()]);
  return type >= 20 && type <= 23;
}

}  // namespace mdp::storage
