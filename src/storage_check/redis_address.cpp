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

}  // namespace mdp::storage
