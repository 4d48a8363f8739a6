#include "platform/console/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/text/console_safe.h"
#include "platform/text/format.h"

namespace mdp::console {
namespace {

// One write(2) for the whole line, resumed only if the kernel takes part of it. Returns
// false when the stream is closed for good (EPIPE: nobody reads it any more).
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno != EPIPE;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the line unless the stream was found closed before; notes it when it is now.
void writeLine(int fd, std::atomic<bool>& closed, std::string_view line) {
  if (closed.load(std::memory_order_relaxed))
    return;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  if (!writeAll(fd, buf))
    closed.store(true, std::memory_order_relaxed);
}

}  // namespace

std::string fatalLine(int64_t wallNs, std::string_view message) {
  std::string line = text::formatLocalDateTime(wallNs);
  line += ' ';
  // One line whatever the message carries: a peer's text in it cannot end the line early
  // or send the terminal a control sequence.
  text::appendConsoleSafe(line, message);
  line += '\n';
  return line;
}

void StdConsole::out(std::string_view line) {
  writeLine(STDOUT_FILENO, outClosed_, line);
}

void StdConsole::err(std::string_view line) {
  writeLine(STDERR_FILENO, errClosed_, line);
}

void StdConsole::fatal(std::string_view message) {
  writeAll(STDERR_FILENO, fatalLine(clock_.wallNowNs(), message));
}

}  // namespace mdp::console
