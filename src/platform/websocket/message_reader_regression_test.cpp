// Faults found by the fault-injection runs of the whole tool, reduced to the message reader.
#include <gtest/gtest.h>

#include <string>

#include "platform/websocket/message_reader.h"
#include "platform/websocket/ws_test_util.h"

namespace mdp::websocket {
namespace {

// After one enormous message the buffer should not stay as large as that message for the
// rest of the connection's life. Today it keeps the capacity it grew to (a 100 MB tick
// message left about 100 MB more resident through stage 6 of a run). Enable once the
// buffer gives large capacity back when it has been emptied.
TEST(MessageReaderRegressionTest, DISABLED_BufferShrinksAfterAnEnormousMessage) {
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

}  // namespace
}  // namespace mdp::websocket
