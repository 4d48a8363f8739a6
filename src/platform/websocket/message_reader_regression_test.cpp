// Faults found by the fault-injection runs of the whole tool, reduced to the message reader.
#include <gtest/gtest.h>

#include <string>

#include "platform/websocket/message_reader.h"
#include "platform/websocket/ws_test_util.h"

namespace mdp::websocket {
namespace {

// After one enormous message the buffer must not stay as large as that message for the
// rest of the connection's life (a 100 MB tick message once left about 100 MB more
// resident through stage 6 of a run).
TEST(MessageReaderRegressionTest, BufferShrinksAfterAnEnormousMessage) {
  MessageReader reader(false);
  const std::string big(size_t{32} << 20, 'x');
  reader.feed(testing::serverFrame(0x82, big));
  auto ev = reader.next();
  ASSERT_TRUE(ev.ok());
  ASSERT_EQ(ev->kind, ReadEvent::Kind::kMessage);
  EXPECT_EQ(ev->payload.size(), big.size());
  // The next small messages are read as usual.
  for (int i = 0; i < 3; ++i) {
    reader.feed(testing::serverFrame(0x81, "{}"));
    auto small = reader.next();
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->payload, "{}");
    (void)reader.spaceForRead();
  }
  EXPECT_LE(reader.bufferCapacity(), 4 * MessageReader::kInitialBuffer);
}

// When the feed's last message is the large one, nothing reads again: releaseSpare gives the
// memory back all the same, keeping bytes that have not been consumed.
TEST(MessageReaderRegressionTest, ReleaseSpareShrinksWithoutAFurtherRead) {
  MessageReader reader(false);
  reader.feed(testing::serverFrame(0x82, std::string(size_t{8} << 20, 'x')) +
              testing::serverFrame(0x81, "{}").substr(0, 3));
  auto ev = reader.next();
  ASSERT_TRUE(ev.ok());
  ASSERT_EQ(ev->kind, ReadEvent::Kind::kMessage);
  ASSERT_GT(reader.bufferCapacity(), MessageReader::kInitialBuffer);
  reader.releaseSpare();
  EXPECT_EQ(reader.bufferCapacity(), MessageReader::kInitialBuffer);
  reader.feed(testing::serverFrame(0x81, "{}").substr(3));
  auto small = reader.next();
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->payload, "{}");
}

}  // namespace
}  // namespace mdp::websocket
