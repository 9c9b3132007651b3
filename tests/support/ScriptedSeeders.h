// Scripted BitTorrent seeders on 127.0.0.1 for tests and benches, each with one way of being a
// poor peer: answering requests only in bursts every 500 ms, choking and unchoking every few
// seconds, never answering at all, or sending wrong data for one piece. Each takes any number of
// connections (one thread each), says it has every piece and unchokes the first interested.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirelune::test {

// Ports, content and script are fixed before any thread starts, so the threads read them without a
// lock. What changes afterwards and is shared, the stop flag and the counters, is atomic. Each
// connection keeps its input buffer, choke state and request queue as locals of Session, so one
// peer's requests and chokes do not disturb another's.
class ScriptedSeeder {
 public:
  enum class Mode {
    kBursts,      // queued requests are answered every `period`
    kChokeCycle,  // unchoked for `period`, then choked (the queue dropped) for `period`
    kSilent,      // unchokes and never sends a block
    kBadPiece,    // every block of piece `badPiece` damaged
    kPrompt,      // nothing odd
  };
  struct Script {
    Mode mode = Mode::kPrompt;
    std::chrono::milliseconds period{500};
    int32_t badPiece = 0;
    // Modes other than kBursts answer every answerEvery (0: at once), at most maxPerAnswer
    // blocks each time (0: all queued).
    std::chrono::milliseconds answerEvery{0};
    size_t maxPerAnswer = 0;
  };

  // content: the torrent's bytes; infoHash: its 20 bytes.
  ScriptedSeeder(std::string content, int32_t pieceLength, std::string infoHash, Script script)
      : content_(std::move(content)),
        pieceLength_(pieceLength),
        infoHash_(std::move(infoHash)),
        script_(script) {
    // Binding with port 0 lets the kernel pick one, which getsockname then reads back. Listening
    // starts before the constructor returns, so a client may connect as soon as it knows Port().
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::listen(listener_, 16);
    socklen_t length = sizeof in;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    // Started last, in the body: the thread uses port and listener state set above, and sessions_,
    // which is declared after acceptor_ and would not exist yet in the initializer list.
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedSeeder() {
    // The loops look at this flag between polls, so an idle acceptor leaves within about 50 ms and
    // an idle session within about 5 ms.
    stop_ = true;
    acceptor_.join();
    for (auto& t : sessions_) t.join();
    ::close(listener_);
  }
  ScriptedSeeder(const ScriptedSeeder&) = delete;
  ScriptedSeeder& operator=(const ScriptedSeeder&) = delete;

  uint16_t Port() const { return port_; }
  // Counts whole block messages: a 16384-byte block adds 16397, with its 13 bytes of framing.
  // Handshake, bitfield and choke messages are left out.
  uint64_t BytesSent() const { return sent_.load(); }
  int Connections() const { return connections_.load(); }
  int Cancels() const { return cancels_.load(); }
  // The most blocks sent in one answer, and the chokes sent.
  size_t MostPerAnswer() const { return mostPerAnswer_.load(); }
  int Chokes() const { return chokes_.load(); }

 private:
  // Bounds what one message can make the buffer hold, and keeps 4 + length from wrapping in 32
  // bits.
  static constexpr uint32_t kMaxMessage = 1 << 20;

  static void PutU32(std::string& out, uint32_t v) {
    uint32_t n = htonl(v);
    out.append(reinterpret_cast<const char*>(&n), 4);
  }
  static uint32_t GetU32(const char* p) {
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
  }
  // send may take only part of the bytes, so it loops over the rest. MSG_NOSIGNAL turns a vanished
  // peer into a false return instead of a SIGPIPE that would end the test process.
  static bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  static std::string Simple(uint8_t id) {
    std::string m;
    PutU32(m, 1);
    m.push_back(static_cast<char>(id));
    return m;
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      // The lambda owns fd and closes it, so Session can simply return wherever the connection has
      // to end.
      sessions_.emplace_back([this, fd] {
        Session(fd);
        ::close(fd);
      });
    }
  }

  struct Request {
    uint32_t index, begin, length;
  };

  void Session(int fd) {
    using Clock = std::chrono::steady_clock;
    std::string in;
    bool handshaken = false;
    bool choking = true;
    bool interested = false;
    std::vector<Request> queue;
    // The cycle runs from the connection's start, not from the peer's interest. With a period of
    // 500 ms, interest at 100 ms is unchoked at about 500 ms, and interest at 700 ms at once.
    auto phaseAt = Clock::now() + script_.period;
    auto burstAt = Clock::now();
    char buffer[65536];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout keeps the choke and answer timers below running when the peer sends
      // nothing.
      int ready = ::poll(&p, 1, 5);
      if (ready == 1) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        in.append(buffer, static_cast<size_t>(n));
      }
      if (!handshaken) {
        // A handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes, so the info hash starts at 28. Bytes
        // after the 68 stay in the buffer and are parsed as messages in this same pass.
        if (in.size() < 68) continue;
        if (in.compare(28, 20, infoHash_) != 0) return;
        in.erase(0, 68);
        handshaken = true;
        std::string out;
        out.push_back(19);
        out += "BitTorrent protocol";
        out.append(8, '\0');
        out += infoHash_;
        out += "-SC0001-scriptedpeer";
        // Rounded up for a short last piece: 40000 bytes in pieces of 16384 make 3. The bitfield
        // is then one byte, 0xe0, as the spare low bits must be zero.
        const auto pieces =
            static_cast<uint32_t>((content_.size() + pieceLength_ - 1) / pieceLength_);
        std::string bits((pieces + 7) / 8, '\xff');
        if (pieces % 8 != 0) bits.back() = static_cast<char>(0xff << (8 - pieces % 8));
        PutU32(out, static_cast<uint32_t>(bits.size() + 1));
        out.push_back(5);
        out += bits;
        if (!WriteAll(fd, out)) return;
      }
      while (in.size() >= 4) {
        const uint32_t length = GetU32(in.data());
        if (length > kMaxMessage) return;
        // An incomplete message stays buffered until later reads finish it.
        if (in.size() < 4 + length) break;
        if (length > 0) {
          const auto id = static_cast<uint8_t>(in[4]);
          if (id == 2) {
            interested = true;
            if (choking && script_.mode != Mode::kChokeCycle) {
              choking = false;
              if (!WriteAll(fd, Simple(1))) return;
            }
          } else if (id == 6 && length == 13) {
            // Requests that arrive while choking are dropped, not kept for the next unchoke.
            if (!choking)
              queue.push_back(
                  {GetU32(in.data() + 5), GetU32(in.data() + 9), GetU32(in.data() + 13)});
          } else if (id == 8 && length == 13) {
            // Counted even when the block has already gone out and nothing in the queue matches.
            ++cancels_;
            const Request c{GetU32(in.data() + 5), GetU32(in.data() + 9), GetU32(in.data() + 13)};
            std::erase_if(queue, [&](const Request& r) {
              return r.index == c.index && r.begin == c.begin && r.length == c.length;
            });
          }
        }
        in.erase(0, 4 + length);
      }
      const auto now = Clock::now();
      if (script_.mode == Mode::kChokeCycle && interested && now >= phaseAt) {
        phaseAt = now + script_.period;
        choking = !choking;
        if (choking) {
          queue.clear();
          ++chokes_;
        }
        if (!WriteAll(fd, Simple(choking ? 0 : 1))) return;
      }
      if (script_.mode == Mode::kSilent) {
        // Emptied each pass so that unanswered requests do not pile up.
        queue.clear();
        continue;
      }
      const auto every = script_.mode == Mode::kBursts ? script_.period : script_.answerEvery;
      if (every.count() > 0) {
        if (now < burstAt) continue;
        // The timer advances even with an empty queue: a request arriving 120 ms after a 500 ms
        // tick waits about 380 ms.
        burstAt = now + every;
      }
      if (!Answer(fd, queue)) return;
    }
  }

  bool Answer(int fd, std::vector<Request>& queue) {
    std::string out;
    size_t count = queue.size();
    // The cap applies to kBursts too. With 5 queued and a cap of 2, successive answers carry 2, 2
    // and 1.
    if (script_.maxPerAnswer > 0) count = std::min(count, script_.maxPerAnswer);
    for (size_t i = 0; i < count; ++i) {
      const Request& r = queue[i];
      // Computed in 64 bits, since index times piece length can pass 32 bits in a large torrent.
      const uint64_t at = uint64_t{r.index} * static_cast<uint64_t>(pieceLength_) + r.begin;
      // An oversized or out-of-range request ends the connection, and blocks already gathered for
      // this answer are not sent.
      if (r.length > 16384 || at + r.length > content_.size()) return false;
      PutU32(out, 9 + r.length);
      out.push_back(7);
      PutU32(out, r.index);
      PutU32(out, r.begin);
      std::string block = content_.substr(at, r.length);
      if (script_.mode == Mode::kBadPiece && static_cast<int32_t>(r.index) == script_.badPiece)
        block[0] ^= 0x55;
      out += block;
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    if (out.empty()) return true;
    if (count > mostPerAnswer_.load()) mostPerAnswer_ = count;
    // Added before the write, so a block the peer has received is already counted.
    sent_ += out.size();
    return WriteAll(fd, out);
  }

  std::string content_;
  int32_t pieceLength_;
  std::string infoHash_;
  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> cancels_{0};
  std::atomic<size_t> mostPerAnswer_{0};
  std::atomic<int> chokes_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;  // touched by the acceptor only, joined after it
};

}  // namespace mirelune::test
