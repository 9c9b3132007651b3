// A mirelune-node sharing a folder serves its files to real HTTP clients on 127.0.0.1: curl and
// aria2c fetch whole files and ranges by /get/ and by /uri-res/ (exact bytes, headers); a second
// request from the same address while the first is being sent gets the already-downloading
// page, one past the upload slots the busy page; and a push sent over a node connection makes
// the node connect out, offer the file with GIV and serve the GET that follows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/gnutella/wire/DescriptorBuilder.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Aria2Args.h"
#include "support/LoopbackSockets.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FreePort;
using test::NodeProcess;
using test::Subprocess;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch in the comparison that follows, not as an error here.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the low byte of each generator value. The mt19937 sequence is fixed by the C++ standard,
// so the same seed and length give the same bytes on any run.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Gives each test its own node process sharing two files. SetUp learns their indexes, and the
// small file's hash, from the node's console; the tests build their URLs from these and then ask
// the same console how the uploads went.
class UploadInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // The files must be on disk before the "share" command below, which makes the node look at the
    // folder.
    fs::create_directories(shared_);
    small_ = RandomBytes(1'000'000, 1);
    std::ofstream(shared_ / "small file.bin", std::ios::binary) << small_;
    // Large enough that a slow reader keeps the upload sending well past what the socket
    // buffers of both sides hold.
    std::ofstream(shared_ / "big.bin", std::ios::binary) << RandomBytes(48 << 20, 2);
    // A fatal failure in SetUp keeps the test body from running, so a test can rely on a started
    // node and on both indexes being filled in.
    ASSERT_TRUE(node_.Start()) << node_.Stderr();
    // The command answers with no lines when it succeeds; anything printed would appear here as a
    // difference.
    EXPECT_EQ(node_.Lines("share " + shared_.string()), std::vector<std::string>{});
    // Requests by hash and the URN header checks need finished hashes, so the listing is read only
    // after the node reports both files.
    ASSERT_TRUE(test::WaitFor([&] { return node_.Has("hashed", "hashed\t2\t2"); }, 60s));
    // A row has four tab-separated fields, of which the first is the index, the third the SHA1 and
    // the fourth the name. Rows are matched by name because the order in which the node numbers
    // the files is not assumed.
    for (const std::string& line : node_.Lines("files")) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
      if (f.size() == 4 && f[3] == "small file.bin") {
        smallIndex_ = f[0];
        smallSha1_ = f[2];
      }
      if (f.size() == 4 && f[3] == "big.bin") bigIndex_ = f[0];
    }
    // With an empty index the URLs would read "/get//..." and the tests would fail far from the
    // cause.
    ASSERT_FALSE(smallIndex_.empty());
    ASSERT_FALSE(bigIndex_.empty());
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(node_.Port()) + path;
  }
  // curl's exit status; the answer's headers and body land in files named after `tag`.
  int Curl(const std::string& tag, const std::vector<std::string>& options, const std::string& url) {
    // curl gives up after 60 seconds, before the 90 second wait below runs out, so a stalled
    // transfer comes back as curl's own exit status.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "60", "-D",
                                     (root_ / (tag + ".head")).string(), "-o",
                                     (root_ / (tag + ".body")).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    Subprocess curl(argv, {}, root_.path());
    // Without -f curl exits with 0 on a 404 or 503 too. Callers therefore assert 0 for refusals as
    // well and read the status from the saved header.
    return curl.Wait(90s);
  }
  std::string Head(const std::string& tag) { return ReadFile(root_ / (tag + ".head")); }
  std::string Body(const std::string& tag) { return ReadFile(root_ / (tag + ".body")); }
  // The upload lines whose status field is `status`.
  std::vector<std::vector<std::string>> Uploads(const std::string& status) {
    // Field 0 is the client's address, 1 the file name, 3 the size and 4 the status. A sixth
    // field, the reason, may be absent, so callers check the length before using f[5].
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : node_.Lines("uploads")) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
      if (f.size() >= 5 && f[4] == status) found.push_back(f);
    }
    return found;
  }

  // Declared first because shared_ and node_ are built from it. Members are destroyed in reverse
  // order, so node_ goes before the directory it works in.
  test::TempDir root_{"upload-interop"};
  fs::path shared_ = root_ / "shared";
  NodeProcess node_{root_.path(), "node", FreePort(), 200};
  // Kept for comparing bodies and slices of them; the content of big.bin is written out and not
  // kept.
  std::string small_;
  std::string smallIndex_, smallSha1_, bigIndex_;
};

TEST_F(UploadInteropTest, CurlGetsWholeFilesAndRangesByIndexAndByHash) {
  ASSERT_EQ(Curl("whole", {}, Url("/get/" + smallIndex_ + "/small%20file.bin")), 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means the answer
  // begins with this status line.
  EXPECT_EQ(Head("whole").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Head("whole");
  EXPECT_NE(Head("whole").find("Content-Length: 1000000\r\n"), std::string::npos);
  EXPECT_NE(Head("whole").find("X-Gnutella-Content-URN: urn:sha1:" + smallSha1_ + "\r\n"),
            std::string::npos);
  // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of random bytes.
  EXPECT_TRUE(Body("whole") == small_);

  const std::string byHash = Url("/uri-res/N2R?urn:sha1:" + smallSha1_);
  // Both ends of an HTTP range are inclusive: 100-199 is 199 - 100 + 1 = 100 bytes, which is
  // substr(100, 100).
  ASSERT_EQ(Curl("range", {"-r", "100-199"}, byHash), 0);
  EXPECT_EQ(Head("range").rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << Head("range");
  EXPECT_NE(Head("range").find("Content-Range: bytes 100-199/1000000\r\n"), std::string::npos);
  EXPECT_NE(Head("range").find("Content-Length: 100\r\n"), std::string::npos);
  EXPECT_TRUE(Body("range") == small_.substr(100, 100));

  // An open range runs to the last byte. For 1,000,000 bytes that is offset 999999, so 1,000 bytes
  // arrive.
  ASSERT_EQ(Curl("tail", {"-r", "999000-"}, Url("/get/" + smallIndex_ + "/small%20file.bin")), 0);
  EXPECT_NE(Head("tail").find("Content-Range: bytes 999000-999999/1000000\r\n"),
            std::string::npos);
  EXPECT_TRUE(Body("tail") == small_.substr(999000));

  // Refusals: past the end, a file that is not shared, a hash that differs from the file's.
  ASSERT_EQ(Curl("past", {"-r", "1000000-"}, byHash), 0);
  EXPECT_EQ(Head("past").rfind("HTTP/1.1 416 Range Not Satisfiable\r\n", 0), 0u) << Head("past");
  EXPECT_NE(Head("past").find("Content-Range: bytes */1000000\r\n"), std::string::npos);
  ASSERT_EQ(Curl("missing", {}, Url("/get/999/none.bin")), 0);
  EXPECT_EQ(Head("missing").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(Body("missing").find("The requested file none.bin was not found on this server."),
            std::string::npos);
  ASSERT_EQ(Curl("urn", {"-H", "X-Gnutella-Content-URN: urn:sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                 Url("/get/" + smallIndex_ + "/small%20file.bin")),
            0);
  // Index and name are right here, and the same URL succeeded above without the header, so the
  // refusal comes from the hash alone.
  EXPECT_EQ(Head("urn").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(UploadInteropTest, Aria2GetsAWholeFileByHashAndResumesOneByIndex) {
  const fs::path dir = root_ / "aria2";
  fs::create_directories(dir);
  std::vector<std::string> args = test::LoopbackAria2Args(FreePort(), dir, root_ / "aria2.log");
  args.push_back("--out=by-hash.bin");
  args.push_back(Url("/uri-res/N2R?urn:sha1:" + smallSha1_));
  Subprocess whole(args, {}, root_.path());
  ASSERT_EQ(whole.Wait(90s), 0) << whole.Stdout() << ReadFile(root_ / "aria2.log");
  EXPECT_TRUE(ReadFile(dir / "by-hash.bin") == small_);

  // A partial file makes aria2 ask for the rest with a Range.
  std::ofstream(dir / "resumed.bin", std::ios::binary) << small_.substr(0, 300000);
  // Assigned afresh, so the output name and URL of the first run do not carry over.
  args = test::LoopbackAria2Args(FreePort(), dir, root_ / "aria2-resume.log");
  args.push_back("--continue=true");
  args.push_back("--log-level=info");
  args.push_back("--out=resumed.bin");
  args.push_back(Url("/get/" + smallIndex_ + "/small%20file.bin"));
  Subprocess resumed(args, {}, root_.path());
  ASSERT_EQ(resumed.Wait(90s), 0) << resumed.Stdout();
  // The first 300,000 bytes were there already, so the remaining 700,000 must join them without a
  // gap or an overlap.
  EXPECT_TRUE(ReadFile(dir / "resumed.bin") == small_);
  const std::string log = ReadFile(root_ / "aria2-resume.log");
  // A complete second download would give the same file. The 206 in aria2's log shows that the
  // rest was fetched as a range.
  EXPECT_NE(log.find("HTTP/1.1 206 Partial Content"), std::string::npos) << log;
  EXPECT_NE(log.find("Content-Range: bytes "), std::string::npos);
}

TEST_F(UploadInteropTest, OneUploadPerAddressAndNoMoreThanTheSlots) {
  // A slow reader keeps the first upload sending.
  Subprocess slow({"/usr/bin/curl", "-s", "--limit-rate", "200k", "-o", "/dev/null",
                   Url("/get/" + bigIndex_ + "/big.bin")},
                  {}, root_.path());
  // The next request is refused only while this one is in progress, so wait until the node lists
  // it. At 200 KB a second the 48 MB would take about 246 seconds, far longer than the requests
  // below.
  ASSERT_TRUE(test::WaitFor([&] { return !Uploads("sending").empty(); }, 30s))
      << node_.Stderr();

  // Another file, but the same address. The slots have not been cut yet, so the refusal comes from
  // the one-upload-per-address rule.
  ASSERT_EQ(Curl("again", {}, Url("/get/" + smallIndex_ + "/small%20file.bin")), 0);
  EXPECT_EQ(Head("again").rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << Head("again");
  EXPECT_NE(Body("again").find("<H1>Already Downloading File</H1>"), std::string::npos);

  // The running upload now fills the single slot.
  EXPECT_EQ(node_.Lines("maxuploads 1"), std::vector<std::string>{});
  // Binding curl to another loopback address makes it a different host to the node, so the address
  // rule does not apply and the slot limit decides.
  ASSERT_EQ(Curl("busy", {"--interface", "127.0.0.2"},
                 Url("/get/" + smallIndex_ + "/small%20file.bin")),
            0);
  EXPECT_EQ(Head("busy").rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << Head("busy");
  EXPECT_NE(Head("busy").find("X-Gnutella-Content-URN: urn:sha1:" + smallSha1_), std::string::npos);
  EXPECT_NE(Body("busy").find("<H1>Server Busy</H1>"), std::string::npos);

  // The list: the sending upload of the big file, and both refusals with their reasons.
  const std::vector<std::vector<std::string>> sending = Uploads("sending");
  // The refused requests must not be counted as sending.
  ASSERT_EQ(sending.size(), 1u);
  EXPECT_EQ(sending[0][0], "127.0.0.1");
  EXPECT_EQ(sending[0][1], "big.bin");
  EXPECT_EQ(sending[0][3], std::to_string(48 << 20));
  std::vector<std::string> errors;
  for (const auto& f : Uploads("closed")) errors.push_back(f[0] + " " + (f.size() > 5 ? f[5] : ""));
  EXPECT_NE(std::find(errors.begin(), errors.end(), "127.0.0.1 Host Already Downloading"),
            errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "127.0.0.2 No Upload Slots"), errors.end());
}

TEST_F(UploadInteropTest, APushMakesTheNodeConnectOutWithGivAndServeTheFile) {
  // This test plays a servent connected to the node.
  const int servent = test::ConnectFrom("127.0.0.5", node_.Port());
  ASSERT_GE(servent, 0);
  const std::string hello =
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test\r\nX-Ultrapeer: True\r\n"
      "X-Query-Routing: 0.1\r\n\r\n";
  ::send(servent, hello.data(), hello.size(), MSG_NOSIGNAL);
  // The status line with its line end is exactly 21 characters, so the headers after it are left
  // out of the comparison.
  EXPECT_EQ(test::ReadHeaderBlock(servent).substr(0, 21), "GNUTELLA/0.6 200 OK\r\n");
  // The 0.6 handshake has three steps: our request, the node's answer and this confirmation, after
  // which descriptors may flow.
  const std::string ok = "GNUTELLA/0.6 200 OK\r\n\r\n";
  ::send(servent, ok.data(), ok.size(), MSG_NOSIGNAL);
  // The push must not be sent before the node counts this connection as established.
  ASSERT_TRUE(test::WaitFor([&] { return node_.Has("status", "nodes\t1"); }));

  // Where the node is to push: a listener of this test.
  const int listener = test::BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
  // Port 0 lets the system choose, and LocalPort reads the choice back for the push. Listening
  // starts before the push goes out, so the node's connection finds an open port.
  ASSERT_EQ(::listen(listener, 2), 0);
  const std::vector<std::string> id = node_.Field("clientid", "clientid");
  ASSERT_EQ(id.size(), 2u);
  ASSERT_EQ(id[1].size(), 32u);
  Guid serventId{};
  // Two hex digits make one byte, in printed order: byte 3 comes from characters 6 and 7. The 32
  // characters checked above fill the 16 bytes.
  for (size_t i = 0; i < serventId.size(); ++i)
    serventId[i] = static_cast<uint8_t>(std::stoi(id[1].substr(2 * i, 2), nullptr, 16));
  Guid guid{};
  guid.fill(0x5A);
  // The push carries the index as a number, while the URLs use the text the console printed.
  // inet_addr already returns the address in network byte order.
  const std::string push = BuildPush(guid, 3, serventId, static_cast<uint32_t>(std::stoul(smallIndex_)),
                                     ::inet_addr("127.0.0.1"), test::LocalPort(listener));
  ::send(servent, push.data(), push.size(), MSG_NOSIGNAL);

  // On Linux a receive timeout on a listening socket also bounds accept, so a node that never
  // connects fails the test after 20 seconds and does not hang it.
  timeval tv{20, 0};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int pushed = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(pushed, 0) << node_.Stderr();
  ::setsockopt(pushed, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Read byte by byte, so nothing after the closing pair of newlines is taken from the socket.
  std::string giv;
  char c;
  while (giv.find("\n\n") == std::string::npos && ::recv(pushed, &c, 1, 0) == 1) giv += c;
  // The name stands here with its plain space, unlike the %20 of the request URL.
  EXPECT_EQ(giv, "GIV " + smallIndex_ + ":" + id[1] + "/small file.bin\n\n");

  // Although the node opened this connection, the GET travels from our side over the same socket.
  const std::string get = "GET /get/" + smallIndex_ + "/small%20file.bin HTTP/1.1\r\n"
                          "Range: bytes=500000-\r\n\r\n";
  ::send(pushed, get.data(), get.size(), MSG_NOSIGNAL);
  const std::string header = test::ReadHeaderBlock(pushed);
  EXPECT_EQ(header.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << header;
  EXPECT_NE(header.find("Content-Range: bytes 500000-999999/1000000\r\n"), std::string::npos);
  std::string body;
  char buffer[65536];
  // Ends when the node closes the connection, or when the receive timeout passes without data; the
  // comparison below then decides whether the body is complete.
  for (ssize_t n; (n = ::recv(pushed, buffer, sizeof buffer, 0)) > 0;)
    body.append(buffer, static_cast<size_t>(n));
  EXPECT_TRUE(body == small_.substr(500000));
  ::close(pushed);
  ::close(listener);
  ::close(servent);
}

// With an upload limit the bytes go out a budget at a time, shared out by the controller's tick;
// the file still arrives whole and exact.
TEST(UploadLimitInteropTest, ALimitedUploadDeliversTheWholeFile) {
  ::signal(SIGPIPE, SIG_IGN);
  // Not part of the fixture above, because the limit has to be on disk before the node starts.
  test::TempDir root("upload-limit");
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  // At 100 KB a tick, 600,000 bytes need about six ticks, so the transfer has to continue across
  // several budgets.
  const std::string content = RandomBytes(600'000, 3);
  std::ofstream(shared / "limited.bin", std::ios::binary) << content;
  NodeProcess node(root.path(), "node", FreePort(), 100);
  // 100 KB a tick of 100 ms: a few ticks for the whole file.
  std::ofstream(node.Work() / "P2pConfig.ini") << "[Bandwidth]\nBandwidthUp=100\n";
  ASSERT_TRUE(node.Start()) << node.Stderr();
  EXPECT_EQ(node.Lines("share " + shared.string()), std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] { return node.Has("hashed", "hashed\t1\t1"); }, 60s));
  const std::vector<std::string> files = node.Lines("files");
  ASSERT_EQ(files.size(), 1u);
  // With a single shared file the index is simply the text before the first tab.
  const std::string index = files[0].substr(0, files[0].find('\t'));
  const fs::path body = root / "limited.out";
  Subprocess curl({"/usr/bin/curl", "-s", "--max-time", "60", "-o", body.string(),
                   "http://127.0.0.1:" + std::to_string(node.Port()) + "/get/" + index +
                       "/limited.bin"},
                  {}, root.path());
  ASSERT_EQ(curl.Wait(90s), 0) << node.Stderr();
  EXPECT_TRUE(ReadFile(body) == content);
}

}  // namespace
}  // namespace mirelune
