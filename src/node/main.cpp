// mirelune-node: the engine without windows. It starts and stops like the desktop program and
// is driven by commands on standard input, one per line; every reply is zero or more lines of
// tab-separated fields followed by a line "." (the console is in Console.cpp, its commands in
// commands/).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/AppCore.h"
#include "core/app/ShutdownSignals.h"
#include "core/app/Version.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/StandardDescriptors.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/settings/Directories.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "core/web/WebListener.h"
#include "node/Console.h"

using namespace mirelune;

int main(int argc, char** argv) {
  long port = -1;
  long tickMs = 1000;
  std::string bind;
  bool deflate = true;
  std::string webRoot;
  long webPort = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = node::ParseNumber(argv[++i], 1, 65535);
      if (port < 0) {
        std::fprintf(stderr, "--port takes a number from 1 to 65535\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--tick-ms") == 0 && i + 1 < argc) {
      tickMs = node::ParseNumber(argv[++i], 10, 60000);
      if (tickMs < 0) {
        std::fprintf(stderr, "--tick-ms takes a number from 10 to 60000\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--bind") == 0 && i + 1 < argc) {
      bind = argv[++i];
      if (!ParseDottedAddress(bind)) {
        std::fprintf(stderr, "--bind takes a dotted IPv4 address such as 127.0.0.2\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--no-deflate") == 0) {
      deflate = false;
    } else if (std::strcmp(argv[i], "--web-root") == 0 && i + 1 < argc) {
      std::error_code ec;
      webRoot = std::filesystem::absolute(argv[++i], ec).string();
      if (ec || !std::filesystem::is_directory(webRoot, ec)) {
        std::fprintf(stderr, "--web-root takes an existing folder\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--web-port") == 0 && i + 1 < argc) {
      webPort = node::ParseNumber(argv[++i], 0, 65535);
      if (webPort < 0) {
        std::fprintf(stderr, "--web-port takes a number from 0 (any free port) to 65535\n");
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: mirelune-node [--port N] [--bind ADDR] [--no-deflate] [--tick-ms N] "
                   "[--web-root DIR] [--web-port N] [--version]\n");
      return 2;
    }
  }
  // Every socket listens and sends on the bound address: the Gnutella port, LAN discovery, the
  // DHT and the torrents' port alike. One that is not this machine's is only announced.
  if (!bind.empty()) {
    const uint32_t address = ParseDottedAddress(bind).value_or(0);
    if (IsAddressOfThisComputer(address)) {
      SetProcessBindAddress(address);
    } else {
      std::fprintf(stderr,
                   "--bind %s is not an address of this computer: it is announced, and sockets "
                   "take every interface\n",
                   bind.c_str());
    }
  }
  // Started with standard input closed, the listening socket would take number 0 and be read as
  // the command input.
  GuardStandardDescriptors();
  ShutdownSignals::BlockInThisProcess();

  EventLoop loop;
  AppCore core;
  if (core.Start(CurrentDirectory()) == AppCore::StartResult::AlreadyRunning) {
    std::fprintf(stderr, "%s\n", AppCore::kAlreadyRunning);
    return 1;
  }
  CGnuDoc* doc = core.GnuDoc();
  if (port > 0 || !bind.empty()) {
    if (port > 0) core.announcedPort = std::to_string(port);
    if (!bind.empty()) core.announcedAddress = bind;
    doc->SetAnnouncedAddress(core.announcedAddress, core.announcedPort);
  }
  if (!deflate) doc->Config().compressLinks = false;
  doc->AttachLoop(loop);
  core.ApplyTorrentSettings();
  std::string dhtError;
  if (!core.ApplyDht(dhtError)) std::fprintf(stderr, "dht: %s\n", dhtError.c_str());
  // The torrents that were seeding when the node last ran seed on.
  if (TorrentList* torrents = doc->Torrents()) {
    for (const TorrentList::RestoredSeed& seed : torrents->RestoreSeeds())
      std::fprintf(stderr, "torrent %s: %s\n", seed.name.c_str(), seed.state.c_str());
  }
  std::printf("%s %s node running in %s\n", kProgramName, kVersionText,
              core.workingDirectory.c_str());
  // The web server: the settings' folder and port unless the command line names them (for this
  // run only).
  if (!webRoot.empty()) core.settings.web_root = webRoot;
  if (webPort >= 0) core.settings.web_port = static_cast<int32_t>(webPort);
  if (!core.settings.web_root.empty()) {
    std::string webError;
    if (!core.ApplyWebServer(webError)) {
      std::fprintf(stderr, "web server: %s\n", webError.c_str());
      if (!webRoot.empty() || webPort >= 0) return 2;
    } else {
      std::printf("web server on port %u serving %s\n",
                  static_cast<unsigned>(core.WebServerListener()->Port()),
                  core.settings.web_root.c_str());
    }
  }
  std::fflush(stdout);

  ShutdownSignals signals(loop, [&loop](int) { loop.Quit(); });
  int tick = loop.AddTimer(std::chrono::milliseconds(tickMs), [&core] {
    if (CGnuDoc* d = core.GnuDoc()) d->Tick();
  });
  // The Transfers list; its schedulers keep the pace of the tick.
  std::unique_ptr<GnuDocTransfers> controller;
  std::unique_ptr<TransferJobList> transfers;
  if (doc != nullptr) {
    controller = std::make_unique<GnuDocTransfers>(*doc);
    const std::chrono::milliseconds tickPeriod(tickMs);
    TransferTiming timing;
    timing.idle = 6 * tickPeriod;
    timing.afterStart = tickPeriod;
    timing.perRow = tickPeriod / 10;
    timing.poll = tickPeriod;
    transfers = std::make_unique<TransferJobList>(
        loop, controller.get(),
        TransferPaths{core.temporaryDirectory, core.libraryDirectory},
        core.settings.threads_download, timing);
    transfers->Start();
  }
  bool quitCommanded = false;
  {
    node::Console console(loop, core, transfers.get());
    loop.Run();
    quitCommanded = console.QuitCommanded();
  }
  // The list is saved and its workers stopped while the controller still exists.
  if (transfers) transfers->Shutdown();
  transfers.reset();
  controller.reset();
  loop.RemoveTimer(tick);
  core.Stop();
  if (quitCommanded) std::printf(".\n");
  std::fflush(stdout);
  return 0;
}
