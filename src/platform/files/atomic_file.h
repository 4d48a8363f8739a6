#pragma once
// Files that are either absent, as they were, or whole: the bytes go to a temporary file in
// the same folder, which is then renamed over the target (POSIX rename is atomic within one
// file system). Nothing here knows what the bytes are.

#include <string_view>

#include "platform/base/result.h"

namespace mdp::files {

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
