// Serves WebServer answers on a TCP port. One epoll set holds the listening socket and every
// connection; a small pool of threads takes one ready socket at a time, reads what has come,
// answers a request once it is complete and sends as much as the socket takes. No thread ever
// waits on a client, so slow or silent clients hold nothing but their socket; a long CGI script
// holds only the thread running it. Connections stay open between requests (HTTP/1.1, or
// HTTP/1.0 with "Connection: keep-alive"); deadlines and per-address caps bound what one client
// can keep.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/web/WebServer.h"

namespace mirelune {

struct WebListenerOptions {
  uint16_t port = 0;          // 0: any free port (see Port())
  bool allInterfaces = false;  // false: this computer only (LocalOnlyBindAddress); true: every
                               // interface, or the process's bind address (loopback when
                               // MIRELUNE_LOOPBACK_ONLY is set)
  int threads = 8;            // requests served at once
  size_t maxRequestBytes = 1u << 20;  // header block plus body; longer requests get 413
  // A request's header block must be complete this long after its first byte (or, on a new
  // connection, after the connect); otherwise the connection is closed.
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds idleTimeout{15000};  // a kept connection waiting for its next request
  int maxPerAddress = 16;               // open connections from one client address; more get 503
  int maxConnections = 512;             // open connections in all; more get 503
  int maxRequestsPerConnection = 1000;  // the answer to the last one closes the connection
};

class WebListener {
 public:
  WebListener();
  ~WebListener();  // Stop()
  WebListener(const WebListener&) = delete;
  WebListener& operator=(const WebListener&) = delete;

  // Binds and starts serving. False with `error` set when the port cannot be bound or the root
  // is not a directory. The config's port is set to the bound port.
  bool Start(WebServerConfig config, const WebListenerOptions& options, std::string& error);
  // Closes the listening socket, ends open connections and running CGI children, joins threads.
  void Stop();

  bool Running() const;
  uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirelune
