// The engine as both front ends run it: the application core (lock, directories, settings, the
// Gnutella controller), the torrent list, the periodic tick, the Transfers list with its
// controller and job numbers, and what is restored at start (the torrents that were seeding, the
// jobs of the list file). The desktop program and mirelune-node construct it the same way and start
// it in the same order; the windows only watch what it owns.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/AppCore.h"
#include "core/transfers/TransferJobList.h"

namespace mirelune {

class CGnuDoc;
class EventLoop;
class GnuDocTransfers;
class TorrentList;
namespace rpc {
class RpcMethods;
class RpcServer;
struct RpcServerOptions;
}  // namespace rpc

// What the command line may change for one run; nothing here is saved to the settings.
struct SessionOptions {
  std::string currentDirectory;  // where the program was started from (empty: unknown)
  std::chrono::milliseconds tick{1000};
  std::optional<TransferTiming> timing;  // unset: the pace of the tick (TimingFor)
  std::string announcedAddress;          // empty: the settings' address
  std::string announcedPort;             // empty: the settings' port
  std::optional<bool> compressLinks;
  std::string webRoot;  // empty: the settings' folder
  int webPort = -1;     // -1: the settings' port
  // The remote control: started when the settings turn it on or either of these is given.
  int rpcPort = -1;     // -1: the settings' port; 0: any free port
  std::string rpcBind;  // empty: the settings' address
};

class EngineSession {
 public:
  // `core` outlives the session: the desktop program reads its settings and directories too.
  EngineSession(EventLoop& loop, AppCore& core);
  // Stop() when it has not run.
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  enum class StartResult { kStarted, kAlreadyRunning, kWebServerFailed, kRpcFailed };
  // In this order: the core (lock, directories, settings, controller) with the run's address;
  // the controller on the loop (its listening socket opens); the torrent list, with its port,
  // limits and DHT; the torrents that were seeding; the web server; the tick; the Transfers list,
  // which loads its file and starts its schedulers; the remote control. kWebServerFailed
  // (kRpcFailed) only when the options name the web server's folder or port (the remote
  // control's port or address); otherwise a server that cannot listen is a note. The session
  // runs on in every case but kAlreadyRunning.
  StartResult Start(const SessionOptions& options);
  // Closes the remote control, saves the list and stops its workers while its controller still
  // exists, then that controller, the tick, the torrents (their "stopped" announces get the
  // farewell wait while the Gnutella side's disk worker is still there) and the core. Once.
  void Stop();

  // What the start had to say, one line each ("dht: …", "torrent NAME: seeding", "web server: …").
  const std::vector<std::string>& StartNotes() const { return notes_; }
  bool Started() const { return started_; }

  AppCore& Core() { return core_; }
  CGnuDoc* Doc() { return core_.GnuDoc(); }
  // Null before Start and when the core has no P2P controller.
  TransferJobList* Jobs() { return jobs_.get(); }
  GnuDocTransfers* Controller() { return controller_.get(); }
  TorrentList* Torrents() { return torrents_.get(); }
  // The remote control when it listens, else null.
  const rpc::RpcServer* Rpc() const { return rpc_.get(); }
  // The address it listens on ("0.0.0.0": every interface); empty when it does not.
  std::string RpcAddress() const;
  // Brings the remote control in line with the settings (rpc_enabled and the rest; a port or
  // address the run's options named stays): off stops it, a change restarts it, no change keeps
  // it and its session id. False with `error` when it should listen and cannot, or the session
  // does not run; the server that ran before then runs on.
  bool ApplyRpc(std::string& error);
  // On or off for the rest of this run whatever the settings say (the console's switch); then
  // as ApplyRpc.
  bool SwitchRpc(bool on, std::string& error);
  std::chrono::milliseconds TickPeriod() const { return tick_; }

  // The Transfers list's pauses for a tick of this length (the schedulers keep its pace).
  static TransferTiming TimingFor(std::chrono::milliseconds tick);
  // The torrent list of a Gnutella controller already on `loop`: in its directory, asking it for
  // the proxy choice and download path of now, writing through its disk worker. `doc` outlives
  // the list.
  static std::unique_ptr<TorrentList> MakeTorrents(EventLoop& loop, CGnuDoc& doc);

 private:
  // False when it should listen and cannot (the reason is a note).
  bool StartRpc(const SessionOptions& options);
  // Starts a server for `wanted` in place of the running one; the running one stays on failure.
  bool OpenRpc(const rpc::RpcServerOptions& wanted, std::string& error);

  EventLoop& loop_;
  AppCore& core_;
  std::chrono::milliseconds tick_{1000};
  int tickTimer_ = -1;
  std::unique_ptr<TorrentList> torrents_;
  std::unique_ptr<GnuDocTransfers> controller_;
  std::unique_ptr<TransferJobList> jobs_;
  std::unique_ptr<rpc::RpcMethods> rpcMethods_;
  std::unique_ptr<rpc::RpcServer> rpc_;
  std::unique_ptr<rpc::RpcServerOptions> rpcRunning_;  // what rpc_ was started with
  int rpcPort_ = -1;  // the run's options (SessionOptions::rpcPort, rpcBind)
  std::string rpcBind_;
  std::optional<bool> rpcSwitch_;  // SwitchRpc's word, over the settings and the options
  std::vector<std::string> notes_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace mirelune
