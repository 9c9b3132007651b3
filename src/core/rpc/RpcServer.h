// The remote control's listener: HTTP on one TCP port, on the window thread's loop, so the
// methods it runs see the engine as the windows do. A client off the whitelist is refused as it
// connects, before anything it sends is read; every request then passes the login and the
// session-id handshake before its JSON body is read; bodies beyond a cap are refused unread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/rpc/RpcHttp.h"
#include "core/rpc/RpcRequest.h"

namespace mirelune {
class EventLoop;
}

namespace mirelune::rpc {

struct RpcServerOptions {
  std::string bindAddress = "127.0.0.1";  // dotted IPv4; "0.0.0.0" every interface
  uint16_t port = 9091;                   // 0: any free port (see Port())
  std::string username;                   // empty: no login asked
  std::string password;
  std::string whitelist = "127.0.0.1";
  size_t maxRequestBytes = 16u << 20;  // header block plus body (a torrent file's base64 fits)
  int maxConnections = 64;
  // A connection with nothing sent nor answered for this long is closed (a call that runs is
  // waited for).
  std::chrono::milliseconds idleTimeout{30000};
};

// What the methods answer: the result ("success" or why not) and the arguments.
struct RpcAnswer {
  std::string result = "success";
  nlohmann::json arguments = nlohmann::json::object();
};
using RpcDone = std::function<void(RpcAnswer)>;
// Runs one call on the loop's thread; calls `done` once, now or later (also on the loop thread).
using RpcHandler = std::function<void(const RpcCall&, RpcDone)>;

class RpcServer {
 public:
  RpcServer(EventLoop& loop, RpcHandler handler);
  ~RpcServer();  // Stop()
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Binds and listens; false with `error` when the address or port cannot be had, the address
  // is refused by the network boundary or the whitelist is malformed.
  bool Start(const RpcServerOptions& options, std::string& error);
  // Closes the listener and every connection; an answer still due is dropped.
  void Stop();
  bool Running() const { return listenFd_ >= 0; }
  uint16_t Port() const { return port_; }
  const std::string& SessionId() const { return gate_.sessionId; }

 private:
  struct Connection;
  void Accept();
  void OnEvents(uint64_t id, uint32_t events);
  void ServeBuffered(uint64_t id);
  void Answer(uint64_t id, const std::string& bytes, bool keepAlive);
  void Flush(uint64_t id);
  void Close(uint64_t id);
  // Closes idle connections; gives the heap of large answers back to the system.
  void CloseIdle();

  EventLoop& loop_;
  RpcHandler handler_;
  RpcServerOptions options_;
  GateConfig gate_;
  int listenFd_ = -1;
  int listenWatch_ = -1;
  int idleTimer_ = -1;
  bool trimDue_ = false;  // a large answer went out since the last sweep
  uint16_t port_ = 0;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  // Lets a late `done` see that the server it answers for is gone.
  std::shared_ptr<bool> alive_;
};

}  // namespace mirelune::rpc
