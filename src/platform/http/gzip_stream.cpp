#include "platform/http/gzip_stream.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

namespace mdp::http {
namespace {

// zlib's message for a failed member, in the words a reader of the body reports.
std::string errorText(const char* zlibMessage) {
  const std::string_view m = zlibMessage == nullptr ? "" : zlibMessage;
  if (m == "incorrect header check" || m == "unknown compression method" ||
      m == "unknown header flags set" || m == "header crc mismatch") {
    return "gzip: invalid header";
  }
  if (m == "incorrect data check" || m == "incorrect length check") {
    return "gzip: invalid checksum";
  }
  return "flate: corrupt input";
}

}  // namespace

struct GzipStream::Impl {
  z_stream z{};
  bool initialised = false;
  bool inMember = false;  // bytes of a member have been read and its end not yet met
  std::optional<Error> error;
  unsigned char out[kChunk];

  Impl() { initialised = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
  ~Impl() {
    if (initialised)
      inflateEnd(&z);
  }
};

GzipStream::GzipStream() : impl_(std::make_unique<Impl>()) {}
GzipStream::~GzipStream() = default;

Result<bool> GzipStream::feed(std::string_view compressed, const Sink& sink) {
  Impl& s = *impl_;
  if (s.error)
    return *s.error;
  if (!s.initialised) {
    s.error = Error("gzip: out of memory");
    return *s.error;
  }
  // zlib takes a non-const pointer but does not write through next_in.
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.z.avail_in = static_cast<uInt>(compressed.size());
  while (s.z.avail_in > 0) {
    s.inMember = true;
    s.z.next_out = s.out;
    s.z.avail_out = sizeof s.out;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const size_t produced = sizeof s.out - s.z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      s.error = Error(errorText(s.z.msg));
      return *s.error;
    }
    if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(s.out), produced))) {
      return false;
    }
    if (rc == Z_STREAM_END) {
      // The member is complete; whatever follows must be another member.
      s.inMember = false;
      inflateReset(&s.z);
    }
  }
  // Output may still be pending inside zlib with no input left.
  for (;;) {
    if (!s.inMember)
      break;
    s.z.next_out = s.out;
    s.z.avail_out = sizeof s.out;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const size_t produced = sizeof s.out - s.z.avail_out;
    if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
      s.error = Error(errorText(s.z.msg));
      return *s.error;
    }
    if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(s.out), produced))) {
      return false;
    }
    if (rc == Z_STREAM_END) {
      s.inMember = false;
      inflateReset(&s.z);
      break;
    }
    if (produced == 0)
      break;
  }
  return true;
}

Status GzipStream::finish() const {
  if (impl_->error)
    return *impl_->error;
  if (impl_->inMember)
    return Error("unexpected EOF");
  return Status::success();
}

std::string_view zlibRuntimeVersion() {
  return zlibVersion();
}

}  // namespace mdp::http
