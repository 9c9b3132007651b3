// The encrypted-stream handshake of a peer connection, without sockets: bytes read go in through
// Feed, bytes to send come out of TakeOutput. The side that connects (A) sends its Diffie-Hellman
// key, proves it knows the torrent's info hash without showing it, offers plaintext and/or RC4 and
// carries the first bytes of the peer protocol (the 68-byte handshake) inside; the side that
// accepted (B) finds the torrent from that proof, picks one method and answers. After Done()
// Remainder() holds the bytes read past the handshake, already decrypted (for B that starts with
// A's initial payload), and SendCipher/ReceiveCipher carry on the stream when RC4 was chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bittorrent/wire/MseCipher.h"
#include "core/common/Sha1.h"

namespace mirelune {

// What the connections of every torrent do about encryption: try it first and fall back to
// plaintext when the peer refuses (prefer), take encrypted connections only (require), or
// speak plaintext only (off). Incoming connections take both kinds unless require or off.
enum class PeerEncryption { kPrefer, kRequire, kOff };
// "prefer", "require", "off"; anything else reads as prefer.
PeerEncryption ParsePeerEncryption(std::string_view text);

// A finished encrypted handshake handed to the connection: whether RC4 goes on and the bytes
// already read (decrypted) past the handshake.
struct EncryptedStream {
  bool rc4 = false;
  Rc4 send;
  Rc4 receive;
  std::string leftover;
};

class MseHandshake {
 public:
  static constexpr uint32_t kPlaintext = 0x01;
  static constexpr uint32_t kRc4 = 0x02;
  static constexpr size_t kKeyLength = 96;
  static constexpr size_t kMaxPad = 512;
  // The most a side may read before it knows the handshake is one (key, pad, the hash it syncs on).
  static constexpr size_t kMaxInitialPayload = 4096;

  // B's lookup: the torrent whose info hash gives this obfuscated value
  // (HASH('req2', SKEY) xor HASH('req3', S) with the 'req3' part removed), if any.
  using FindSkey = std::function<std::optional<Sha1Digest>(const Sha1Digest& req2)>;

  // A: `provide` the methods offered (kPlaintext | kRc4), `payload` the initial bytes to carry.
  static MseHandshake Initiator(const Sha1Digest& skey, uint32_t provide, std::string payload);
  // B: `accept` the methods it takes; with both offered RC4 is chosen.
  static MseHandshake Responder(FindSkey find, uint32_t accept);
  // Fixed private key and pad lengths, for tests with known values. The key must be below P.
  void SetPrivateKeyForTest(std::string_view bigEndian);
  // Pads of n zero bytes in place of random ones (n at most kMaxPad).
  void SetPadForTest(size_t n) { fixedPad_ = static_cast<int>(n); }

  // The first bytes of a plaintext peer handshake (any prefix of them): no encryption.
  static bool LooksPlaintext(std::string_view first);

  // Starts: A's key and pad are ready to send.
  void Start();
  void Feed(std::string_view bytes);
  std::string TakeOutput();

  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kFailed; }
  const std::string& Error() const { return error_; }
  uint32_t Selected() const { return selected_; }
  const Sha1Digest& Skey() const { return skey_; }
  // Bytes read past the handshake, decrypted; for B with A's initial payload first.
  std::string TakeRemainder();
  Rc4& SendCipher() { return send_; }
  Rc4& ReceiveCipher() { return receive_; }
  EncryptedStream TakeStream();
  // The public key this side sends (96 bytes big-endian).
  const std::string& PublicKey() const { return publicKey_; }

 private:
  enum class State {
    kIdle,
    kAwaitKey,     // both: the peer's 96-byte key
    kSyncReq1,     // B: scanning for HASH('req1', S)
    kReadProvide,  // B: req2^req3, VC, provide, len(PadC)
    kReadPadC,     // B: PadC, len(IA)
    kReadIa,       // B: IA
    kSyncVc,       // A: scanning for the encrypted VC
    kReadSelect,   // A: select, len(PadD)
    kReadPadD,     // A: PadD
    kDone,
    kFailed,
  };
  MseHandshake() = default;
  void Fail(std::string why);
  void Step();
  bool ComputeSecret(std::string_view peerKey);
  void SetCiphers();
  std::string RandomPad() const;

  bool initiator_ = false;
  State state_ = State::kIdle;
  std::string error_;
  std::string privateKey_;
  std::string publicKey_;
  std::string secret_;
  Sha1Digest skey_{};
  FindSkey find_;
  uint32_t provide_ = 0;
  uint32_t selected_ = 0;
  std::string payload_;
  std::string in_;      // bytes read and not used yet (decrypted once past the sync point)
  size_t need_ = 0;     // length of the pad or payload being read
  std::string out_;
  std::string syncMark_;
  int fixedPad_ = -1;
  Rc4 send_;
  Rc4 receive_;
};

}  // namespace mirelune
