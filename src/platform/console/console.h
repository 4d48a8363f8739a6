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
  // The fatal line of a stopped run: "YYYY/MM/DD HH:MM:SS message\n" (local time; the
  // message in its console-safe form, so a line break in it, a final one included, shows
  // as "\n" and the line ends once) on standard error in one write. It does not end the
  // process: the caller does, at once (std::_Exit), so that nothing closes a connection.
  virtual void fatal(std::string_view message) = 0;
};

// The fatal line for a wall-clock reading, as fatal writes it: the time, then the message
// in its console-safe form (see text/console_safe.h), on one line.
std::string fatalLine(int64_t wallNs, std::string_view message);

// Standard output and standard error of the process.
class StdConsole final : public Console {
 public:
  explicit StdConsole(const Clock& clock) : clock_(clock) {}
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void fatal(std::string_view message) override;

 private:
  const Clock& clock_;
  std::atomic<bool> outClosed_{false};  // standard output's reader has gone
  std::atomic<bool> errClosed_{false};
};

// Keeps the lines in memory: for tests, and for a run whose lines are printed after it. The fatal
// line's message goes to fatalLines.
class CapturingConsole final : public Console {
 public:
  void out(std::string_view line) override { outLines.emplace_back(line); }
  void err(std::string_view line) override { errLines.emplace_back(line); }
  void fatal(std::string_view message) override { fatalLines.emplace_back(message); }

  std::vector<std::string> outLines;
  std::vector<std::string> errLines;
  std::vector<std::string> fatalLines;
};

}  // namespace mdp::console
