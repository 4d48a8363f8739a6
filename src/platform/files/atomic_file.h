#pragma once
// Files that are either absent, as they were, or whole: the bytes go to a temporary file in
// the same folder, which is then renamed over the target (POSIX rename is atomic within one
// file system). A target that is a symbolic link is written through: the file it leads to
// is replaced, in that file's folder, and the link stays. Only a regular file is ever
// replaced. Nothing here knows what the bytes are.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::files {

// A file being written this way, for contents too large to hold in memory at once: append
// in pieces, then commit. Until commit() succeeds the target is untouched; a file never
// committed is removed by the destructor.
class AtomicFile {
 public:
  // Makes the temporary file beside the target of `path`, readable by its owner only until
  // the commit. Returns an Error as writeAtomically does, also when the target exists and is
  // not a regular file.
  static Result<AtomicFile> create(std::string_view path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Writes `bytes`. After a failure later appends do nothing and commit() fails.
  void append(std::string_view bytes);
  // Makes the file whole and renames it over the target. A target that exists keeps its
  // mode; a new one has 0666 less the umask.
  Status commit();

 private:
  AtomicFile(std::string path, std::string target, std::string temporary, int fd, unsigned newMode)
      : path_(std::move(path)),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        fd_(fd),
        newMode_(newMode) {}
  Error failure(int err) const;

  std::string path_;    // as given, for the error texts
  std::string target_;  // the file replaced: `path_` with its symbolic links followed
  std::string temporary_;
  int fd_ = -1;
  unsigned newMode_ = 0;  // 0666 less the umask, for a target that does not exist yet
  int error_ = 0;         // the first errno
};

// Checks that a file can be written at `path` this way: `path` is absent, a regular file,
// or a symbolic link to a regular file; the folder of that file exists, is a folder and
// takes a new file (tried by making and removing a temporary one, so it holds for root and
// for read-only mounts alike). Returns the reason otherwise, such as `folder "out" does not
// exist`, `folder "out": Permission denied`, `"out" is a folder` or `"p" is a FIFO, not a
// regular file`.
Status checkWritable(std::string_view path);

// True when `a` and `b` name the same file: for files that exist, the same file after all
// symbolic links (hard links included); for files that do not exist yet, the same name in
// the same folder, that folder's links and ".." resolved (the same text when the folder
// does not exist either). An existing file and a missing one are never the same.
bool sameFile(std::string_view a, std::string_view b);

// Appends `bytes` to the end of `path` in one piece (O_APPEND), making the file (0666 less the
// umask) when it does not exist; a file that exists keeps its mode and its contents. Not
// atomic: a full disk may leave part of `bytes` written. The target rules of checkWritable
// hold: a symbolic link is written through, and a target that is not a regular file is
// refused before anything is written (`appending to "p": "p" is a FIFO, not a regular file`).
Status appendToFile(std::string_view path, std::string_view bytes);

// Writes `bytes` to `path` whole, replacing any file there, as AtomicFile does. On failure
// the temporary file is removed, `path` is left as it was, and the Error says why
// (`writing "out/r.json": No space left on device`).
Status writeAtomically(std::string_view path, std::string_view bytes);

}  // namespace mdp::files
