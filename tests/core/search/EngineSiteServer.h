// A search site in miniature on 127.0.0.1 for the scraper's tests: fixed pages by exact path
// (with or without Content-Length, or only a header announcing a file's length), 404 for
// anything else, and a record of every request (path, agent, HTTP version).
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/TestPeers.h"

namespace mirelune::test {

class EngineSiteServer {
 public:
  struct Request {
    std::string path;
    std::string agent;
    std::string version;
  };

  EngineSiteServer() : server_([this](int fd) { Session(fd); }) {}
  ~EngineSiteServer() { Release(); }

  uint16_t Port() const { return server_.Port(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }
  std::string Url(const std::string& path) const { return "http://" + Host() + path; }

  // A page sent with its Content-Length, or without one (then the connection end marks its end).
  void Page(const std::string& path, std::string body, bool withLength = true) {
    std::lock_guard<std::mutex> lock(m_);
    routes_[path] = {std::move(body), withLength, std::nullopt};
  }
  // A file: only a header announcing `length` bytes is sent (a size query reads no body).
  void File(const std::string& path, uint64_t length) {
    std::lock_guard<std::mutex> lock(m_);
    routes_[path] = {{}, true, length};
  }
  // Requests for `path` are answered only after Release().
  void Hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    held_ = path;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    held_.reset();
    cv_.notify_all();
  }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const Request& r : Requests()) paths.push_back(r.path);
    return paths;
  }

 private:
  struct Route {
    std::string body;
    bool withLength = true;
    std::optional<uint64_t> announced;
  };

  static void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  void Session(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = line.substr(sp2 + 1);
    const size_t agent = head.find("\r\nUser-Agent: ");
    if (agent != std::string::npos) {
      const size_t start = agent + 14;
      request.agent = head.substr(start, head.find("\r\n", start) - start);
    }
    std::optional<Route> route;
    {
      std::unique_lock<std::mutex> lock(m_);
      requests_.push_back(request);
      cv_.wait(lock, [&] { return held_ != request.path; });
      auto it = routes_.find(request.path);
      if (it != routes_.end()) route = it->second;
    }
    if (!route) {
      SendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    } else if (route->announced) {
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(*route->announced) +
                      "\r\n\r\n");
    } else {
      std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n";
      if (route->withLength)
        reply += "Content-Length: " + std::to_string(route->body.size()) + "\r\n";
      SendAll(fd, reply + "\r\n" + route->body);
    }
    ::shutdown(fd, SHUT_WR);
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Route> routes_;
  std::optional<std::string> held_;
  std::vector<Request> requests_;
  ServerThread server_;  // last: its sessions stop before the routes go
};

}  // namespace mirelune::test
