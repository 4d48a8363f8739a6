#include "platform/http/gzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace mdp::http {
namespace {

std::string gzipOf(const std::string& plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds `compressed` in two pieces cut at `cut`; returns the plain text or the error.
Result<std::string> inflateCut(const std::string& compressed, size_t cut) {
  GzipStream gz;
  std::string plain;
  auto sink = [&plain](std::string_view s) {
    plain.append(s);
    return true;
  };
  for (std::string_view piece :
       {std::string_view(compressed).substr(0, cut), std::string_view(compressed).substr(cut)}) {
    if (auto more = gz.feed(piece, sink); !more)
      return more.error();
  }
  if (Status st = gz.finish(); !st)
    return st.error();
  return plain;
}

TEST(GzipStreamTest, InflatesWithInputCutAtEveryByte) {
  const std::string plain = R"({"data":{"clients_connected":3,"avg_latency_ms":1.5}})";
  const std::string compressed = gzipOf(plain);
  for (size_t cut = 0; cut <= compressed.size(); ++cut) {
    auto r = inflateCut(compressed, cut);
    ASSERT_TRUE(r) << "cut at " << cut << ": " << r.error().text();
    EXPECT_EQ(*r, plain) << "cut at " << cut;
  }
}

TEST(GzipStreamTest, ConcatenatedMembersAreOneStream) {
  const std::string compressed = gzipOf("{\"to") + gzipOf("ken\":\"t\"}");
  for (size_t cut = 0; cut <= compressed.size(); ++cut) {
    EXPECT_EQ(inflateCut(compressed, cut).value(), "{\"token\":\"t\"}") << "cut at " << cut;
  }
}

TEST(GzipStreamTest, LargeOutputComesInBoundedPieces) {
  const std::string plain(200 * 1024, 'x');
  GzipStream gz;
  size_t total = 0;
  size_t largest = 0;
  auto more = gz.feed(gzipOf(plain), [&](std::string_view s) {
    total += s.size();
    largest = std::max(largest, s.size());
    return true;
  });
  ASSERT_TRUE(more);
  EXPECT_TRUE(gz.finish());
  EXPECT_EQ(total, plain.size());
  EXPECT_LE(largest, GzipStream::kChunk);
}

TEST(GzipStreamTest, SinkCanStopTheStream) {
  const std::string plain(100 * 1024, 'y');
  GzipStream gz;
  int calls = 0;
  auto more = gz.feed(gzipOf(plain), [&](std::string_view) { return ++calls < 2; });
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  EXPECT_EQ(calls, 2);
}

TEST(GzipStreamTest, BrokenStreamsGiveTheReadErrors) {
  const std::string good = gzipOf("{\"token\":\"abc\"}");
  std::string badChecksum = good;
  badChecksum[badChecksum.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  struct Case {
    std::string input;
    const char* error;
  };
  const Case cases[] = {
      {"plain text, not gzip", "gzip: invalid header"},
      {std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff", 13),
       "flate: corrupt input"},
      {good.substr(0, good.size() - 3), "unexpected EOF"},
      {std::string("\x1f\x8b", 2), "unexpected EOF"},
      {badChecksum, "gzip: invalid checksum"},
      {good + "trailing junk", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    auto r = inflateCut(c.input, c.input.size());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(GzipStreamTest, EmptyStreamIsNoError) {
  EXPECT_EQ(inflateCut("", 0).value(), "");
}

}  // namespace
}  // namespace mdp::http
