#pragma once
// For the stream tests: a source's messages one at a time, either a nextMessage() call
// each or out of nextMessages() batches, as the collection loop takes them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "stream/message_source.h"

namespace mdp::stream::testing {

class MessageTaker {
 public:
  // `batchSize` 0: a nextMessage() call each; else batches of up to that many. A text
  // must hold until the next call of either, so until the rest of its batch is looked at.
  MessageTaker(MessageSource& source, size_t batchSize, Duration limit)
      : source_(source), batch_(batchSize), limit_(limit) {}

  Result<Message> next() {
    if (batch_.empty())
      return source_.nextMessage(limit_);
    if (taken_ == held_) {
      Result<size_t> got = source_.nextMessages(limit_, batch_);
      if (!got)
        return got.error();
      EXPECT_GE(*got, 1u);
      EXPECT_LE(*got, batch_.size());
      held_ = *got;
      taken_ = 0;
    }
    return batch_[taken_++];
  }

 private:
  MessageSource& source_;
  std::vector<Message> batch_;
  Duration limit_;
  size_t held_ = 0;
  size_t taken_ = 0;
};

}  // namespace mdp::stream::testing
