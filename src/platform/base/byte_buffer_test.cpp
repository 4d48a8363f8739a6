/*
 * Checks that ByteBuffer keeps its leading bytes through resizes, gives up its block at zero
 * capacity, and hands the same block over when moved.
 */
#include "platform/base/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mdp {
namespace {

TEST(ByteBufferTest, KeepsItsBytesWhileGrowingAndShrinking) {
  ByteBuffer b(16);
  std::memcpy(b.data(), "0123456789abcdef", 16);
  for (size_t capacity : {size_t{64} << 20, size_t{256} << 20}) {  // large: moved, not copied
    b.resize(capacity);
    ASSERT_EQ(b.capacity(), capacity);
    EXPECT_EQ(std::string(b.data(), 16), "0123456789abcdef");
  }
  b.resize(4);
  EXPECT_EQ(std::string(b.data(), 4), "0123");
  b.resize(0);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBufferTest, MovesItsBlock) {
  ByteBuffer a(8);
  std::memcpy(a.data(), "abcdefgh", 8);
  const char* block = a.data();
  ByteBuffer b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(a.capacity(), 0u);  // NOLINT: a moved-from buffer is empty
  ByteBuffer c(2);
  // Move assignment swaps the two blocks, so b now holds c's old two-byte block and frees it when
  // destroyed.
  c = std::move(b);
  EXPECT_EQ(std::string(c.data(), 8), "abcdefgh");
}

}  // namespace
}  // namespace mdp
