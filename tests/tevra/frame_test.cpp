/*
 * Exercises the frame codec in both directions: messages are encoded and decoded back, and
 * hand-built byte strings are fed to the decoder alone. A frame is a four-byte big-endian length
 * and a payload of method, sequence number, error text and a tagged value. The decoder must tell
 * an incomplete frame, which needs more bytes, from a malformed one, which no further bytes can
 * mend.
 */
#include "tevra/frame.h"

#include <gtest/gtest.h>

#include <random>

namespace tevra {
namespace {

// Also checks that decoding consumes exactly the bytes that encoding produced.
Message RoundTrip(const Message& in) {
  std::string bytes = EncodeFrame(in);
  Message out;
  size_t used = 0;
  std::string error;
  EXPECT_EQ(DecodeFrame(bytes, out, used, error), DecodeStatus::kOk) << error;
  EXPECT_EQ(used, bytes.size());
  return out;
}

TEST(Frame, EveryValueKindRoundTrips) {
  // The explicit length 5 keeps the embedded zero byte; without it the string would end after "a".
  std::string binary("a\0b\xff\n", 5);
  // No value, an empty string and an empty map must stay distinct: comparing variants also
  // compares which alternative they hold.
  const Value values[] = {std::monostate{}, std::string(), binary, StringMap{},
                          StringMap{{"", ""}, {binary, binary}, {"k", "v"}}, int64_t{0}, int64_t{-3},
                          int64_t{INT64_MIN}};
  for (const Value& v : values) {
    // The sequence number is the largest 64-bit value, so a narrower field would show up.
    Message in{"Mod.Action", 18446744073709551615ull, "err: x", v};
    Message out = RoundTrip(in);
    EXPECT_EQ(out.method, in.method);
    EXPECT_EQ(out.seq, in.seq);
    EXPECT_EQ(out.error, in.error);
    EXPECT_EQ(out.value, in.value);
  }
}

TEST(Frame, PrefixesNeedMoreAndTwoFramesSplit) {
  Message a{"A.Action", 1, "", StringMap{{"x", "y"}}};
  Message b{"B.Action", 2, "", std::string("z")};
  std::string bytes = EncodeFrame(a) + EncodeFrame(b);
  size_t first = EncodeFrame(a).size();
  Message out;
  size_t used = 0;
  std::string error;
  // Covers each cut of the first frame, from no bytes at all to one byte short.
  for (size_t n = 0; n < first; ++n) {
    EXPECT_EQ(DecodeFrame(std::string_view(bytes).substr(0, n), out, used, error), DecodeStatus::kNeedMore) << n;
  }
  ASSERT_EQ(DecodeFrame(bytes, out, used, error), DecodeStatus::kOk);
  EXPECT_EQ(out.seq, 1u);
  // The count from the first call is the offset of the second frame, which is how a reader walks a
  // buffer.
  ASSERT_EQ(DecodeFrame(std::string_view(bytes).substr(used), out, used, error), DecodeStatus::kOk);
  EXPECT_EQ(out.value, Value(std::string("z")));
}

// Puts a truthful length in front, high byte first: a 5-byte payload gets 00 00 00 05. The frame
// is then complete, so a fault inside it must give kBad, not kNeedMore.
std::string WithLength(std::string payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

TEST(Frame, MalformedFramesAreRefused) {
  // Announces 8 bytes where the case using it supplies only 3.
  std::string u32len8 = std::string("\0\0\0\x08", 4);
  std::string seq(8, '\0');
  std::string none(1, '\0');
  std::string head = std::string("\0\0\0\0", 4) + seq + std::string("\0\0\0\0", 4);  // empty method and error
  // The oversized length is refused from its four bytes alone, without waiting for a payload. The
  // map count claims 4294967295 entries with none behind it. In the duplicate case each entry
  // takes 9 bytes: key length, "k" and an empty value's length.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"too large", std::string("\x01\x00\x00\x01", 4)},
      {"empty payload", WithLength("")},
      {"method longer than frame", WithLength(u32len8 + "abc")},
      {"unknown tag", WithLength(head + "\x07")},
      {"trailing bytes", WithLength(head + none + "x")},
      {"map count lies", WithLength(head + "\x02" + std::string("\xff\xff\xff\xff", 4))},
      {"duplicate key",
       WithLength(head + "\x02" + std::string("\0\0\0\x02", 4) + std::string("\0\0\0\x01k\0\0\0\0", 9) +
                  std::string("\0\0\0\x01k\0\0\0\0", 9))},
      {"short integer", WithLength(head + "\x03" + "abc")},
  };
  for (const auto& c : cases) {
    Message out;
    size_t used = 0;
    std::string error;
    EXPECT_EQ(DecodeFrame(c.bytes, out, used, error), DecodeStatus::kBad) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // The value alone fills the limit, so the other fields push the frame over it.
  Message big{"A.Action", 0, "", std::string(kMaxFrameSize, 'x')};
  std::string error;
  EXPECT_EQ(EncodeFrame(big, &error), "");
  EXPECT_NE(error.find("too large"), std::string::npos);
}

// Any bytes, and any damage to a valid frame, give an answer and no crash
// (the test build runs under the address and undefined-behaviour checks).
TEST(Frame, ArbitraryBytesNeverCrash) {
  // The fixed seed repeats the same inputs on each run.
  std::mt19937 rng(12345);
  std::string valid = EncodeFrame({"M.Action", 7, "e", StringMap{{"a", "b"}, {"c", std::string(300, 'd')}}});
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    if (i % 2 == 0) {
      bytes.resize(rng() % 64);
      for (char& c : bytes) c = static_cast<char>(rng());
      // Caps the announced length at 65535, so that noise can get past the size check.
      if (bytes.size() >= 4) bytes[0] = bytes[1] = 0;  // plausible lengths
    } else {
      bytes = valid;
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      // The added 1 lets the damaged frame also keep its full length.
      bytes.resize(rng() % (bytes.size() + 1));
    }
    Message out;
    size_t used = 0;
    std::string error;
    DecodeStatus s = DecodeFrame(bytes, out, used, error);
    // Success is allowed here, since a changed byte inside a text still decodes; only the consumed
    // count is bounded.
    if (s == DecodeStatus::kOk) {
      EXPECT_LE(used, bytes.size());
    }
  }
}

}  // namespace
}  // namespace tevra
