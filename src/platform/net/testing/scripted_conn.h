#pragma once
// A connection that plays a script, for the unit tests of the layers above net/ (test-only:
// no library of the tool links this). Reads hand out scripted chunks and never wait; writes
// are recorded.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcp.h"

namespace mdp::net::testing {

// Each read takes from the first chunk (as much as fits) and drops the chunk once it is
// used up; when the script is used up, reads fail with `endError`.
class ScriptedConn final : public Conn {
 public:
  ScriptedConn() = default;
  explicit ScriptedConn(std::deque<std::string> script) : chunks(std::move(script)) {}

  std::deque<std::string> chunks;
  Error endError{"read fake: i/o timeout", ErrorKind::kTimeout};
  std::optional<Error> writeError;  // every write fails with it when set
  std::vector<std::string> writes;
  int reads = 0;
  int writeCalls = 0;
  Duration writeDelay{0};  // each write takes this long: a peer that reads slowly

  Result<size_t> read(std::span<char> into, Deadline) override {
    ++reads;
    if (chunks.empty())
      return endError;
    std::string& c = chunks.front();
    const size_t n = std::min(c.size(), into.size());
    std::memcpy(into.data(), c.data(), n);
    c.erase(0, n);
    if (c.empty())
      chunks.pop_front();
    return n;
  }
  Status writeAll(std::string_view bytes, Deadline) override {
    ++writeCalls;
    std::this_thread::sleep_for(writeDelay);
    if (writeError)
      return *writeError;
    writes.emplace_back(bytes);
    return Status::success();
  }
  void close() override {}
  const std::string& description() const override { return description_; }

 private:
  std::string description_ = "fake";
};

}  // namespace mdp::net::testing
