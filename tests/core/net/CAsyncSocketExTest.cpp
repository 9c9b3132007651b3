// The socket on the event loop with real loopback peers: connects by address and by name,
// failed lookups, the notification rules (spurious reads, stale slots, close once, write after
// would-block), posted layer events, listening and datagram sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"
#include "core/net/EventLoop.h"
#include "core/net/SocketError.h"
#include "core/net/TestPeers.h"

namespace mirelune {
namespace {

using test::RecordingSocket;
using test::RunUntil;
using test::ServerThread;

size_t Count(const RecordingSocket& s, const std::string& event) {
  return static_cast<size_t>(std::count(s.events.begin(), s.events.end(), event));
}

TEST(CAsyncSocketExTest, DottedAndNamedHostsConnectAndCarryData) {
  EventLoop loop;
  ServerThread echo(test::EchoSession());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    RecordingSocket s(loop);
    ASSERT_TRUE(s.Create());
    bool ok = s.Connect(host, echo.Port());
    if (std::string(host) == "localhost") {
      // A name is looked up off the thread: pending, never done at once.
      EXPECT_TRUE(ok);
      EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
      EXPECT_TRUE(s.events.empty());
    } else {
      EXPECT_TRUE(ok || GetLastSocketError() == kWsaEwouldblock);
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Has("write 0"); }));
    EXPECT_EQ("connect 0", s.events.front());
    ASSERT_EQ(5, s.Send("hello", 5));
    ASSERT_TRUE(RunUntil(loop, [&] { return s.received == "hello"; }));
    s.Close();
  }
}

TEST(CAsyncSocketExTest, FailedConnectsEndInOnConnectWithTheError) {
  EventLoop loop;
  ServerThread server([](int) {});

  // A name the boundary refuses is a failed lookup: reported later, nothing is attempted.
  RecordingSocket named(loop);
  ASSERT_TRUE(named.Create());
  EXPECT_TRUE(named.Connect("peer.invalid", server.Port()));
  EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
  ASSERT_TRUE(RunUntil(loop, [&] { return !named.events.empty(); }));
  EXPECT_EQ("connect " + std::to_string(kWsaEacces), named.events.front());
  EXPECT_EQ(0, server.Accepted());

  // Nobody listening.
  RecordingSocket refused(loop);
  ASSERT_TRUE(refused.Create());
  refused.Connect("127.0.0.1", test::FreePort());
  ASSERT_TRUE(RunUntil(loop, [&] { return !refused.events.empty(); }));
  EXPECT_EQ("connect " + std::to_string(kWsaEconnrefused), refused.events.front());

  // An address outside the loopback network is refused at once.
  RecordingSocket outside(loop);
  ASSERT_TRUE(outside.Create());
  EXPECT_FALSE(outside.Connect("10.1.2.3", 80));
  EXPECT_EQ(kWsaEacces, GetLastSocketError());

  // Closing cancels a running lookup: no OnConnect afterwards.
  RecordingSocket cancelled(loop);
  ASSERT_TRUE(cancelled.Create());
  EXPECT_TRUE(cancelled.Connect("localhost", server.Port()));
  cancelled.Close();
  test::Spin(loop, 40);
  EXPECT_TRUE(cancelled.events.empty());
  EXPECT_TRUE(outside.events.empty());
}

TEST(CAsyncSocketExTest, CreateAndAddLayerRules) {
  EventLoop loop;
  RecordingSocket s(loop);
  CProxyLayer layer;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Create());
  EXPECT_EQ(kWsaEalready, GetLastSocketError());
  EXPECT_FALSE(s.AddLayer(&layer));  // only before the handle exists
  s.Close();
  EXPECT_TRUE(s.AddLayer(&layer));

  // A socket belongs to its loop's thread.
  RecordingSocket other(loop);
  bool created = true;
  std::thread([&] { created = other.Create(); }).join();
  EXPECT_FALSE(created);
}

// Two attached connections with data waiting, so both notices come in one dispatch.
struct ReadablePair {
  std::pair<int, int> a = test::TcpPair();
  std::pair<int, int> b = test::TcpPair();
  void Fill() const {
    test::WriteAll(a.second, "to a");
    test::WriteAll(b.second, "to b");
  }
  ~ReadablePair() {
    ::close(a.second);
    ::close(b.second);
  }
};

TEST(CAsyncSocketExTest, ReadNoticeWithNothingWaitingIsDropped) {
  EventLoop loop;
  ReadablePair pair;
  RecordingSocket sa(loop), sb(loop);
  ASSERT_TRUE(sa.Attach(pair.a.first));
  ASSERT_TRUE(sb.Attach(pair.b.first));
  test::Spin(loop, 2);  // the write notices of the attach
  sa.events.clear();
  sb.events.clear();
  pair.Fill();
  // Whoever is told first reads the other one dry too.
  sa.hook = [&](RecordingSocket&, const std::string& e) {
    if (e == "read 0") sb.Drain();
  };
  sb.hook = [&](RecordingSocket&, const std::string& e) {
    if (e == "read 0") sa.Drain();
  };
  ASSERT_TRUE(RunUntil(loop, [&] { return sa.received == "to a" && sb.received == "to b"; }));
  test::Spin(loop);
  EXPECT_EQ(1u, Count(sa, "read 0") + Count(sb, "read 0"));
  EXPECT_EQ(0, sa.emptyReads + sb.emptyReads);
}

TEST(CAsyncSocketExTest, NoticeForAClosedSocketNeverReachesTheSocketInItsSlot) {
  EventLoop loop;
  ReadablePair pair;
  RecordingSocket sa(loop), sb(loop);
  ASSERT_TRUE(sa.Attach(pair.a.first));
  ASSERT_TRUE(sb.Attach(pair.b.first));
  test::Spin(loop, 2);
  pair.Fill();
  std::unique_ptr<RecordingSocket> reuser;
  RecordingSocket* closed = nullptr;
  // The first one told closes the other and puts a listening socket into its slot; the
  // other's notice of the same dispatch must not reach either of them.
  auto closeOther = [&](RecordingSocket& self, RecordingSocket& other) {
    if (closed != nullptr) return;
    (void)self;
    const int slot = other.SlotIndex();
    other.Close();
    closed = &other;
    other.events.clear();
    for (int i = 0; i < 2 * 512 && !reuser; ++i) {
      auto s = std::make_unique<RecordingSocket>(loop);
      ASSERT_TRUE(s->Create());
      if (s->SlotIndex() == slot) reuser = std::move(s);
    }
    ASSERT_TRUE(reuser);
    ASSERT_TRUE(reuser->Listen());
  };
  sa.hook = [&](RecordingSocket& self, const std::string& e) {
    if (e == "read 0") closeOther(self, sb);
  };
  sb.hook = [&](RecordingSocket& self, const std::string& e) {
    if (e == "read 0") closeOther(self, sa);
  };
  ASSERT_TRUE(RunUntil(loop, [&] { return closed != nullptr; }));
  test::Spin(loop);
  EXPECT_TRUE(closed->events.empty());
  EXPECT_TRUE(reuser->events.empty());
}

TEST(CAsyncSocketExTest, CloseComesOnceAndAfterTheData) {
  EventLoop loop;
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "owner reads" : "owner does not read");
    auto [mine, peer] = test::TcpPair();
    RecordingSocket s(loop);
    s.readOnReceive = reading;
    ASSERT_TRUE(s.Attach(mine));
    test::WriteAll(peer, "bye");
    ::close(peer);
    ASSERT_TRUE(RunUntil(loop, [&] { return s.Has("close 0"); }));
    test::Spin(loop);
    EXPECT_EQ(1u, Count(s, "close 0"));
    // An owner that does not read is told of the data once, not over and over.
    EXPECT_EQ(1u, Count(s, "read 0"));
    EXPECT_LT(std::find(s.events.begin(), s.events.end(), "read 0"),
              std::find(s.events.begin(), s.events.end(), "close 0"));
    if (reading) {
      EXPECT_EQ("bye", s.received);
    }
  }
}

TEST(CAsyncSocketExTest, WriteNoticeReturnsAfterASendWouldBlock) {
  EventLoop loop;
  auto [mine, peer] = test::TcpPair();
  RecordingSocket s(loop);
  ASSERT_TRUE(s.Attach(mine));
  ASSERT_TRUE(RunUntil(loop, [&] { return s.Has("write 0"); }));
  test::Spin(loop);
  EXPECT_EQ(1u, Count(s, "write 0"));  // writable all along, but told once

  std::string chunk(65536, 'x');
  size_t sent = 0;
  for (;;) {
    int n = s.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (n < 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
  std::string sink;
  ASSERT_TRUE(test::ReadExactly(peer, sent, &sink));
  ASSERT_TRUE(RunUntil(loop, [&] { return Count(s, "write 0") == 2; }));
  s.Close();
  ::close(peer);
}

// A layer that, once connected, posts connect, read and write to its owner and keeps the
// socket's own notices to itself.
class PostingLayer : public CSocketLayer {
 public:
  std::vector<std::string>* log = nullptr;

 protected:
  void OnConnect(int error) override {
    log->push_back("layer handler begins");
    if (error == 0) {
      TriggerEvent(kFdConnect, 0);
      TriggerEvent(kFdRead, 0);
      TriggerEvent(kFdWrite, 0);
    }
    log->push_back("layer handler ends");
  }
  void OnSend(int) override {}
  void OnReceive(int) override {}
};

TEST(CAsyncSocketExTest, PostedEventsFollowTheHandlerInOrderAndDieWithTheSocket) {
  EventLoop loop;
  ServerThread echo(test::EchoSession());
  for (bool closeOnConnect : {false, true}) {
    SCOPED_TRACE(closeOnConnect ? "closed in OnConnect" : "left open");
    std::vector<std::string> log;
    PostingLayer layer;
    layer.log = &log;
    RecordingSocket s(loop);
    s.readOnReceive = false;
    s.hook = [&](RecordingSocket& self, const std::string& e) {
      log.push_back(e);
      if (closeOnConnect && e == "connect 0") self.Close();
    };
    ASSERT_TRUE(s.AddLayer(&layer));
    ASSERT_TRUE(s.Create());
    s.Connect("127.0.0.1", echo.Port());
    ASSERT_TRUE(RunUntil(loop, [&] { return log.size() >= 3; }));
    test::Spin(loop);
    std::vector<std::string> expected = {"layer handler begins", "layer handler ends", "connect 0"};
    if (!closeOnConnect) {
      expected.push_back("read 0");
      expected.push_back("write 0");
    }
    EXPECT_EQ(expected, log);
  }
}

TEST(CAsyncSocketExTest, ListeningSocketAcceptsIntoAnotherSocket) {
  EventLoop loop;
  RecordingSocket listener(loop), accepted(loop);
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, kFdAllEvents, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen());
  std::string address;
  unsigned port = 0;
  ASSERT_TRUE(listener.GetSockName(&address, &port));
  listener.hook = [&](RecordingSocket& self, const std::string& e) {
    if (e == "accept 0") {
      EXPECT_TRUE(self.Accept(accepted));
    }
  };
  int peer = test::ConnectTo(static_cast<uint16_t>(port));
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(RunUntil(loop, [&] { return accepted.GetSocketHandle() >= 0; }));
  test::WriteAll(peer, "over here");
  ASSERT_TRUE(RunUntil(loop, [&] { return accepted.received == "over here"; }));
  EXPECT_TRUE(accepted.Has("write 0"));
  std::string peerAddress;
  ASSERT_TRUE(accepted.GetPeerName(&peerAddress, &port));
  EXPECT_EQ("127.0.0.1", peerAddress);
  ::close(peer);
}

class DatagramSocket : public CAsyncSocket {
 public:
  using CAsyncSocket::CAsyncSocket;
  std::string got, from;
  unsigned fromPort = 0;
  void OnReceive(int) override {
    char buffer[1500];
    int n = ReceiveFrom(buffer, sizeof buffer, &from, &fromPort);
    if (n >= 0) got.assign(buffer, static_cast<size_t>(n));
  }
};

TEST(CAsyncSocketExTest, DatagramsArriveAndLeaveOnlyWithinTheBoundary) {
  EventLoop loop;
  DatagramSocket a(loop), b(loop);
  ASSERT_TRUE(a.Create(0, SOCK_DGRAM));
  ASSERT_TRUE(b.Create(0, SOCK_DGRAM));
  std::string address;
  unsigned aPort = 0, bPort = 0;
  ASSERT_TRUE(a.GetSockName(&address, &aPort));
  ASSERT_TRUE(b.GetSockName(&address, &bPort));
  EXPECT_EQ("127.0.0.1", address);  // loopback-only binds to loopback by default
  ASSERT_EQ(4, a.SendTo("ping", 4, bPort, "127.0.0.1"));
  ASSERT_TRUE(RunUntil(loop, [&] { return b.got == "ping"; }));
  EXPECT_EQ(aPort, b.fromPort);
  int on = 1;
  ASSERT_TRUE(a.SetSockOpt(SO_BROADCAST, &on, sizeof on));
  EXPECT_EQ(-1, a.SendTo("ping", 4, bPort, "255.255.255.255"));
  EXPECT_EQ(kWsaEacces, GetLastSocketError());
}

}  // namespace
}  // namespace mirelune
