// Uploads against a small fake controller: how ParseRequest answers (range, URN, busy, already
// downloading, not found), pushes for files that are not shared, and real loopback connections
// that carry the bytes: ranges on one kept-alive connection, the upload limit, peers that never
// read, and a GIV.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gtransfer/CGnuUpload.h"
#include "core/gtransfer/UploadContext.h"
#include "core/gtransfer/UploadShell.h"
#include "core/net/EventLoop.h"
#include "support/LoopbackSockets.h"
#include "support/StalledPeers.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The controller as an upload sees it: a few files by index, and the uploads made here.
class FakeContext : public UploadContext {
 public:
  struct File {
    fs::path path;
    std::string sha1;
  };

  EventLoop* Loop() override { return loop; }
  std::string BindAddress() override { return {}; }
  const P2pConfig& Config() override { return config; }
  // Compares exactly and returns -1 when no file has the hash. The request for urn:sha1:songhash
  // still gets a 200, so the hash has to reach this method in upper case already.
  long FindIndexBySha1(const std::string& sha1) override {
    for (const auto& [index, f] : files) {
      if (f.sha1 == sha1) return index;
    }
    return -1;
  }
  // An unknown index returns false before `file` is touched, so a descriptor it holds stays open.
  // Otherwise a descriptor still held is closed before it is overwritten, or repeated opens into
  // one UploadFile would leak. The new descriptor belongs to the caller's `file`.
  bool OpenForUpload(uint32_t index, UploadFile& file) override {
    auto it = files.find(index);
    if (it == files.end()) return false;
    if (file.fd >= 0) ::close(file.fd);
    file.fd = ::open(it->second.path.c_str(), O_RDONLY | O_CLOEXEC);
    file.path = it->second.path;
    file.name = it->second.path.filename();
    file.sha1 = it->second.sha1;
    return file.fd >= 0;
  }
  void AddAltLocations(std::string_view header, const std::string& sha1) override {
    altLocations.push_back(std::string(header) + " for " + sha1);
  }
  std::string AltLocationHeaders(const std::string&, const std::string&) override { return {}; }
  // Skips the asking upload by pointer and counts only waiting and sending ones. A closed upload
  // from the same address therefore does not block the next, and neither does one that is still
  // pushing.
  bool HostHasOtherUpload(const UploadShell& self, uint32_t address) override {
    for (const auto& u : uploads) {
      if (u.get() != &self && u->address == address &&
          (u->status == UploadStatus::kWaiting || u->status == UploadStatus::kSending))
        return true;
    }
    return false;
  }
  int SendingCount() override {
    int n = 0;
    for (const auto& u : uploads) n += u->status == UploadStatus::kSending;
    return n;
  }
  bool CanOpenConnection() override { return true; }
  void UploadChanged(UploadShell&) override {}
  void SetHaveUploaded() override { haveUploaded = true; }

  // The vector owns the shells through unique_ptr, so the returned reference stays valid while
  // later calls make the vector grow; tests keep several at once. inet_addr gives the address in
  // network byte order, and HostHasOtherUpload compares it in that form.
  UploadShell& Add(const char* host) {
    uploads.push_back(std::make_unique<UploadShell>(*this));
    UploadShell& u = *uploads.back();
    u.host = host;
    u.address = ::inet_addr(host);
    return u;
  }

  EventLoop* loop = nullptr;
  P2pConfig config;
  std::map<uint32_t, File> files;
  std::vector<std::string> altLocations;
  bool haveUploaded = false;
  std::vector<std::unique_ptr<UploadShell>> uploads;  // the last ones go first
};

class UploadShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(1000);
    // Byte i is the letter i % 26 places after 'a', so data from a wrong offset shows: offset 10
    // starts with 'k', offset 20 with 'u'. Only a shift by a multiple of 26 would look the same.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "song one.mp3", std::ios::binary) << content_;
    context_.files[12] = {dir_ / "song one.mp3", "SONGHASH"};
    context_.config.maxUploads = 2;
  }
  // The answer's header as the handshake log holds it after the request.
  std::string Answer(UploadShell& u) {
    // The first blank line is taken as the end of the request, so `handshake` must hold the
    // request before ParseRequest appends the answer. If a test did not store it, the first blank
    // line is the answer's own, and the HTML page after its header comes back.
    const size_t end = u.handshake.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : u.handshake.substr(end + 4);
  }

  test::TempDir dir_{"upload"};
  std::string content_;
  FakeContext context_;
};

TEST_F(UploadShellTest, RequestsAreAnsweredAsTheFileAndTheirHeadersSay) {
  struct Case {
    std::string request;
    const char* statusLine;  // the answer's first line
    const char* also;        // another line of the answer, or ""
    UploadStatus status;
    const char* error;
  };
  // Both ends of a range are inclusive, so bytes=100-199 is 100 bytes and bytes=100- runs to 999,
  // which is 900. A start of 1000 lies just past the last byte and gets a 416. The name after the
  // index is not compared, as /get/12/x serves the song, but a URN in the headers has to match the
  // file's hash.
  const Case cases[] = {
      {"GET /get/12/song one.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       "Content-Range: bytes 0-999/1000\r\nContent-Length: 1000\r\n", UploadStatus::kSending, ""},
      {"GET /get/12/song%20one.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       "X-Gnutella-Content-URN: urn:sha1:SONGHASH\r\n", UploadStatus::kSending, ""},
      {"GET /get/12/x HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n", UploadStatus::kSending, ""},
      {"GET /get/12/x HTTP/1.1\r\nRange: bytes=100-\r\n\r\n", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 100-999/1000\r\nContent-Length: 900\r\n", UploadStatus::kSending, ""},
      {"GET /uri-res/N2R?urn:sha1:songhash HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "",
       UploadStatus::kSending, ""},
      {"GET /get/12/x HTTP/1.1\r\nX-Gnutella-Content-URN: urn:sha1:SONGHASH\r\n\r\n",
       "HTTP/1.1 200 OK", "", UploadStatus::kSending, ""},
      {"GET /get/12/x HTTP/1.1\r\nX-Gnutella-Content-URN: urn:sha1:OTHERHASH\r\n\r\n",
       "HTTP/1.1 404 Not Found", "The requested file x was not found", UploadStatus::kClosed,
       "File Not Found"},
      {"GET /get/13/nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", UploadStatus::kClosed,
       "File Not Found"},
      {"GET /get/-1/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "", UploadStatus::kClosed,
       "File Not Found"},
      {"GET /uri-res/N2R?urn:sha1:NOSUCH HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "",
       UploadStatus::kClosed, "File Not Found"},
      {"GET /get/12/x HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n",
       "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */1000\r\n",
       UploadStatus::kClosed, "Range Not Satisfiable"},
      {"GET /get/12/x HTTP/1.1\r\nRange: bytes=oops\r\n\r\n", "HTTP/1.1 503 Service Unavailable",
       "Already Downloading File", UploadStatus::kClosed, "Host Already Downloading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    UploadShell& u = context_.Add("127.0.0.9");
    u.handshake = c.request;
    u.ParseRequest(c.request);
    const std::string answer = Answer(u);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine);
    EXPECT_NE(answer.find(c.also), std::string::npos) << answer;
    EXPECT_EQ(u.status, c.status);
    EXPECT_EQ(u.error, c.error);
    u.Close();  // the next request comes from the same address
  }
}

TEST_F(UploadShellTest, OneUploadPerHostAndNoMoreThanTheSlots) {
  const std::string request = "GET /get/12/x HTTP/1.1\r\n\r\n";
  UploadShell& first = context_.Add("127.0.0.2");
  first.ParseRequest(request);
  ASSERT_EQ(first.status, UploadStatus::kSending);

  UploadShell& again = context_.Add("127.0.0.2");
  again.ParseRequest(request);
  EXPECT_EQ(again.error, "Host Already Downloading");
  // `handshake` was not filled with the request here, so Answer() cuts off the reply's header and
  // returns its page.
  EXPECT_NE(Answer(again).find("<H1>Already Downloading File</H1>"), std::string::npos);

  UploadShell& second = context_.Add("127.0.0.3");
  second.ParseRequest(request);
  ASSERT_EQ(second.status, UploadStatus::kSending);

  UploadShell& third = context_.Add("127.0.0.4");
  third.ParseRequest(request);
  EXPECT_EQ(third.status, UploadStatus::kClosed);
  EXPECT_EQ(third.error, "No Upload Slots");
  EXPECT_NE(third.handshake.find("<H1>Server Busy</H1>"), std::string::npos);
  EXPECT_NE(third.handshake.find("X-Gnutella-Content-URN: urn:sha1:SONGHASH\r\n"),
            std::string::npos);
}

TEST_F(UploadShellTest, AlternateLocationsOfAMatchingRequestAreKept) {
  UploadShell& u = context_.Add("127.0.0.2");
  u.ParseRequest(
      "GET /get/12/x HTTP/1.1\r\nX-Gnutella-Content-URN: urn:sha1:SONGHASH\r\n"
      "Alt-Location: http://10.0.0.1:6346/get/1/x\r\n\r\n");
  EXPECT_EQ(context_.altLocations,
            std::vector<std::string>{"http://10.0.0.1:6346/get/1/x for SONGHASH"});
}

// A peer on a real loopback connection to an upload on an event loop.
class UploadConnectionTest : public UploadShellTest {
 protected:
  void SetUp() override {
    UploadShellTest::SetUp();
    context_.loop = &loop_;
    listener_ = test::BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
    ASSERT_GE(listener_, 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
  }
  void TearDown() override {
    // Must come first: loop_ belongs to this class and is destroyed before context_, a member of
    // the base, so uploads left in the list would outlive the loop their connections run on.
    context_.uploads.clear();
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  // An accepted connection handed to a new upload, as the dispatcher does.
  UploadShell& Accept(const std::string& request) {
    peer_ = test::ConnectFrom("127.0.0.1", test::LocalPort(listener_));
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    UploadShell& u = context_.Add("127.0.0.1");
    u.handshake = request;
    EXPECT_TRUE(u.AttachAccepted(accepted, ""));
    u.ParseRequest(request);
    return u;
  }
  // The connection a push makes to the listener.
  void AcceptPushed() {
    // The poll itself does not wait; the waiting is done in RunOnce, since the upload's connect
    // needs the loop to run in this same thread. 500 turns of up to 10 ms give it about five
    // seconds at most.
    pollfd p{listener_, POLLIN, 0};
    for (int i = 0; i < 500 && ::poll(&p, 1, 0) <= 0; ++i) loop_.RunOnce(10ms);
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The connect completes on the loop.
    for (int i = 0; i < 20; ++i) loop_.RunOnce(1ms);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(peer_, text.data(), text.size(), MSG_NOSIGNAL),
                     static_cast<ssize_t>(text.size()));
  }
  // Runs the loop and reads what the upload sends until `done` holds for all of it, the
  // connection ends, or five seconds pass.
  std::string Receive(const std::function<bool(const std::string&)>& done) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 5s;
    // `done` is asked before the first read too, with an empty text. Loop and peer share a thread,
    // so each pass runs the loop briefly and then reads without blocking.
    while (!done(got) && std::chrono::steady_clock::now() < until) {
      loop_.RunOnce(5ms);
      char buffer[65536];
      const ssize_t r = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
      // Zero means the upload closed its side. A negative result counts as nothing there yet, and
      // the loop goes on until the time is up.
      if (r == 0) break;
      if (r > 0) got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // An answer: its header and `body` bytes after it.
  std::string Answer(size_t body) {
    // Waits for at least that many bytes and returns everything read, so surplus bytes show up
    // when Body() is compared. The name hides the base class's Answer(UploadShell&) in the
    // connection tests.
    return Receive([body](const std::string& got) {
      const size_t blank = got.find("\r\n\r\n");
      return blank != std::string::npos && got.size() >= blank + 4 + body;
    });
  }
  static std::string Body(const std::string& answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }
  // What arrives while the loop runs a few turns with nothing to wait for.
  std::string Quiet() {
    // The counter lives in the lambda and is asked before each turn: 20 turns run and the 21st
    // call stops, after about 100 ms at most unless the connection ends sooner.
    return Receive([n = 0](const std::string&) mutable { return ++n > 20; });
  }

  EventLoop loop_;
  int listener_ = -1;
  int peer_ = -1;
};

TEST_F(UploadConnectionTest, RangesFollowEachOtherOnAKeptAliveConnection) {
  UploadShell& u = Accept(
      "GET /get/12/x HTTP/1.1\r\nRange: bytes=10-19\r\nConnection: keep-alive\r\n\r\n");
  std::string got = Answer(10);
  EXPECT_EQ(got.substr(0, 30), "HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(Body(got), content_.substr(10, 10));
  EXPECT_TRUE(context_.haveUploaded);
  EXPECT_EQ(u.status, UploadStatus::kWaiting);

  // The follow-up request on the same connection: the rest of the file.
  Send("GET /get/12/x HTTP/1.1\r\nRange: bytes=20-\r\nConnection: keep-alive\r\n\r\n");
  got = Answer(980);
  EXPECT_NE(got.find("Content-Range: bytes 20-999/1000\r\n"), std::string::npos) << got;
  EXPECT_EQ(Body(got), content_.substr(20));
  EXPECT_EQ(u.position, 1000u);
  EXPECT_EQ(u.status, UploadStatus::kWaiting);

  // HTTP/1.1 without a Connection header is persistent too, also for the whole file.
  Send("GET /get/12/x HTTP/1.1\r\n\r\n");
  got = Answer(1000);
  EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(Body(got), content_);
  EXPECT_EQ(u.status, UploadStatus::kWaiting);

  // A request that says close: the answer says so and the connection ends after it.
  Send("GET /get/12/x HTTP/1.1\r\nRange: bytes=0-4\r\nConnection: close\r\n\r\n");
  got = Receive([](const std::string&) { return false; });
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(Body(got), content_.substr(0, 5));
  EXPECT_EQ(u.status, UploadStatus::kClosed);
}

TEST_F(UploadConnectionTest, AnHttp10RequestHearsTheCloseAndTheConnectionEnds) {
  UploadShell& u = Accept("GET /get/12/x HTTP/1.0\r\nRange: bytes=10-19\r\n\r\n");
  const std::string got = Receive([](const std::string&) { return false; });
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(Body(got), content_.substr(10, 10));
  EXPECT_EQ(u.status, UploadStatus::kClosed);
}

TEST_F(UploadConnectionTest, APeerThatStopsReadingIsClosed) {
  // A file far larger than what the socket buffers of both sides hold (sparse: no disk used).
  const fs::path big = dir_.path() / "big.bin";
  std::ofstream(big).close();
  fs::resize_file(big, 256 << 20);
  context_.files[5] = {big, ""};
  UploadShell& u = Accept("GET /get/5/big.bin HTTP/1.1\r\n\r\n");
  // The loop writes until the socket takes no more.
  uint64_t before = 0;
  do {
    before = u.position;
    for (int i = 0; i < 20; ++i) loop_.RunOnce(1ms);
  } while (u.position != before);
  ASSERT_EQ(u.status, UploadStatus::kSending);
  ASSERT_LT(u.position, 256u << 20);
  // The first tick sees the bytes the socket took; the stall runs from there.
  for (int tick = 0; tick < UploadShell::kStallTicks + 2 && u.status == UploadStatus::kSending;
       ++tick) {
    u.Tick();
    loop_.RunOnce(0ms);
  }
  EXPECT_EQ(u.status, UploadStatus::kClosed);
  EXPECT_EQ(u.error, "No Response");
}

TEST_F(UploadConnectionTest, PeersThatNeverReadGiveTheirSlotsBack) {
  const fs::path big = dir_.path() / "big.bin";
  std::ofstream(big).close();
  fs::resize_file(big, 64 << 20);  // sparse
  context_.files[5] = {big, ""};
  const std::string request = "GET /get/5/big.bin HTTP/1.1\r\n\r\n";
  // Both slots go to peers that send their GET and read nothing.
  test::StalledPeer first("127.0.0.2", test::LocalPort(listener_), request);
  test::StalledPeer second("127.0.0.3", test::LocalPort(listener_), request);
  ASSERT_TRUE(first.Connected() && second.Connected());
  std::vector<UploadShell*> held;
  for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    UploadShell& u = context_.Add(host);
    ASSERT_TRUE(u.AttachAccepted(accepted, ""));
    u.ParseRequest(request);
    ASSERT_EQ(u.status, UploadStatus::kSending);
    held.push_back(&u);
  }
  uint64_t sent = 0, before = 0;
  do {
    before = sent;
    for (int i = 0; i < 20; ++i) loop_.RunOnce(1ms);
    sent = held[0]->position + held[1]->position;
  } while (sent != before);

  UploadShell& refused = context_.Add("127.0.0.4");
  refused.ParseRequest(request);
  EXPECT_EQ(refused.error, "No Upload Slots");

  // The first tick sees the bytes the sockets took: the slots are free a stall later, long
  // before the minute of the speed window has passed.
  for (int tick = 0; tick < UploadShell::kStallTicks + 2; ++tick) {
    for (UploadShell* u : held) u->Tick();
    loop_.RunOnce(0ms);
  }
  for (UploadShell* u : held) {
    EXPECT_EQ(u->status, UploadStatus::kClosed);
    EXPECT_EQ(u->error, "No Response");
  }
  EXPECT_TRUE(first.EndedByServer());
  EXPECT_TRUE(second.EndedByServer());

  // A fresh downloader is served.
  UploadShell& fresh = Accept("GET /get/12/x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Body(Answer(content_.size())), content_);
  EXPECT_EQ(fresh.error, "");
}

TEST_F(UploadConnectionTest, RangesPastFourGigabytesComeFromTheirPlace) {
  // A sparse file of 5 GiB + 1000 bytes whose last 1000 bytes are known.
  const fs::path huge = dir_.path() / "huge.bin";
  // 5368709120, beyond the 4294967296 values that 32 bits can count. An offset cut to 32 bits
  // would land at 1073741824, in the hole, and deliver zeros where letters are expected.
  const uint64_t offset = 5ULL << 30;
  {
    std::ofstream(huge).close();
    fs::resize_file(huge, offset + content_.size());
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, content_.data(), content_.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(content_.size()));
    ::close(fd);
  }
  context_.files[6] = {huge, ""};
  Accept("GET /get/6/huge.bin HTTP/1.1\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n");
  const std::string got = Answer(content_.size());
  EXPECT_NE(got.find("Content-Range: bytes 5368709120-5368710119/5368710120\r\nContent-Length: "
                     "1000\r\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(Body(got), content_);
}

TEST_F(UploadConnectionTest, AFollowUpHeaderPastTheLimitEndsTheUpload) {
  UploadShell& u = Accept("GET /get/12/x HTTP/1.1\r\nRange: bytes=0-9\r\nKeep-Alive\r\n\r\n");
  EXPECT_EQ(Body(Answer(10)), content_.substr(0, 10));
  ASSERT_EQ(u.status, UploadStatus::kWaiting);
  // No blank line ends this header, so it never becomes a whole request, and only its length, over
  // 5000 bytes, can end the wait.
  Send("GET /get/12/x HTTP/1.1\r\nX-Filler: " + std::string(5000, 'x'));
  for (int i = 0; i < 200 && u.status != UploadStatus::kClosed; ++i) loop_.RunOnce(5ms);
  EXPECT_EQ(u.status, UploadStatus::kClosed);
  EXPECT_EQ(u.error, "Bad Push");
}

TEST_F(UploadConnectionTest, TheUploadLimitHoldsBackTheBytes) {
  context_.config.bandwidthUp = 1;  // KB/s: nothing goes out before a budget is granted
  UploadShell& u = Accept("GET /get/12/x HTTP/1.1\r\n\r\n");
  std::string got = Answer(0);
  got += Quiet();
  EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(Body(got), "");  // no budget yet
  EXPECT_EQ(u.position, 0u);
  // Seconds without a budget are not the peer's stall: the upload waits for its bytes.
  for (int tick = 0; tick < UploadShell::kStallTicks + 2; ++tick) u.Tick();
  EXPECT_EQ(u.status, UploadStatus::kSending);

  u.budget = 300;  // as the controller's step grants it; the tick wakes the sender
  u.Tick();
  EXPECT_EQ(Quiet(), content_.substr(0, 300));
  EXPECT_EQ(u.budget, 0);
  EXPECT_EQ(u.status, UploadStatus::kSending);

  u.budget = 5000;
  u.Tick();
  EXPECT_EQ(Receive([](const std::string& s) { return s.size() >= 700; }), content_.substr(300));
  EXPECT_EQ(u.status, UploadStatus::kWaiting);  // HTTP/1.1: kept for the next request
}

TEST_F(UploadConnectionTest, APushOffersTheFileWithGivThenServesTheRequest) {
  UploadShell& u = context_.Add("127.0.0.1");
  u.port = test::LocalPort(listener_);
  u.index = 12;
  u.SetStatus(UploadStatus::kPushing);
  u.PushFile();
  ASSERT_EQ(u.status, UploadStatus::kPushing);
  AcceptPushed();
  ASSERT_GE(peer_, 0);
  const std::string giv =
      Receive([](const std::string& s) { return s.find("\n\n") != std::string::npos; });
  const Guid& id = context_.config.clientId;
  char hex[33];
  for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", id[i]);
  EXPECT_EQ(giv, "GIV 12:" + std::string(hex) + "/song one.mp3\n\n");
  EXPECT_EQ(u.status, UploadStatus::kWaiting);

  Send("GET /get/12/song%20one.mp3 HTTP/1.1\r\nRange: bytes=990-\r\n\r\n");
  EXPECT_EQ(Body(Answer(10)), content_.substr(990));
  EXPECT_EQ(u.status, UploadStatus::kWaiting);  // HTTP/1.1: kept for the next request

  // What is not a file request ends a pushed connection.
  UploadShell& other = context_.Add("127.0.0.1");
  other.port = test::LocalPort(listener_);
  other.index = 12;
  other.SetStatus(UploadStatus::kPushing);
  other.PushFile();
  ASSERT_EQ(other.status, UploadStatus::kPushing) << other.error;
  AcceptPushed();
  ASSERT_GE(peer_, 0);
  Receive([](const std::string& s) { return s.find("\n\n") != std::string::npos; });
  Send("HELLO THERE\r\n\r\n");
  for (int i = 0; i < 200 && other.status != UploadStatus::kClosed; ++i) loop_.RunOnce(5ms);
  EXPECT_EQ(other.status, UploadStatus::kClosed);
  EXPECT_EQ(other.error, "Bad Push");
}

// A push for a download by hash carries index 0: the GIV names that index, and the request that
// follows is served by its urn; one for an index that is not shared finds nothing.
TEST_F(UploadConnectionTest, APushWithAnUnsharedIndexIsAnsweredAndServedByUrn) {
  struct Case {
    const char* request;
    const char* statusLine;
  };
  for (const Case& c :
       {Case{"GET /uri-res/N2R?urn:sha1:SONGHASH HTTP/1.1\r\nRange: bytes=5-9\r\n\r\n",
             "HTTP/1.1 206 Partial Content\r\n"},
        Case{"GET /get/0/song%20one.mp3 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"}}) {
    SCOPED_TRACE(c.request);
    context_.uploads.clear();
    UploadShell& u = context_.Add("127.0.0.1");
    u.port = test::LocalPort(listener_);
    u.index = 0;
    u.SetStatus(UploadStatus::kPushing);
    u.PushFile();
    ASSERT_EQ(u.status, UploadStatus::kPushing) << u.error;
    AcceptPushed();
    ASSERT_GE(peer_, 0);
    const std::string giv =
        Receive([](const std::string& s) { return s.find("\n\n") != std::string::npos; });
    EXPECT_EQ(giv.rfind("GIV 0:", 0), 0u) << giv;
    Send(c.request);
    const std::string got = Receive([](const std::string& s) {
      const size_t blank = s.find("\r\n\r\n");
      return blank != std::string::npos && s.size() >= blank + 4 + 5;
    });
    EXPECT_EQ(got.rfind(c.statusLine, 0), 0u) << got;
    if (std::string(c.statusLine).find("206") != std::string::npos) {
      EXPECT_EQ(Body(got).substr(0, 5), content_.substr(5, 5));
    }
  }
}

}  // namespace
}  // namespace mirelune
