// base32 and base64 against the RFC 4648 section 10 vectors, and what the decoders refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/common/Base32.h"
#include "core/common/Base64.h"

namespace mirelune {
namespace {

struct Vector {
  const char* plain;
  const char* base32;  // padded form, as printed in the RFC
  const char* base64;
};

const Vector kRfcVectors[] = {
    {"", "", ""},
    {"f", "MY======", "Zg=="},
    {"fo", "MZXQ====", "Zm8="},
    {"foo", "MZXW6===", "Zm9v"},
    {"foob", "MZXW6YQ=", "Zm9vYg=="},
    {"fooba", "MZXW6YTB", "Zm9vYmE="},
    {"foobar", "MZXW6YTBOI======", "Zm9vYmFy"},
};

std::string Unpadded(std::string s) { return s.substr(0, s.find('=')); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Base32, RfcVectors) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(Base32Encode(v.plain), Unpadded(v.base32));
    EXPECT_EQ(Base32Decode(v.base32), v.plain);
    EXPECT_EQ(Base32Decode(Unpadded(v.base32)), v.plain);
    EXPECT_EQ(Base32Decode(Lower(v.base32)), v.plain);
  }
}

TEST(Base32, RejectsMalformedText) {
  const char* bad[] = {
      "M",                 // one character carries no whole byte
      "MZX",               // neither do three
      "MZXW6Y",            // nor six
      "MY=====",           // incomplete padding
      "MY=======",         // too much padding
      "MZXW6YTB========",  // padding after a full group
      "MY======MY",        // padding in the middle
      "MZ",                // leftover bits not zero
      "MZ1Q",              // '1' is not in the alphabet
      "MZXQ 9",            // space
      "MZXW6Y=Q",          // '=' inside a group
      "========",          // padding alone
  };
  for (const char* text : bad) {
    EXPECT_FALSE(Base32Decode(text)) << text;
  }
}

TEST(Base64, RfcVectors) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(Base64Encode(v.plain), v.base64);
    EXPECT_EQ(Base64Decode(v.base64), v.plain);
  }
}

TEST(Base64, RejectsMalformedText) {
  const char* bad[] = {
      "Zg",        // padding required
      "Zg=",       // length not a multiple of 4
      "Z===",      // three pad characters
      "====",      // padding alone
      "Zg==Zg==",  // padding in the middle
      "=Zm9",      // padding first
      "Zh==",      // leftover bits not zero
      "Zm9v\n",    // line break
      "Zm 9v",     // space
      "Zm9-",      // URL-safe alphabet is a different encoding
  };
  for (const char* text : bad) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

TEST(Encodings, RoundTripEveryByteValueAtEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t len = 0; len <= 12; ++len) {
    const std::string piece = all.substr(256 - len);  // high bytes exercise the sign handling
    EXPECT_EQ(Base32Decode(Base32Encode(piece)), piece) << len;
    EXPECT_EQ(Base64Decode(Base64Encode(piece)), piece) << len;
  }
  EXPECT_EQ(Base32Decode(Base32Encode(all)), all);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
}

}  // namespace
}  // namespace mirelune
