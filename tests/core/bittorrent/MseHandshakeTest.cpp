/*
 * Runs both ends of the encrypted peer handshake against each other in memory, without sockets.
 * Each end is started once, then the bytes taken from one are fed to the other until it is done,
 * failed or waiting for more. The responder learns which torrent is meant through a lookup
 * callback, and what follows the handshake comes out as the remainder. Fixed private keys make the
 * first messages comparable with known bytes; the other tests cover method choice, splitting of
 * the stream, bad keys, endless padding and telling a plaintext handshake apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/bittorrent/wire/MseHandshake.h"
#include "core/bittorrent/wire/PeerWire.h"

namespace mirelune {
namespace {

std::string Hex(const std::string& s) {
  return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Reads two digits per byte; a single digit left at the end is ignored.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
  }
  return out;
}

// Builds 20 bytes counting up from `first`, so different arguments stand for different torrents.
Sha1Digest Skey(uint8_t first) {
  Sha1Digest d{};
  for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(first + k);
  return d;
}

// Moves bytes both ways, `chunk` at a time, until nothing is left to move.
void Pump(MseHandshake& a, MseHandshake& b, size_t chunk) {
  std::string toB;
  std::string toA;
  for (int round = 0; round < 100000; ++round) {
    toB += a.TakeOutput();
    toA += b.TakeOutput();
    // Silence ends the exchange whether the ends finished, failed or are stuck waiting, so callers
    // must check Done() or Failed() themselves.
    if (toA.empty() && toB.empty()) return;
    const size_t nb = std::min(chunk, toB.size());
    // Feed gets a view into the buffer, so the bytes may be erased only after it returns.
    b.Feed(std::string_view(toB).substr(0, nb));
    toB.erase(0, nb);
    const size_t na = std::min(chunk, toA.size());
    a.Feed(std::string_view(toA).substr(0, na));
    toA.erase(0, na);
  }
  FAIL() << "the handshake did not settle";
}

// The initiator never sends the torrent's hash, only SHA-1 of "req2" followed by it. The lookup
// repeats that sum for the one torrent it knows and returns its hash on a match.
MseHandshake::FindSkey Knows(Sha1Digest skey) {
  return [skey](const Sha1Digest& req2) -> std::optional<Sha1Digest> {
    Sha1 h;
    h.Update("req2");
    h.Update(skey.data(), skey.size());
    if (h.Final() == req2) return skey;
    return std::nullopt;
  };
}

TEST(MseHandshake, KnownValuesOfTheFirstMessages) {
  const std::string a(20, '\x11');
  const std::string b(20, '\x22');
  auto initiator = MseHandshake::Initiator(Skey(0), MseHandshake::kRc4, "IA");
  // The private key is set before Start(), as the public key sent first is derived from it.
  initiator.SetPrivateKeyForTest(a);
  auto responder = MseHandshake::Responder(Knows(Skey(0)), MseHandshake::kRc4);
  responder.SetPrivateKeyForTest(b);
  initiator.Start();
  responder.Start();
  const std::string first = initiator.TakeOutput();
  // The public key takes 96 bytes and a random pad of 0 to 512 follows, so only the first 96 can
  // be compared exactly.
  ASSERT_GE(first.size(), 96u);
  ASSERT_LE(first.size(), 96u + 512u);
  EXPECT_EQ(Hex(first.substr(0, 96)),
            "3476dc8d123697fcc69e9121618a08514ffa536506df209ce956ad3cf819f76f3fcebc46f4e8be364ec8f1"
            "445b9dbf8a9528ca7bfbc89ad13f28137640a2cfd1055d55d5cc6676d18b410e086631309e95fa7b0dae2b"
            "8379186b17ad3472c755");
  // The responder's key without any pad is enough for the initiator to go on. Its own first
  // message was already taken, so the next output begins directly with the req1 hash.
  initiator.Feed(responder.PublicKey());
  const std::string third = initiator.TakeOutput();
  ASSERT_GE(third.size(), 48u);
  EXPECT_EQ(Hex(third.substr(0, 20)), "32dd7e3b16e8d7a1b444ea3f4167e202514f9feb");   // req1
  EXPECT_EQ(Hex(third.substr(20, 20)), "7de15641025aa5da94322b22d792033e81a34c7f");  // req2^req3
  EXPECT_EQ(Hex(third.substr(40, 8)), "9529bd86a508fa4a");  // VC under keyA past 1 KiB
}

// The expected bytes start at the very beginning of the keystream, so Rc4 itself must not skip
// any; dropping the first 1 KiB belongs to the handshake.
TEST(MseHandshake, Rc4KnownVector) {
  std::string text = "Plaintext";
  Rc4 rc4("Key");
  rc4.Apply(text.data(), text.size());
  EXPECT_EQ(Hex(text), "bbf316e8d940af0ad3");
}

struct MethodCase {
  uint32_t provide;
  uint32_t accept;
  uint32_t selected;  // 0: both sides fail
};

TEST(MseHandshake, MethodChoiceAndStreamBothWays) {
  // RC4 wins whenever both ends allow it, and plaintext is chosen only when it is the sole method
  // in common. The last row has nothing in common.
  const MethodCase cases[] = {
      {MseHandshake::kRc4 | MseHandshake::kPlaintext, MseHandshake::kRc4 | MseHandshake::kPlaintext,
       MseHandshake::kRc4},
      {MseHandshake::kRc4, MseHandshake::kRc4 | MseHandshake::kPlaintext, MseHandshake::kRc4},
      {MseHandshake::kPlaintext, MseHandshake::kRc4 | MseHandshake::kPlaintext,
       MseHandshake::kPlaintext},
      {MseHandshake::kRc4 | MseHandshake::kPlaintext, MseHandshake::kPlaintext,
       MseHandshake::kPlaintext},
      {MseHandshake::kPlaintext, MseHandshake::kRc4, 0},
  };
  const std::string ia = PeerWire::Handshake(Skey(7), std::string(20, 'p'), true);
  for (const MethodCase& c : cases) {
    // One byte at a time splits every field of every message; 100000 delivers whatever is pending
    // in one go.
    for (size_t chunk : {1u, 7u, 100000u}) {
      SCOPED_TRACE(testing::Message() << c.provide << "/" << c.accept << " chunk " << chunk);
      auto a = MseHandshake::Initiator(Skey(7), c.provide, ia);
      auto b = MseHandshake::Responder(Knows(Skey(7)), c.accept);
      a.Start();
      b.Start();
      Pump(a, b, chunk);
      if (c.selected == 0) {
        EXPECT_TRUE(b.Failed());
        // Pump carries bytes only, so the responder's failure does not reach the initiator as a
        // closed connection would. It is just required not to finish.
        EXPECT_FALSE(a.Done());
        continue;
      }
      ASSERT_TRUE(a.Done()) << a.Error();
      ASSERT_TRUE(b.Done()) << b.Error();
      EXPECT_EQ(a.Selected(), c.selected);
      EXPECT_EQ(b.Selected(), c.selected);
      EXPECT_EQ(b.Skey(), Skey(7));
      // The payload given to the initiator travels inside its handshake and must come out
      // decrypted here. The responder sent none, so the other remainder is empty.
      EXPECT_EQ(b.TakeRemainder(), ia);
      EXPECT_EQ(a.TakeRemainder(), "");
      // The stream after the handshake: RC4 goes on from where the handshake left it.
      for (int dir = 0; dir < 2; ++dir) {
        MseHandshake& from = dir == 0 ? a : b;
        MseHandshake& to = dir == 0 ? b : a;
        std::string wire = "message " + std::to_string(dir);
        // The sender encrypts for itself with SendCipher(), while the receiver decrypts inside
        // Feed(). Both keystreams must stand at the same position, so one byte skipped or applied
        // twice would garble the text.
        if (c.selected == MseHandshake::kRc4) from.SendCipher().Apply(wire.data(), wire.size());
        EXPECT_EQ(wire == "message " + std::to_string(dir), c.selected == MseHandshake::kPlaintext);
        to.Feed(wire);
        EXPECT_EQ(to.TakeRemainder(), "message " + std::to_string(dir));
      }
    }
  }
}

TEST(MseHandshake, BadPeerKeysAreRefused) {
  const std::string p = FromHex(
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
      "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3621"
      "0000000000090563");
  ASSERT_EQ(p.size(), 96u);
  std::string pMinus1 = p;
  pMinus1.back() = '\x62';
  std::string one(96, '\0');
  one.back() = '\x01';
  // The values are 0, 1, p-1, p and one above p. The first three would force the shared secret to
  // 0, 1 or p-1 whatever the private key, and the last two lie outside the field.
  const std::string keys[] = {std::string(96, '\0'), one, pMinus1, p, std::string(96, '\xff')};
  for (const std::string& key : keys) {
    SCOPED_TRACE(Hex(key.substr(88)));
    auto a = MseHandshake::Initiator(Skey(1), MseHandshake::kRc4, "x");
    a.Start();
    // Discards the initiator's own key and pad, so the empty output checked below shows that
    // nothing is sent in answer to the bad key.
    a.TakeOutput();
    a.Feed(key);
    EXPECT_TRUE(a.Failed());
    EXPECT_EQ(a.TakeOutput(), "");
    auto b = MseHandshake::Responder(Knows(Skey(1)), MseHandshake::kRc4);
    b.Start();
    b.Feed(key);
    EXPECT_TRUE(b.Failed());
    // Nothing was taken from the responder earlier, so this also proves that it does not give out
    // its own public key.
    EXPECT_EQ(b.TakeOutput(), "");
  }
}

TEST(MseHandshake, UnknownTorrentTruncationAndEndlessPad) {
  // B knows another torrent: refused once the proof is read.
  {
    auto a = MseHandshake::Initiator(Skey(1), MseHandshake::kRc4, "x");
    auto b = MseHandshake::Responder(Knows(Skey(2)), MseHandshake::kRc4);
    a.Start();
    b.Start();
    Pump(a, b, 13);
    EXPECT_TRUE(b.Failed());
    EXPECT_FALSE(a.Done());
  }
  // Every prefix of A's messages leaves B waiting, neither done nor failed.
  {
    auto a = MseHandshake::Initiator(Skey(1), MseHandshake::kRc4, "payload");
    auto b = MseHandshake::Responder(Knows(Skey(1)), MseHandshake::kRc4);
    a.Start();
    b.Start();
    std::string fromA = a.TakeOutput();
    b.Feed(fromA.substr(0, 96));
    a.Feed(b.TakeOutput());
    // Joins the rest of the initiator's first message, its pad, with what it sent after seeing the
    // responder's key: everything still owed to the responder.
    fromA = fromA.substr(96) + a.TakeOutput();
    for (size_t cut = 0; cut < fromA.size(); ++cut) {
      // Each cut is tried on a fresh copy, so `b` stays at the point just after the key. The full
      // length is left out of the loop because it completes the handshake.
      auto copy = b;
      copy.Feed(std::string_view(fromA).substr(0, cut));
      ASSERT_FALSE(copy.Done() || copy.Failed()) << cut;
    }
    b.Feed(fromA);
    EXPECT_TRUE(b.Done()) << b.Error();
  }
  // A pad longer than allowed with no sync point: refused, not read for ever.
  {
    auto b = MseHandshake::Responder(Knows(Skey(1)), MseHandshake::kRc4);
    b.Start();
    auto a = MseHandshake::Initiator(Skey(1), MseHandshake::kRc4, "x");
    a.Start();
    b.Feed(a.PublicKey());
    // The req1 hash must appear within 512 bytes of pad plus its own 20, that is 532. With 600
    // bytes and no match the responder has to give up.
    b.Feed(std::string(600, 'z'));
    EXPECT_TRUE(b.Failed());
  }
}

TEST(MseHandshake, TellsAPlaintextHandshake) {
  const std::string plain = PeerWire::Handshake(Skey(1), std::string(20, 'p'), false);
  EXPECT_TRUE(MseHandshake::LooksPlaintext(plain));
  // Five bytes that match so far already count as plaintext, so a true answer on short input is
  // not yet a full match.
  EXPECT_TRUE(MseHandshake::LooksPlaintext(plain.substr(0, 5)));
  // The literal is split because "\x13B" would be read as one longer hex escape. The wrong last
  // letter shows that the marker is compared to its end.
  EXPECT_FALSE(
      MseHandshake::LooksPlaintext("\x13"
                                   "BitTorrent protocoX"));
  auto a = MseHandshake::Initiator(Skey(1), MseHandshake::kRc4, "x");
  a.Start();
  // A key starting with the plaintext marker has odds of 2^-160: a random one never does.
  EXPECT_FALSE(MseHandshake::LooksPlaintext(a.TakeOutput().substr(0, 20)));
}

}  // namespace
}  // namespace mirelune
