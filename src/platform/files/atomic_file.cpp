#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

Error errnoError(const std::string& what, int err) {
  return Error(what + ": " + errnoText(err));
}

// Makes a new empty temporary file beside `path`; returns its descriptor and name.
Result<std::pair<int, std::string>> makeTemporary(std::string_view path) {
  std::string name = folderOf(path) + "/.mdp-e2e-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0)
    return errnoError("folder " + quoted(folderOf(path)), errno);
  return std::make_pair(fd, std::move(name));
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
  if (::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Error(quoted(path) + " is a folder");
  auto tmp = makeTemporary(path);
  if (!tmp)
    return tmp.error();
  ::close(tmp->first);
  ::unlink(tmp->second.c_str());
  return Status::success();
}

Result<AtomicFile> AtomicFile::create(std::string_view path) {
  auto tmp = makeTemporary(path);
  if (!tmp)
    return Error("writing " + quoted(path) + ": " + tmp.error().text());
  interrupt::removeOnAbort(tmp->second);  // a second stop signal leaves no partial file
  return AtomicFile(std::string(path), std::move(tmp->second), tmp->first);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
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
  if (error_ == 0 && (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0))
    error_ = errno;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && error_ == 0)
    error_ = errno;
  if (error_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0)
    error_ = errno;
  if (error_ != 0)
    ::unlink(temporary_.c_str());
  interrupt::keepOnAbort();
  if (error_ != 0)
    return failure(error_);
  return Status::success();
}

Status writeAtomically(std::string_view path, std::string_view bytes) {
  auto file = AtomicFile::create(path);
  if (!file)
    return file.error();
  file->append(bytes);
  return file->commit();
}

}  // namespace mdp::files
