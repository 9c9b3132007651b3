/*
 * Runs the encrypted peer handshake as a state machine for either side. The caller makes an
 * Initiator or Responder, calls Start, then passes received bytes to Feed and sends what
 * TakeOutput returns. Step goes as far as the buffered input allows and returns to wait for more,
 * so bytes may arrive in chunks of any size. The key exchange gives a shared secret, which
 * together with skey_ keys one RC4 stream per direction; TakeStream hands both on at the end.
 */
#include "core/bittorrent/wire/MseHandshake.h"

#include <openssl/bn.h>

#include <memory>
#include <utility>

#include "core/common/Random.h"

namespace mirelune {

namespace {

// The 768-bit prime of the key exchange; the generator is 2.
constexpr const char* kPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404"
    "DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3621000000000009"
    "0563";
constexpr size_t kPrivateKeyBytes = 20;
constexpr size_t kDiscard = 1024;
constexpr size_t kVcLength = 8;

struct BnFree {
  // BN_clear_free wipes the number before releasing it, which matters because the private exponent
  // is held in one of these.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Prime() {
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, kPrimeHex);
  return Bn(p);
}

Bn FromBytes(std::string_view bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()), nullptr));
}

std::string ToBytes(const BIGNUM* b) {
  std::string out(MseHandshake::kKeyLength, '\0');
  // Pads with leading zeros to the fixed length. The secret is hashed as bytes, so both sides must
  // write a small number at the same width or their hashes would differ.
  BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  return out;
}

// base^exp mod P as 96 bytes; empty on failure.
std::string ModExp(const BIGNUM* base, std::string_view exp) {
  Bn p = Prime();
  Bn e = FromBytes(exp);
  Bn r(BN_new());
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!p || !e || !r || !ctx || BN_mod_exp(r.get(), base, e.get(), p.get(), ctx.get()) != 1) {
    return {};
  }
  return ToBytes(r.get());
}

// The three parts are hashed as one run of bytes, tag first; leaving b out adds nothing.
Sha1Digest Hash(std::string_view tag, std::string_view a, std::string_view b = {}) {
  Sha1 h;
  h.Update(tag);
  h.Update(a);
  h.Update(b);
  return h.Final();
}

// The view points into the digest, so a temporary digest may be used only within the same
// expression.
std::string_view View(const Sha1Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Needs at least four bytes. Each goes through uint8_t first, since a signed char of 0x80 or more
// would spread its sign over the higher bits.
uint32_t ReadU32(std::string_view s) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

size_t ReadU16(std::string_view s) {
  return (static_cast<size_t>(static_cast<uint8_t>(s[0])) << 8) |
         static_cast<size_t>(static_cast<uint8_t>(s[1]));
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void PutU16(std::string& out, size_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

PeerEncryption ParsePeerEncryption(std::string_view text) {
  if (text == "require") return PeerEncryption::kRequire;
  if (text == "off") return PeerEncryption::kOff;
  // Unknown or empty text also ends up here.
  return PeerEncryption::kPrefer;
}

// Meant for a finished handshake, and once: the ciphers are copied at their present position while
// the buffered input is moved out. A later Feed would advance only this object's receive_, not the
// copy.
EncryptedStream MseHandshake::TakeStream() {
  EncryptedStream s;
  s.rc4 = selected_ == kRc4;
  s.send = send_;
  s.receive = receive_;
  s.leftover = TakeRemainder();
  return s;
}

bool MseHandshake::LooksPlaintext(std::string_view first) {
  // Two literals, because B is a hex digit and would be read as part of the \x13 escape.
  static constexpr std::string_view kStart =
      "\x13"
      "BitTorrent protocol";
  // Compares only what has arrived, so a short prefix, even an empty one, counts as a match; a
  // full answer needs all 20 bytes.
  const size_t n = first.size() < kStart.size() ? first.size() : kStart.size();
  return first.substr(0, n) == kStart.substr(0, n);
}

MseHandshake MseHandshake::Initiator(const Sha1Digest& skey, uint32_t provide,
                                     std::string payload) {
  MseHandshake h;
  h.initiator_ = true;
  h.skey_ = skey;
  h.provide_ = provide;
  h.payload_ = std::move(payload);
  return h;
}

MseHandshake MseHandshake::Responder(FindSkey find, uint32_t accept) {
  MseHandshake h;
  h.find_ = std::move(find);
  h.provide_ = accept;
  return h;
}

void MseHandshake::SetPrivateKeyForTest(std::string_view bigEndian) {
  privateKey_ = std::string(bigEndian);
}

std::string MseHandshake::RandomPad() const {
  if (fixedPad_ >= 0) return std::string(static_cast<size_t>(fixedPad_), '\0');
  // The length runs from 0 to kMaxPad inclusive, hence the + 1.
  std::string pad(RandomU32() % (kMaxPad + 1), '\0');
  if (!pad.empty()) RandomBytes(pad.data(), pad.size());
  return pad;
}

void MseHandshake::Start() {
  if (state_ != State::kIdle) return;
  if (privateKey_.empty()) {
    privateKey_.resize(kPrivateKeyBytes);
    RandomBytes(privateKey_.data(), privateKey_.size());
  }
  Bn two(BN_new());
  if (!two || BN_set_word(two.get(), 2) != 1) return Fail("no memory for the key");
  publicKey_ = ModExp(two.get(), privateKey_);
  if (publicKey_.empty()) return Fail("no key");
  state_ = State::kAwaitKey;
  // The initiator speaks first; the responder holds its key back until the peer's has come in.
  if (initiator_) out_ += publicKey_ + RandomPad();
  // Bytes fed before Start were only buffered, and are handled now.
  Step();
}

void MseHandshake::Fail(std::string why) {
  state_ = State::kFailed;
  error_ = std::move(why);
}

std::string MseHandshake::TakeOutput() { return std::exchange(out_, {}); }

std::string MseHandshake::TakeRemainder() { return std::exchange(in_, {}); }

void MseHandshake::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return;
  if (state_ == State::kDone) {
    std::string more(bytes);
    // After the handshake, input is decrypted as it arrives, so in_ holds plain bytes in order
    // whichever method was chosen.
    if (selected_ == kRc4) receive_.Apply(more.data(), more.size());
    in_ += more;
    return;
  }
  in_.append(bytes);
  Step();
}

bool MseHandshake::ComputeSecret(std::string_view peerKey) {
  Bn y = FromBytes(peerKey);
  Bn p = Prime();
  if (!y || !p) return false;
  // 0, 1 and P-1 (and anything not below P) would make the secret known to anyone.
  Bn limit(BN_dup(p.get()));
  if (!limit || BN_sub_word(limit.get(), 1) != 1) return false;
  if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), limit.get()) >= 0) return false;
  secret_ = ModExp(y.get(), privateKey_);
  return !secret_.empty();
}

// Needs secret_ and skey_, so the responder can call it only after find_ has named the torrent.
// The keys are crossed: what the initiator sends under keyA the responder receives under keyA.
// Both ends discard the same amount to stay in step.
void MseHandshake::SetCiphers() {
  const Sha1Digest keyA = Hash("keyA", secret_, View(skey_));
  const Sha1Digest keyB = Hash("keyB", secret_, View(skey_));
  send_ = Rc4(View(initiator_ ? keyA : keyB));
  receive_ = Rc4(View(initiator_ ? keyB : keyA));
  send_.Discard(kDiscard);
  receive_.Discard(kDiscard);
}

// A state that got what it needed breaks out of the switch and the loop tries the next one, so a
// single Feed can pass through several. A return means waiting for input, done or failed.
void MseHandshake::Step() {
  for (;;) {
    switch (state_) {
      case State::kIdle:
      case State::kDone:
      case State::kFailed:
        return;
      case State::kAwaitKey: {
        if (in_.size() < kKeyLength) return;
        if (!ComputeSecret(std::string_view(in_).substr(0, kKeyLength))) {
          return Fail("bad key from the peer");
        }
        in_.erase(0, kKeyLength);
        if (initiator_) {
          SetCiphers();
          const Sha1Digest req2 = Hash("req2", View(skey_));
          const Sha1Digest req3 = Hash("req3", secret_);
          std::string proof(View(Hash("req1", secret_)));
          for (size_t k = 0; k < req2.size(); ++k) {
            // The XOR hides the hash of skey_ from those without the secret, while the responder
            // can undo it. The proof stays outside the RC4 stream, as the responder cannot set up
            // its ciphers before it knows skey_.
            proof.push_back(static_cast<char>(req2[k] ^ req3[k]));
          }
          // Eight zero bytes, four for the methods, two for the pad length, the pad, two for the
          // payload length, then the payload: 16 bytes when pad and payload are empty.
          std::string body(kVcLength, '\0');
          PutU32(body, provide_);
          const std::string pad = RandomPad();
          PutU16(body, pad.size());
          body += pad;
          PutU16(body, payload_.size());
          body += payload_;
          send_.Apply(body.data(), body.size());
          out_ += proof + body;
          // The responder's pad has no stated length, so its end is found by searching for the
          // encrypted VC. A copy of the cipher works out those eight bytes, leaving receive_ at
          // the start of the stream.
          Rc4 peek = receive_;
          syncMark_.assign(kVcLength, '\0');
          peek.Apply(syncMark_.data(), syncMark_.size());
          state_ = State::kSyncVc;
        } else {
          out_ += publicKey_ + RandomPad();
          // The initiator sends this hash right after its pad, so it marks the pad's end.
          syncMark_ = std::string(View(Hash("req1", secret_)));
          state_ = State::kSyncReq1;
        }
        break;
      }
      case State::kSyncReq1:
      case State::kSyncVc: {
        const size_t at = in_.find(syncMark_);
        if (at == std::string::npos) {
          // With this many bytes in, a mark after the longest allowed pad would already be
          // complete, so waiting longer cannot help.
          if (in_.size() >= kMaxPad + syncMark_.size()) return Fail("no sync point in the pad");
          return;
        }
        // Still needed when much input came at once and the mark was found too far in.
        if (at > kMaxPad) return Fail("pad too long");
        in_.erase(0, at + syncMark_.size());
        if (state_ == State::kSyncVc) {
          // The keystream moves past the VC that was just found.
          std::string vc(kVcLength, '\0');
          receive_.Apply(vc.data(), vc.size());
          state_ = State::kReadSelect;
        } else {
          state_ = State::kReadProvide;
        }
        break;
      }
      case State::kReadProvide: {
        // The XORed hash (20), the VC, the methods (4) and the length of PadC (2): 34 bytes,
        // handled only when all are there.
        constexpr size_t kNeed = 20 + kVcLength + 4 + 2;
        if (in_.size() < kNeed) return;
        const Sha1Digest req3 = Hash("req3", secret_);
        Sha1Digest req2{};
        for (size_t k = 0; k < req2.size(); ++k) {
          // Undoes the initiator's XOR with req3, leaving the req2 hash by which find_ looks up
          // the torrent.
          req2[k] = static_cast<uint8_t>(static_cast<uint8_t>(in_[k]) ^ req3[k]);
        }
        std::optional<Sha1Digest> skey = find_ ? find_(req2) : std::nullopt;
        if (!skey) return Fail("no torrent for the peer's info hash");
        skey_ = *skey;
        SetCiphers();
        // The first 20 bytes were sent outside the RC4 stream; decrypting them too would put
        // receive_ out of step.
        std::string rest = in_.substr(20, kNeed - 20);
        receive_.Apply(rest.data(), rest.size());
        in_.erase(0, kNeed);
        if (rest.substr(0, kVcLength) != std::string(kVcLength, '\0')) return Fail("bad VC");
        const uint32_t offered = ReadU32(std::string_view(rest).substr(kVcLength));
        const uint32_t both = offered & provide_;
        // RC4 wins when both sides allow both methods; plaintext is taken only when RC4 is not
        // shared, and 0 means nothing is.
        selected_ = (both & kRc4) != 0 ? kRc4 : (both & kPlaintext);
        if (selected_ == 0) return Fail("no method both sides take");
        need_ = ReadU16(std::string_view(rest).substr(kVcLength + 4));
        if (need_ > kMaxPad) return Fail("pad too long");
        state_ = State::kReadPadC;
        break;
      }
      case State::kReadPadC: {
        // PadC and the two-byte payload length behind it are taken together. Waiting before
        // decrypting matters: a byte run through the cipher twice would be spoilt and the stream
        // shifted.
        if (in_.size() < need_ + 2) return;
        receive_.Apply(in_.data(), need_ + 2);
        const size_t ia = ReadU16(std::string_view(in_).substr(need_));
        in_.erase(0, need_ + 2);
        if (ia > kMaxInitialPayload) return Fail("initial payload too long");
        // need_ now changes meaning, from the pad's length to the initial payload's.
        need_ = ia;
        state_ = State::kReadIa;
        break;
      }
      case State::kReadIa: {
        if (in_.size() < need_) return;
        // The initial payload is encrypted whichever method was chosen; bytes behind it are only
        // under RC4. Nothing is erased, so the payload comes first in what TakeRemainder returns.
        receive_.Apply(in_.data(), need_);
        if (selected_ == kRc4) receive_.Apply(in_.data() + need_, in_.size() - need_);
        std::string answer(kVcLength, '\0');
        PutU32(answer, selected_);
        const std::string pad = RandomPad();
        PutU16(answer, pad.size());
        answer += pad;
        // The answer goes out encrypted even when plaintext was selected, as the choice applies
        // only to what follows it.
        send_.Apply(answer.data(), answer.size());
        out_ += answer;
        state_ = State::kDone;
        return;
      }
      case State::kReadSelect: {
        if (in_.size() < 6) return;
        receive_.Apply(in_.data(), 6);
        selected_ = ReadU32(in_);
        need_ = ReadU16(std::string_view(in_).substr(4));
        in_.erase(0, 6);
        // The answer must name exactly one known method, and one that was offered; a combination
        // of the two is refused.
        if ((selected_ != kPlaintext && selected_ != kRc4) || (selected_ & provide_) == 0) {
          return Fail("the peer chose a method not offered");
        }
        if (need_ > kMaxPad) return Fail("pad too long");
        state_ = State::kReadPadD;
        break;
      }
      case State::kReadPadD: {
        if (in_.size() < need_) return;
        receive_.Apply(in_.data(), need_);
        in_.erase(0, need_);
        // Input behind PadD is already stream data, so it is decrypted here only under RC4 and
        // stays in in_ for TakeRemainder.
        if (selected_ == kRc4) receive_.Apply(in_.data(), in_.size());
        state_ = State::kDone;
        return;
      }
    }
  }
}

}  // namespace mirelune
