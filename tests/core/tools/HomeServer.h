// A home server for upgrade-check tests on 127.0.0.1: fixed pages by path (other paths get the
// default status), every request head recorded, and answers that can be held back until the test
// releases them. Also serves as a proxy that answers everything alike (absolute targets are
// reduced to their path).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/net/TestPeers.h"
#include "core/tools/UpgradeCheck.h"

namespace mirelune::test {

class HomeServer {
 public:
  struct Page {
    int status = 200;
    std::string body;
  };

  explicit HomeServer(std::map<std::string, Page> pages, int defaultStatus = 404)
      : pages_(std::move(pages)), defaultStatus_(defaultStatus) {}
  ~HomeServer() { Release(); }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  uint16_t Port() const { return server_.Port(); }

  // Answers wait until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }

  // The request heads received so far, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The paths requested so far, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const std::string& head : Requests()) out.push_back(PathOf(head));
    return out;
  }

 private:
  static std::string PathOf(const std::string& head) {
    const size_t start = head.find(' ');
    const size_t end = head.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos) return {};
    std::string target = head.substr(start + 1, end - start - 1);
    if (target.starts_with("http://")) {
      const size_t slash = target.find('/', 7);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    return target;
  }

  void Serve(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (head.empty()) return;
    Page page{defaultStatus_, "<html>default</html>"};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(head);
      cv_.wait(lock, [this] { return !held_; });
      auto it = pages_.find(PathOf(head));
      if (it != pages_.end()) page = it->second;
    }
    WriteAll(fd, "HTTP/1.1 " + std::to_string(page.status) +
                     " Answer\r\nContent-Type: text/html\r\nContent-Length: " +
                     std::to_string(page.body.size()) + "\r\nConnection: close\r\n\r\n" +
                     page.body);
    ::shutdown(fd, SHUT_WR);
  }

  const std::map<std::string, Page> pages_;
  const int defaultStatus_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::string> requests_;
  ServerThread server_{[this](int fd) { Serve(fd); }};  // last: stops before the rest goes
};

// A direct check of `homeServer` that gives up quickly and hardly pauses between attempts.
inline UpgradeCheckInput QuickCheckInput(const std::string& homeServer) {
  UpgradeCheckInput in;
  in.homeServer = homeServer;
  in.timeout = std::chrono::milliseconds(5000);
  in.retryPause = std::chrono::milliseconds(10);
  return in;
}

}  // namespace mirelune::test
