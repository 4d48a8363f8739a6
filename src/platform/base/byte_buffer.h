#pragma once
// A block of bytes that grows in place where it can. It lives on malloc and realloc, so a
// large block grows by the C library moving its pages (mremap on Linux) instead of by a copy
// into a second block held beside the first, and new room is never filled in: a buffer that
// grows to N bytes needs about N bytes of memory, not 2N, and only the pages written to
// become resident. Its bytes are uninitialised until written.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace mdp {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity) { resize(capacity); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Makes the capacity exactly `capacity`, keeping the first bytes up to the smaller of the
  // two sizes. Throws std::bad_alloc when there is no memory, as new does.
  void resize(size_t capacity) {
    if (capacity == capacity_)
      return;
    if (capacity == 0) {
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
      return;
    }
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr)
      throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace mdp
