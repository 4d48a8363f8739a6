#pragma once
// Files that are either absent, as they were, or whole: the bytes go to a temporary file in
// the same folder, which is then renamed over the target (POSIX rename is atomic within one
// file system). Nothing here knows what the bytes are.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::files {

// A file being written this way, for contents too large to hold in memory at once: append
// in pieces, then commit. Until commit() succeeds the target is untouched; a file never
// committed is removed by the destructor.
class AtomicFile {
 public:
  // Makes the temporary file beside `path`. Returns an Error as writeAtomically does.
  static Result<AtomicFile> create(std::string_view path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Writes `bytes`. After a failure later appends do nothing and commit() fails.
  void append(std::string_view bytes);
  // Makes the file whole (mode 0644) and renames it over the target.
  Status commit();

 private:
  AtomicFile(std::string path, std::string temporary, int fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
  Error failure(int err) const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;  // the first errno
};

// Checks that a file can be written at `path` this way: its folder exists, is a folder and
// takes a new file (tried by making and removing a temporary one, so it holds for root and
// for read-only mounts alike), and `path` itself is not a folder. Returns the reason
// otherwise, such as `folder "out" does not exist` or `folder "out": Permission denied`.
Status checkWritable(std::string_view path);

// Writes `bytes` to `path` whole (mode 0644), replacing any file there. On failure the
// temporary file is removed, `path` is left as it was, and the Error says why
// (`writing "out/r.json": No space left on device`).
Status writeAtomically(std::string_view path, std::string_view bytes);

}  // namespace mdp::files
