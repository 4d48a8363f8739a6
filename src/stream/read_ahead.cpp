#include "stream/read_ahead.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace mdp::stream {
namespace {

// Every entry starts with this head and takes a multiple of 8 bytes, so the room left
// before the ring's end is always either none or enough for a head.
enum class EntryKind : uint32_t {
  kMessage,   // `size` bytes follow
  kBorrowed,  // a Borrowed follows: a large message left where the source keeps it
  kWrap,      // the rest of the ring is unused: go on at its start
  kError,     // the reader's last entry: error_ holds the Error
  kReadTime,  // an int64_t follows: the wall-clock time the next messages were read at
};
struct EntryHead {
  uint32_t size;
  EntryKind kind;
};
struct Borrowed {
  const char* data;
  size_t size;
};
constexpr size_t kHeadBytes = sizeof(EntryHead);
static_assert(kHeadBytes == 8 && sizeof(Borrowed) % 8 == 0);

constexpr size_t roundUp8(size_t n) {
  return (n + 7) & ~size_t{7};
}

// How often the loop looks again at an empty ring before it goes to sleep: long enough to
// cover the reader's next system call on a busy feed, short against a scheduler slice.
constexpr int kSpinsBeforeSleep = 256;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ReadAhead::ReadAhead(Source& source, size_t ringBytes, const Clock* clock)
    : source_(source),
      clock_(clock),
      capacity_(std::bit_ceil(ringBytes < 64 ? size_t{64} : ringBytes)),
      largeLimit_(capacity_ / 4) {}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::start(Duration readLimit) {
  started_ = true;
  ring_ = std::make_unique_for_overwrite<char[]>(capacity_);
  reader_ = std::thread([this, readLimit] { readLoop(readLimit); });
}

// ---------------------------------------------------------------------------------------
// The reader thread.

void ReadAhead::readLoop(Duration readLimit) {
  uint64_t tail = 0;
  uint64_t head = 0;   // the loop's position as last seen; it only moves on
  bool ready = false;  // the source said the next message was buffered: no read needed
  std::array<std::string_view, kBatch> batch;
  while (!stopping_.load(std::memory_order_relaxed)) {
    Result<size_t> read = source_.readMessages(readLimit, batch);
    if (read && !ready && clock_ != nullptr) {
      // The source read the network for these: note the time once for all the messages
      // that the same read brought.
      const int64_t now = clock_->wallNowNs();
      if (!reserve(tail, head, kHeadBytes + sizeof now))
        return;
      const EntryHead h{0, EntryKind::kReadTime};
      std::memcpy(&ring_[offset(tail)], &h, kHeadBytes);
      std::memcpy(&ring_[offset(tail) + kHeadBytes], &now, sizeof now);
      tail += kHeadBytes + sizeof now;
    }
    if (!read) {
      error_ = read.error();
      if (!reserve(tail, head, kHeadBytes))
        return;
      const EntryHead h{0, EntryKind::kError};
      std::memcpy(&ring_[offset(tail)], &h, kHeadBytes);
      publishTail(tail + kHeadBytes);
      return;
    }
    const size_t count = *read;
    // A batch ends where the buffered messages end, or where it is full; only then may
    // more be buffered.
    ready = count == batch.size() && source_.messageBuffered();
    for (size_t i = 0; i < count; ++i) {
      const std::string_view m = batch[i];
      const bool more = i + 1 < count || ready;
      if (m.size() > largeLimit_) {
        // Not copied: the loop reads it where it lies, and the source is not read again
        // until the loop has finished with it. A copy would let the reader go on, but
        // would double the memory a message at the cap takes.
        const size_t size = kHeadBytes + sizeof(Borrowed);
        if (!reserve(tail, head, size))
          return;
        const EntryHead h{0, EntryKind::kBorrowed};
        const Borrowed b{m.data(), m.size()};
        std::memcpy(&ring_[offset(tail)], &h, kHeadBytes);
        std::memcpy(&ring_[offset(tail) + kHeadBytes], &b, sizeof b);
        tail += size;
        publishTail(tail);
        const uint64_t returned = tail;
        if (!waitForLoop(head, [&](uint64_t at) { return at >= returned; }))
          return;
        continue;
      }
      const size_t size = kHeadBytes + roundUp8(m.size());
      if (!reserve(tail, head, size))
        return;
      char* at = &ring_[offset(tail)];
      const EntryHead h{static_cast<uint32_t>(m.size()), EntryKind::kMessage};
      std::memcpy(at, &h, kHeadBytes);
      std::memcpy(at + kHeadBytes, m.data(), m.size());
      tail += size;
      if (more) {
        // More follows at once: a plain store, which never stalls the reader. The loop
        // cannot miss it for long, as the last message before a wait goes out below.
        tail_.store(tail, std::memory_order_release);
      } else {
        publishTail(tail);
      }
    }
  }
}

// Makes `size` contiguous bytes free at `tail`, first marking the rest of the ring unused
// when the entry would not fit before its end. Waits while the ring is full. False when
// the loop has stopped reading.
bool ReadAhead::reserve(uint64_t& tail, uint64_t& head, size_t size) {
  const size_t at = offset(tail);
  const size_t skip = capacity_ - at < size ? capacity_ - at : 0;
  const size_t needed = skip + size;
  auto roomFor = [&](uint64_t h) { return capacity_ - (tail - h) >= needed; };
  if (!roomFor(head)) {
    head = sharedHead_.load(std::memory_order_acquire);
    if (!roomFor(head)) {
      // Entries may have gone out with plain stores that the loop has not seen yet: make
      // sure it does before this side sleeps.
      publishTail(tail);
      if (!waitForLoop(head, roomFor))
        return false;
    }
  }
  if (skip != 0) {
    const EntryHead h{0, EntryKind::kWrap};
    std::memcpy(&ring_[at], &h, kHeadBytes);
    tail += skip;
  }
  return true;
}

// Sleeps until the loop's position satisfies `done`, or the loop stops reading (false).
template <class Done>
bool ReadAhead::waitForLoop(uint64_t& head, Done done) {
  std::unique_lock lock(mu_);
  readerWaiting_.store(true, std::memory_order_seq_cst);
  cv_.wait(lock, [&] {
    head = sharedHead_.load(std::memory_order_seq_cst);
    return done(head) || stopping_.load(std::memory_order_relaxed);
  });
  readerWaiting_.store(false, std::memory_order_relaxed);
  return done(head);
}

void ReadAhead::publishTail(uint64_t tail) {
  // Sequentially consistent, paired with the loop's flag: either the loop sees the new
  // tail before it sleeps, or this sees that it sleeps.
  tail_.store(tail, std::memory_order_seq_cst);
  if (loopWaiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
}

// ---------------------------------------------------------------------------------------
// The loop's side.

Result<Message> ReadAhead::nextMessage(Duration readLimit) {
  if (failed_)
    return *failed_;
  if (!started_)
    start(readLimit);
  if (pending_ != 0) {
    head_ += pending_;
    pending_ = 0;
    // Telling the reader is a shared write: done once per eighth of the ring, and at once
    // when the reader waits for a borrowed message to be done with.
    if (borrowed_ || head_ - publishedHead_ >= capacity_ / 8) {
      borrowed_ = false;
      publishHead();
    }
  }
  for (;;) {
    if (head_ == knownTail_) {
      knownTail_ = tail_.load(std::memory_order_acquire);
      if (head_ == knownTail_) {
        waitForData();
        continue;
      }
    }
    const char* at = &ring_[offset(head_)];
    EntryHead h;
    std::memcpy(&h, at, kHeadBytes);
    switch (h.kind) {
      case EntryKind::kMessage:
        pending_ = kHeadBytes + roundUp8(h.size);
        return Message{std::string_view(at + kHeadBytes, h.size), readWallNs_};
      case EntryKind::kBorrowed: {
        Borrowed b;
        std::memcpy(&b, at + kHeadBytes, sizeof b);
        pending_ = kHeadBytes + sizeof b;
        borrowed_ = true;
        return Message{std::string_view(b.data, b.size), readWallNs_};
      }
      case EntryKind::kWrap:
        head_ += capacity_ - offset(head_);
        continue;
      case EntryKind::kReadTime:
        std::memcpy(&readWallNs_, at + kHeadBytes, sizeof readWallNs_);
        head_ += kHeadBytes + sizeof readWallNs_;
        continue;
      case EntryKind::kError:
        head_ += kHeadBytes;
        reader_.join();  // the error is the reader's last entry
        failed_ = *error_;
        return *failed_;
    }
  }
}

Result<size_t> ReadAhead::nextMessages(Duration readLimit, std::span<Message> batch) {
  Result<Message> first = nextMessage(readLimit);
  if (!first)
    return first.error();
  batch[0] = *first;
  size_t count = 1;
  if (borrowed_)
    return count;
  // The entries after it, as far as the reader has published them; they are freed
  // together on the next call.
  uint64_t at = head_ + pending_;
  while (count < batch.size()) {
    if (at == knownTail_) {
      knownTail_ = tail_.load(std::memory_order_acquire);
      if (at == knownTail_)
        break;
    }
    const char* entry = &ring_[offset(at)];
    EntryHead h;
    std::memcpy(&h, entry, kHeadBytes);
    if (h.kind == EntryKind::kMessage) {
      batch[count++] = Message{std::string_view(entry + kHeadBytes, h.size), readWallNs_};
      at += kHeadBytes + roundUp8(h.size);
    } else if (h.kind == EntryKind::kWrap) {
      at += capacity_ - offset(at);
    } else if (h.kind == EntryKind::kReadTime) {
      std::memcpy(&readWallNs_, entry + kHeadBytes, sizeof readWallNs_);
      at += kHeadBytes + sizeof readWallNs_;
    } else {
      break;  // a lent message or the end: nextMessage() takes it next time
    }
  }
  pending_ = at - head_;
  return count;
}

void ReadAhead::publishHead() {
  publishedHead_ = head_;
  sharedHead_.store(head_, std::memory_order_seq_cst);
  if (readerWaiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
}

// Waits until the reader has published more: the reader's read in progress ends with a
// message or an Error, and either is published.
void ReadAhead::waitForData() {
  for (int i = 0; i < kSpinsBeforeSleep; ++i) {
    cpuRelax();
    if (tail_.load(std::memory_order_acquire) != head_)
      return;
  }
  // The reader may be waiting for room that the loop has freed but not yet announced.
  publishHead();
  std::unique_lock lock(mu_);
  loopWaiting_.store(true, std::memory_order_seq_cst);
  cv_.wait(lock, [&] { return tail_.load(std::memory_order_seq_cst) != head_; });
  loopWaiting_.store(false, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Stopping.

void ReadAhead::stop() {
  if (!started_ || stopped_)
    return;
  stopped_ = true;
  if (reader_.joinable()) {
    stopping_.store(true, std::memory_order_seq_cst);
    source_.interruptReads();
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    reader_.join();
  }
  ring_.reset();
  pending_ = 0;
  if (!failed_)
    failed_ = Error("read-ahead stopped", ErrorKind::kOther);
}

}  // namespace mdp::stream
