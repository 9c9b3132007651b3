// The methods of the remote control, as a table (name → handler), run on the window thread
// against the engine session: its Transfers list (one id space for every kind of job: the job
// numbers), its settings and its torrent side. Tracks what the list does not keep itself: when
// a job was first seen and finished, and which jobs went away, for "recently-active".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rpc/RpcAddMethod.h"
#include "core/rpc/RpcJobs.h"
#include "core/rpc/RpcServer.h"

namespace mirelune {
class EngineSession;
class EventLoop;
class TransferJobList;
}  // namespace mirelune

namespace mirelune::rpc {

class RpcMethods {
 public:
  RpcMethods(EventLoop& loop, EngineSession& session);
  ~RpcMethods();
  RpcMethods(const RpcMethods&) = delete;
  RpcMethods& operator=(const RpcMethods&) = delete;

  void Call(const RpcCall& call, RpcDone done);
  // The server's session id, which session-get tells.
  void SetSessionId(const std::string& id);
  // Every method name the table holds.
  std::vector<std::string> Names() const;
  // Where a client may have files go, and the folder free-space may be asked of: the torrents'
  // download folder.
  std::filesystem::path AllowedDirectory() const;

  struct Context;
  using Handler = void (*)(Context&, const nlohmann::json& arguments, RpcDone& done);

 private:
  std::unique_ptr<Context> context_;
};

// Thrown inside handlers for an argument of the wrong type or value; the call answers its text.
struct ArgumentError {
  std::string text;
};

struct RpcMethods::Context {
  Context(EventLoop& l, EngineSession& s) : loop(l), session(s) {}
  EventLoop& loop;
  EngineSession& session;
  TransferJobList* Jobs() const;
  // Per job: when it was first seen, when it was seen finished, its last status and when that
  // changed.
  struct Seen {
    int64_t added = 0;
    int64_t done = 0;
    int status = -1;
    int64_t changed = 0;
  };
  std::map<uint32_t, Seen> seen;
  std::map<uint32_t, int64_t> removed;  // job → when it left the list
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  const std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  uint64_t filesAdded = 0;
  std::string sessionId;  // the server's, which session-get tells
  RpcAddFetches fetches;  // last: joined first, while the rest is still there
  // Brings `seen` and `removed` up to date with the list.
  void Observe();
  // The rows `ids` names (absent: every row); `recently` true for "recently-active".
  std::vector<int> Rows(const nlohmann::json& arguments, bool* recently = nullptr);
  JobFacts FactsOf(int row);
};

// The handlers, by group (RpcSessionMethods.cpp, RpcTorrentMethods.cpp, RpcAddMethod.cpp).
void SessionGet(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void SessionSet(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void SessionStats(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void FreeSpace(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void PortTest(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentGet(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentStart(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentStop(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentRemove(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentVerify(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentReannounce(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentSet(RpcMethods::Context&, const nlohmann::json&, RpcDone&);
void TorrentAdd(RpcMethods::Context&, const nlohmann::json&, RpcDone&);

// Typed argument readers: nullopt when absent, ArgumentError when of another type.
std::optional<bool> BoolArg(const nlohmann::json& arguments, const char* name);
std::optional<int64_t> IntArg(const nlohmann::json& arguments, const char* name);
std::optional<double> NumberArg(const nlohmann::json& arguments, const char* name);
std::optional<std::string> TextArg(const nlohmann::json& arguments, const char* name);
// A list of file indices.
std::optional<std::vector<size_t>> IndexListArg(const nlohmann::json& arguments, const char* name);
int64_t NowSeconds();
// Whether an absolute path is the directory or inside it, once ".." and links are resolved.
bool InsideDirectory(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace mirelune::rpc
