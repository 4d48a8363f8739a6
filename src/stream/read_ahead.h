#pragma once
// Reading the feed ahead on a thread of its own. The socket reads, the frame parsing and the
// answers to control frames run on one core while the collection loop decodes and counts
// on another; between them a ring of bytes that each message is copied into once, in order
// (a large one excepted: see kDefaultRingBytes). It pays only when the process may run on
// two CPUs or more; the stream connection decides whether to use it.
//
// The ring is filled by the reader thread and emptied by the one thread that calls
// nextMessage() or nextMessages(). Neither side takes a lock while the other keeps pace: each
// publishes its position with one atomic store and sleeps on a condition variable only when the
// ring is empty (the loop) or full (the reader), after saying so in a flag the other side checks.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "stream/message_source.h"

namespace mdp::stream {

class ReadAhead final : public MessageSource {
 public:
  // What the reader thread reads: the stream connection. readMessages() and
  // messageBuffered() are called on the reader thread only, interruptReads() from the
  // thread that stops the read-ahead.
  class Source {
   public:
    virtual ~Source() = default;
    // The next whole messages, in order, into `batch` (one slot at least): the first as
    // MessageSource::nextMessage gives it, waiting if need be, then those that follow it
    // already buffered, without waiting or any I/O, until the batch is full. Returns how
    // many, or the Error the first read met. The views stay valid until the next call.
    // A batch costs one call where a message a call would cost one each, and the reader
    // learns the end of what one network read brought without asking.
    virtual Result<size_t> readMessages(Duration readLimit, std::span<std::string_view> batch) = 0;
    // True only when the next readMessages() returns a message at once, without waiting
    // or any I/O. False is always a safe answer. Asked only after a full batch.
    virtual bool messageBuffered() const = 0;
    // Makes a readMessages() that may be waiting return soon with an Error, and every
    // later one fail. Called from another thread while readMessages() may run.
    virtual void interruptReads() = 0;
  };

  // Room for about 60,000 ordinary ticks: when the loop and the reader share the cores
  // with the feed's sender, a ring this deep lets either side run on in long stretches
  // while the other is off its core (a fast feed measured 10-15% more ticks per second
  // with 8 MiB than with 1 MiB). Its pages are touched only as messages fill them. A
  // message larger than a quarter of the ring is not copied: the loop reads it where
  // `source` holds it, and the reader waits until the loop has finished with it (a copy
  // would double the memory a message at the cap takes).
  static constexpr size_t kDefaultRingBytes = size_t{8} << 20;
  // Messages the reader takes from `source` in one call.
  static constexpr size_t kBatch = 64;

  // Reads `source` ahead once nextMessage() or nextMessages() is first called. `source` must
  // outlive this, and nothing else may read it until stop() or the destructor has returned.
  // `ringBytes` is rounded up to a power of two, at least 64. With a `clock` (which must
  // outlive this) the reader notes the wall-clock time after each read of `source` that
  // was not answered from its buffer, and every message that read brought carries it.
  explicit ReadAhead(Source& source, size_t ringBytes = kDefaultRingBytes,
                     const Clock* clock = nullptr);
  // Stops reading, as stop() does.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The messages of `source`, in its order, and then its Error, exactly as `source` gives
  // them. The first call starts the reader thread, which passes that call's `readLimit` to
  // every read of `source`. A call that finds nothing read ahead waits for the read of
  // `source` in progress, so it ends when that read ends (with a message or its Error), and
  // never waits longer than a read of `source` would have. Later calls' limits are not
  // looked at. The text stays valid until the next call.
  // A message carries its read time when a clock was given, else 0.
  Result<Message> nextMessage(Duration readLimit) override;
  // The first message as nextMessage() gives it, then those read ahead already, in one
  // pass over the ring; a large message lent by the source ends a batch (the reader waits
  // for the loop to be done with it), and so does the reader's Error, which the next call
  // returns.
  Result<size_t> nextMessages(Duration readLimit, std::span<Message> batch) override;

  // Stops reading ahead: interrupts a read of `source` in progress (so later reads of
  // `source` fail), joins the reader thread and gives back the ring. Messages read ahead
  // and not yet returned are dropped; every later nextMessage() or nextMessages() fails
  // with "read-ahead stopped". Safe to call more than once, and before the first nextMessage().
  void stop();

 private:
  size_t offset(uint64_t position) const { return position & (capacity_ - 1); }
  void start(Duration readLimit);
  void readLoop(Duration readLimit);
  bool reserve(uint64_t& tail, uint64_t& head, size_t size);
  void publishTail(uint64_t tail);
  void publishHead();
  void waitForData();
  template <class Done>
  bool waitForLoop(uint64_t& head, Done done);

  Source& source_;
  const Clock* const clock_;
  const size_t capacity_;  // a power of two: positions are taken modulo it with a mask
  const size_t largeLimit_;
  std::unique_ptr<char[]> ring_;
  std::thread reader_;

  // The loop's side.
  bool started_ = false;
  bool stopped_ = false;
  std::optional<Error> failed_;
  uint64_t head_ = 0;           // next entry to read
  uint64_t publishedHead_ = 0;  // what the reader was last told
  uint64_t knownTail_ = 0;      // the reader's position when last looked at
  size_t pending_ = 0;          // bytes of the entry last returned, freed on the next call
  bool borrowed_ = false;       // the entry last returned lies in the source's memory
  int64_t readWallNs_ = 0;      // from the last kReadTime entry

  // Shared. Each position is written by one side only, on a cache line of its own.
  alignas(64) std::atomic<uint64_t> tail_{0};
  alignas(64) std::atomic<uint64_t> sharedHead_{0};
  alignas(64) std::atomic<bool> loopWaiting_{false};
  std::atomic<bool> readerWaiting_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> error_;  // written by the reader before it publishes its last entry
};

}  // namespace mdp::stream
