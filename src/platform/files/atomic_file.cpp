#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/errno_text.h"
#include "platform/base/interrupt.h"

namespace mdp::files {
namespace {

// The folder part of `path`: "." for a bare name, "/" for a file in the root.
std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  if (slash == 0)
    return "/";
  return std::string(path.substr(0, slash));
}

// The last part of `path`, after its last "/".
std::string_view nameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

Error errnoError(const std::string& what, int err) {
  return Error(what + ": " + errnoText(err));
}

// `path` with every symbolic link and ".." resolved; empty when it cannot be.
std::string resolved(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : std::string();
}

// Success when `st` (of the file `shown` leads to) is a regular file; else why not.
Status regularFile(const struct stat& st, std::string_view shown) {
  if (S_ISREG(st.st_mode))
    return Status::success();
  if (S_ISDIR(st.st_mode))
    return Error(quoted(shown) + " is a folder");
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "of an unknown kind";
  return Error(quoted(shown) + " is " + kind + ", not a regular file");
}

// The file that writing `path` replaces: `path` itself when nothing is there yet (or it
// cannot be looked at: the folder's checks and the temporary file then say why), the file
// at the end of its links when it is a symbolic link. An Error when that file exists and
// is not a regular file, or the link leads nowhere.
Result<std::string> targetOf(std::string_view path) {
  std::string target(path);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0)
    return target;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(target.c_str(), &st) != 0)
      return Error(quoted(path) + " is a symbolic link to a missing file");
    target = resolved(target);
    if (target.empty())
      return errnoError(quoted(path), errno);
  }
  if (Status regular = regularFile(st, path); !regular)
    return regular.error();
  return target;
}

// Makes a new empty temporary file beside `target`, with the mode 0666 less the umask as
// the system applies it; returns its descriptor and name.
Result<std::pair<int, std::string>> makeTemporary(std::string_view target) {
  const std::string folder = folderOf(target);
  constexpr std::string_view kDigits =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::string name = folder + "/.mdp-e2e-";
    for (uint64_t bits = seed >> 16, i = 0; i < 6; ++i, bits /= kDigits.size())
      name += kDigits[bits % kDigits.size()];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      return std::make_pair(fd, std::move(name));
    err = errno;
  }
  return errnoError("folder " + quoted(folder), err);
}

}  // namespace

Status checkWritable(std::string_view path) {
  const std::string folder = folderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return Error("folder " + quoted(folder) + " does not exist");
    return errnoError("folder " + quoted(folder), errno);
  }
  if (!S_ISDIR(st.st_mode))
    return Error(quoted(folder) + " is not a folder");
  auto target = targetOf(path);
  if (!target)
    return target.error();
  auto tmp = makeTemporary(*target);
  if (!tmp)
    return tmp.error();
  ::close(tmp->first);
  ::unlink(tmp->second.c_str());
  return Status::success();
}

bool sameFile(std::string_view a, std::string_view b) {
  const std::string pa(a);
  const std::string pb(b);
  struct stat sa {};
  struct stat sb {};
  const bool hasA = ::stat(pa.c_str(), &sa) == 0;
  const bool hasB = ::stat(pb.c_str(), &sb) == 0;
  if (hasA && hasB)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA || hasB)
    return false;
  const auto missingKey = [](std::string_view path) {
    std::string key = resolved(folderOf(path));
    if (key.empty())
      return std::string(path);
    if (key.back() != '/')
      key += '/';
    key.append(nameOf(path));
    return key;
  };
  return missingKey(a) == missingKey(b);
}

Result<AtomicFile> AtomicFile::create(std::string_view path) {
  auto target = targetOf(path);
  if (!target)
    return Error("writing " + quoted(path) + ": " + target.error().text());
  auto tmp = makeTemporary(*target);
  if (!tmp)
    return Error("writing " + quoted(path) + ": " + tmp.error().text());
  // The mode the system gave the new file is the one a new target gets; until the commit
  // only the owner may read what is being written.
  AtomicFile file(std::string(path), std::move(*target), std::move(tmp->second), tmp->first, 0);
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0 || ::fchmod(file.fd_, 0600) != 0)
    return file.failure(errno);
  file.newMode_ = st.st_mode & 07777;
  interrupt::removeOnAbort(file.temporary_);  // a second stop signal leaves no partial file
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      newMode_(other.newMode_),
      error_(other.error_) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
    interrupt::keepOnAbort();
  }
}

Error AtomicFile::failure(int err) const {
  return errnoError("writing " + quoted(path_), err);
}

void AtomicFile::append(std::string_view bytes) {
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR)
        error_ = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

Status AtomicFile::commit() {
  // The target as it is now: a file that appeared meanwhile keeps its mode too, and one
  // that is no longer a regular file is not replaced.
  std::optional<Error> refused;
  mode_t mode = newMode_;
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0) {
    if (Status regular = regularFile(st, path_); !regular)
      refused = Error("writing " + quoted(path_) + ": " + regular.error().text());
    mode = st.st_mode & 07777;
  }
  if (!refused && error_ == 0 && ::fchmod(fd_, mode) != 0)
    error_ = errno;
  if (!refused && error_ == 0 && ::fsync(fd_) != 0)
    error_ = errno;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && error_ == 0)
    error_ = errno;
  if (!refused && error_ == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0)
    error_ = errno;
  interrupt::keepOnAbort();
  if (refused || error_ != 0) {
    ::unlink(temporary_.c_str());
    return refused ? *refused : failure(error_);
  }
  return Status::success();
}

Status appendToFile(std::string_view path, std::string_view bytes) {
  const auto failed = [&](const Error& e) {
    return Error("appending to " + quoted(path) + ": " + e.text());
  };
  auto target = targetOf(path);
  if (!target)
    return failed(target.error());
  // Not blocking: a FIFO put there since the look above must not hold the run.
  const int fd = ::open(target->c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0)
    return failed(Error(errnoText(errno)));
  struct stat st {};
  Status s = Status::success();
  if (::fstat(fd, &st) != 0)
    s = Error(errnoText(errno));
  else
    s = regularFile(st, path);
  while (s && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      s = Error(errnoText(n < 0 ? errno : EIO));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && s)
    s = Error(errnoText(errno));
  if (!s)
    return failed(s.error());
  return s;
}

Status writeAtomically(std::string_view path, std::string_view bytes) {
  auto file = AtomicFile::create(path);
  if (!file)
    return file.error();
  file->append(bytes);
  return file->commit();
}

}  // namespace mdp::files
