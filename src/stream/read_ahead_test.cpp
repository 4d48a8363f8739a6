#include "stream/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "stream/message_taker_test_util.h"

namespace mdp::stream {
namespace {

using namespace std::chrono_literals;

// The message of index i: sizes that land on every alignment, some larger than a quarter
// of a small ring, each with its own bytes.
std::string messageFor(size_t i) {
  static constexpr size_t kSizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 120, 300};
  std::string s(kSizes[i % std::size(kSizes)], '\0');
  for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('a' + (i * 7 + k) % 26);
  if (!s.empty())
    s[0] = static_cast<char>('A' + i % 26);
  return s;
}

// Read on the read-ahead thread: `count` messages (cut to `sizeCap` bytes), then EOF, or,
// when `blockAtEnd`, a wait that only interruptReads() ends. With `ready` a call gives every
// message that fits the batch, else one. Optional pauses let the loop's side find the ring
// empty. The messages of a call live in buffers that the next call frees.
class ThreadedSource final : public ReadAhead::Source {
 public:
  ThreadedSource(size_t count, bool ready, bool blockAtEnd, bool pauses, size_t sizeCap = SIZE_MAX)
      : count_(count), ready_(ready), blockAtEnd_(blockAtEnd), pauses_(pauses), sizeCap_(sizeCap) {}

  Result<size_t> readMessages(Duration readLimit, std::span<std::string_view> batch) override {
    limit = readLimit;
    calls.store(calls + 1);
    if (pauses_ && rng_() % 64 == 0)
      std::this_thread::sleep_for(50us);
    current_.clear();
    if (next_ < count_) {
      const size_t n = ready_ ? std::min(batch.size(), count_ - next_) : 1;
      current_.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        current_.push_back(messageFor(next_++).substr(0, sizeCap_));
        batch[i] = current_.back();
      }
      reads.store(next_);
      return n;
    }
    if (blockAtEnd_) {
      std::unique_lock lock(mu_);
      waiting = true;
      cv_.wait(lock, [this] { return interrupted_; });
      return Error("interrupted", ErrorKind::kNetwork);
    }
    return Error("EOF", ErrorKind::kEof);
  }

  bool messageBuffered() const override { return ready_ && next_ < count_; }
  void interruptReads() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

  std::atomic<bool> waiting{false};
  std::atomic<size_t> reads{0};  // messages read so far
  std::atomic<size_t> calls{0};  // calls of readMessages()
  Duration limit{};

 private:
  const size_t count_;
  const bool ready_;
  const bool blockAtEnd_;
  const bool pauses_;
  const size_t sizeCap_;
  size_t next_ = 0;
  std::vector<std::string> current_;
  std::minstd_rand rng_{7};
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

// A call each (0), or batches of these sizes, as the loop takes them.
constexpr size_t kBatchSizes[] = {0, 1, 5, 64};

// Every message arrives whole and in order through a ring small enough to wrap thousands
// of times, large ones read where the source holds them, whichever side is the slower one;
// then the source's error, and the same error again without another read.
TEST(ReadAheadTest, PassesEveryMessageInOrderThenTheError) {
  struct Case {
    bool ready;         // the source says when more is buffered
    bool readerPauses;  // the loop finds the ring empty and sleeps
    bool loopPauses;    // the reader finds the ring full and sleeps
  };
  for (const Case c : {Case{true, false, false}, Case{false, false, false}, Case{true, true, false},
                       Case{true, false, true}, Case{false, true, true}})
    for (const size_t batchSize : kBatchSizes) {
      SCOPED_TRACE(::testing::Message()
                   << "ready " << c.ready << " reader pauses " << c.readerPauses << " loop pauses "
                   << c.loopPauses << " batch " << batchSize);
      constexpr size_t kCount = 20'000;
      ThreadedSource source(kCount, c.ready, false, c.readerPauses);
      ReadAhead ahead(source, 512);
      testing::MessageTaker taker(ahead, batchSize, 2s);
      std::minstd_rand rng(11);
      for (size_t i = 0; i < kCount; ++i) {
        Result<Message> m = taker.next();
        ASSERT_TRUE(m) << i << ": " << m.error().text();
        if (c.loopPauses && rng() % 64 == 0)
          std::this_thread::sleep_for(50us);
        // Compared after the pause: the view must hold while the reader goes on.
        ASSERT_EQ(m->text, messageFor(i)) << i;
        ASSERT_EQ(m->readWallNs, 0) << i;  // no clock
      }
      for (int k = 0; k < 2; ++k) {
        Result<Message> end = taker.next();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().text(), "EOF");
        EXPECT_EQ(end.error().kind(), ErrorKind::kEof);
      }
      EXPECT_EQ(source.limit, 2s);
    }
}

// With a clock, each message carries the time of the read that brought it: a new reading
// after every read the source could not answer from its buffer, none while it could.
TEST(ReadAheadTest, EachMessageCarriesTheTimeOfTheReadThatBroughtIt) {
  for (const bool ready : {false, true})
    for (const size_t batchSize : kBatchSizes) {
      SCOPED_TRACE(::testing::Message() << "ready " << ready << " batch " << batchSize);
      constexpr size_t kCount = 5'000;
      ThreadedSource source(kCount, ready, false, false, 100);
      SteppingClock clock;
      ReadAhead ahead(source, 512, &clock);
      testing::MessageTaker taker(ahead, batchSize, 2s);
      for (size_t i = 0; i < kCount; ++i) {
        Result<Message> m = taker.next();
        ASSERT_TRUE(m) << i;
        ASSERT_EQ(m->text, messageFor(i).substr(0, 100)) << i;
        ASSERT_EQ(m->readWallNs, ready ? 1 : static_cast<int64_t>(i + 1)) << i;
      }
    }
}

// The loop stops while the reader waits inside the source: the wait is interrupted, the
// thread joined, later calls fail. Stopping again, or before the start, does nothing.
TEST(ReadAheadTest, StoppingInterruptsAReadInProgress) {
  ThreadedSource source(3, true, true, false);
  ReadAhead ahead(source, 512);
  ASSERT_TRUE(ahead.nextMessage(2s));
  while (!source.waiting) std::this_thread::sleep_for(1ms);
  ahead.stop();
  for (int k = 0; k < 2; ++k) {
    Result<Message> after = ahead.nextMessage(2s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "read-ahead stopped");
  }
  ahead.stop();

  ThreadedSource unread(3, true, false, false);
  ReadAhead never(unread, 512);
  never.stop();
  EXPECT_EQ(unread.reads, 0u);
}

// A large message is read where the source holds it: the source is not read again while
// the loop holds the message, and is read on once the loop asks for the next.
TEST(ReadAheadTest, ALargeMessageHoldsTheReaderBackUntilTheLoopIsDoneWithIt) {
  for (const bool ready : {false, true})
    for (const size_t batchSize : kBatchSizes) {
      SCOPED_TRACE(::testing::Message() << "ready " << ready << " batch " << batchSize);
      ThreadedSource source(100'000, ready, true, false);  // 13, 27, 41, ... are large
      ReadAhead ahead(source, 1024);                       // room for the messages from 0 to 27
      testing::MessageTaker taker(ahead, batchSize, 2s);
      for (size_t i = 0; i <= 13; ++i) {
        Result<Message> m = taker.next();
        ASSERT_TRUE(m) << i;
        ASSERT_EQ(m->text, messageFor(i)) << i;
      }
      std::this_thread::sleep_for(20ms);
      // Read up to the large message (in one call when the source gives batches), and
      // waits there.
      EXPECT_EQ(source.calls, ready ? 1u : 14u);
      for (size_t i = 14; i < 200; ++i) {
        Result<Message> m = taker.next();
        ASSERT_TRUE(m) << i;
        ASSERT_EQ(m->text, messageFor(i)) << i;
      }
      EXPECT_GE(source.reads, 200u);
    }
}

// A source whose reads wait until the test hands them a message or an Error.
class GatedSource final : public ReadAhead::Source {
 public:
  Result<size_t> readMessages(Duration, std::span<std::string_view> batch) override {
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return next_.has_value(); });
    waiting_ = false;
    Result<std::string> got = std::move(*next_);
    next_.reset();
    if (!got)
      return got.error();
    current_ = std::move(*got);
    batch[0] = current_;
    return size_t{1};
  }
  bool messageBuffered() const override { return false; }
  void interruptReads() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    next_.emplace(Error("interrupted", ErrorKind::kNetwork));
    cv_.notify_all();
  }

  // Ends the next read with `r` once it waits (at once when one already does).
  void giveWhenWaiting(Result<std::string> r) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return (waiting_ && !next_) || interrupted_; });
    if (interrupted_)
      return;
    next_.emplace(std::move(r));
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool interrupted_ = false;
  std::optional<Result<std::string>> next_;
  std::string current_;
};

// The loop's wait for the next message stands for the reader's read in progress and ends
// only with it: with the message that read brings, however late, or with its Error.
TEST(ReadAheadTest, TheLoopsWaitEndsWithTheReadItStandsFor) {
  GatedSource source;
  std::jthread feed([&source] {
    source.giveWhenWaiting(std::string("first"));
    std::this_thread::sleep_for(50ms);  // the loop is waiting by now
    source.giveWhenWaiting(std::string("late"));
    std::this_thread::sleep_for(50ms);
    source.giveWhenWaiting(Error("read: i/o timeout", ErrorKind::kTimeout));
  });
  ReadAhead ahead(source, 512);  // stopped first, which ends the feed's waits
  for (std::string_view expected : {"first", "late"}) {
    Result<Message> m = ahead.nextMessage(2s);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->text, expected);
  }
  Result<Message> end = ahead.nextMessage(2s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), "read: i/o timeout");
  EXPECT_EQ(end.error().kind(), ErrorKind::kTimeout);
}

// The loop stops while the reader waits, either for room in a full ring or for the loop
// to finish with a large message: the reader ends, and the source was not read past it.
TEST(ReadAheadTest, StoppingWakesAReaderWaitingForTheLoop) {
  for (size_t cap : {size_t{64}, SIZE_MAX}) {  // only small messages, or large ones at 13, 27
    ThreadedSource source(100'000, true, true, false, cap);
    std::optional<ReadAhead> ahead(std::in_place, source, 512);
    ASSERT_TRUE(ahead->nextMessage(2s));
    std::this_thread::sleep_for(20ms);  // the reader gets as far as it may
    ahead.reset();                      // the destructor stops it
    EXPECT_FALSE(source.waiting);       // never got to the end of its messages
  }
}

}  // namespace
}  // namespace mdp::stream
