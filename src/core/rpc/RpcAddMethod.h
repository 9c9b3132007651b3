// What torrent-add keeps between calls: the threads fetching the addresses clients gave.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace mirelune::rpc {

// Joined when the methods go (each fetch ends within its time-out).
struct RpcAddFetches {
  std::vector<std::thread> threads;
  RpcAddFetches() = default;
  RpcAddFetches(const RpcAddFetches&) = delete;
  RpcAddFetches& operator=(const RpcAddFetches&) = delete;
  ~RpcAddFetches();
};

// Whether an http(s) answer is a torrent: its address ends in ".torrent" or its type says so.
bool LooksLikeTorrentAnswer(const std::string& url, const std::string& contentType);

}  // namespace mirelune::rpc
