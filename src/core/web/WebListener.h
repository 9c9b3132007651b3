// Serves WebServer answers on a TCP port: an accepting thread and a small pool of request threads,
// so a slow client or a long CGI script never holds up the others, and nothing runs on the window
// thread. Each connection carries one request (HTTP/1.0: the answer ends with the close).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/web/WebServer.h"

namespace mirelune {

struct WebListenerOptions {
  uint16_t port = 0;          // 0: any free port (see Port())
  bool allInterfaces = false; // false: this computer only (LocalOnlyBindAddress); true: every
                              // interface, or the process's bind address (loopback when
                              // MIRELUNE_LOOPBACK_ONLY is set)
  int threads = 8;            // requests served at once
  size_t maxRequestBytes = 1u << 20;  // header block plus body; longer requests get 413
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
