#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
  return Error(what + ": " + std::strerror(err));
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

Status writeAtomically(std::string_view path, std::string_view bytes) {
  auto tmp = makeTemporary(path);
  if (!tmp)
    return Error("writing " + quoted(path) + ": " + tmp.error().text());
  const auto [fd, name] = *tmp;
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(name.c_str());
    return errnoError("writing " + quoted(path), err);
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
    return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return errnoError("writing " + quoted(path), err);
  }
  if (::rename(name.c_str(), std::string(path).c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return errnoError("writing " + quoted(path), err);
  }
  return Status::success();
}

}  // namespace mdp::files
