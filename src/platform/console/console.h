#pragma once
// The tool's two output streams. Every call writes one whole line ("\n" appended) with one
// write, unbuffered, so that at a fatal stop every line printed so far is already out.
// A stream whose reader has gone (EPIPE, with SIGPIPE ignored: interrupt.h) is not written
// again; the run goes on without it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"

namespace mdp::console {

class Console {
 public:
  virtual ~Console() = default;
  // One line on standard output.
  virtual void out(std::string_view line) = 0;
  // One line on standard error.
  virtual void err(std::string_view line) = 0;
  // Writes "YYYY/MM/DD HH:MM:SS message\n" (local time; the message in its console-safe
  // form, so a line break in it, a final one included, shows as "\n" and the line ends
  // once) to standard error in one write, then ends the process at once with status 1: no
  // destructors, no exit handlers, no flushing, no closing of connections.
  [[noreturn]] virtual void fatalStop(std::string_view message) = 0;
};

// The fatal line for a wall-clock reading, as fatalStop writes it: the time, then the
// message in its console-safe form (see text/console_safe.h), on one line.
std::string fatalLine(int64_t wallNs, std::string_view message);

// Writes fatalLine(wallNs, message) to standard error in one write and ends the process at
// once with `exitStatus`, as fatalStop does with 1.
[[noreturn]] void fatalExit(int64_t wallNs, std::string_view message, int exitStatus);

// Standard output and standard error of the process.
class StdConsole final : public Console {
 public:
  explicit StdConsole(const Clock& clock) : clock_(clock) {}
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  [[noreturn]] void fatalStop(std::string_view message) override;

 private:
  const Clock& clock_;
  std::atomic<bool> outClosed_{false};  // standard output's reader has gone
  std::atomic<bool> errClosed_{false};
};

// Keeps the lines in memory; for tests. fatalStop records its message and ends the
// process with status 1 like the real one (use death tests).
class CapturingConsole final : public Console {
 public:
  void out(std::string_view line) override { outLines.emplace_back(line); }
  void err(std::string_view line) override { errLines.emplace_back(line); }
  [[noreturn]] void fatalStop(std::string_view message) override;

  std::vector<std::string> outLines;
  std::vector<std::string> errLines;
};

}  // namespace mdp::console
