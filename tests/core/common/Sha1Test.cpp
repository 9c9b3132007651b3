// SHA-1 against the FIPS 180-1 examples, plus the base32 name of a digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/common/Base32.h"
#include "core/common/Sha1.h"

namespace mirelune {
namespace {

std::string Hex(const Sha1Digest& d) { return ToHex(d.data(), d.size()); }

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(Hex(Sha1Of("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // At 56 bytes this message leaves no room in its block for the padding bit and the 8-byte length
  // (56 + 1 + 8 = 65), so a second block is hashed.
  EXPECT_EQ(Hex(Sha1Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(Sha1Of("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, MillionAInUnevenPiecesThenReuse) {
  Sha1 sha;
  // 1003 full pieces make 999991 bytes, so the last round adds only 9.
  const std::string chunk(997, 'a');  // pieces that straddle the 64-byte blocks
  size_t left = 1000000;
  while (left > 0) {
    const size_t n = std::min(left, chunk.size());
    sha.Update(chunk.data(), n);
    left -= n;
  }
  // An empty update with a null pointer must leave the digest as it was.
  sha.Update(nullptr, 0);
  EXPECT_EQ(Hex(sha.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  // Final starts over: the same object hashes the next message from scratch.
  sha.Update(std::string_view("ab"));
  sha.Update(std::string_view("c"));
  EXPECT_EQ(Hex(sha.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Moving right after Final hands over a hash that is ready for a new message.
  Sha1 moved = std::move(sha);
  moved.Update("abc");
  EXPECT_EQ(Hex(moved.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, UrnSha1TextOfEmptyFile) {
  const Sha1Digest d = Sha1Of("");
  // 20 bytes are 160 bits, exactly 32 characters of 5 bits, so no padding arises.
  const std::string urn = Base32Encode(d.data(), d.size());
  EXPECT_EQ(urn, "3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
  const auto back = Base32Decode(urn);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(Sha1, HexIsLowerCaseTwoDigitsPerByte) {
  // The values below 0x10 show that the leading zero is kept.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(ToHex(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(ToHex(bytes, 0), "");
}

}  // namespace
}  // namespace mirelune
