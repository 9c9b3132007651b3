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
#include "core/common/StandardDescriptors.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/session/EngineSession.h"
#include "core/settings/Directories.h"
#include "core/web/WebListener.h"
#include "node/Console.h"

using namespace mirelune;

// Collects the command line into one SessionOptions, starts an EngineSession on an event loop and
// an AppCore, and runs the loop until something makes it quit. Arguments are checked before
// anything is started, so a bad one leaves nothing to undo. The bind address, the standard
// descriptors and the signal blocking are then settled before the loop and the session exist.
// After the loop ends, the console goes first and the session is stopped second. The exit code is
// 0 for a normal end or --version, 1 when the program already runs, and 2 for a bad argument or a
// failed web or RPC server.
int main(int argc, char** argv) {
  // A value of -1 means "not given": it lies outside the ranges accepted below, where 0 is a real
  // choice for the web and RPC ports.
  long port = -1;
  long tickMs = 1000;
  std::string bind;
  bool deflate = true;
  std::string webRoot;
  long webPort = -1;
  long rpcPort = -1;
  std::string rpcBind;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kVersionText);
      return 0;
    }
    // An option that needs a value but stands last fails the i + 1 < argc test and falls through
    // the whole chain, so a lone "--port" prints the usage and returns 2.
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
      // ec must be read before is_directory, which overwrites it with its own result.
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
    } else if (std::strcmp(argv[i], "--rpc-port") == 0 && i + 1 < argc) {
      rpcPort = node::ParseNumber(argv[++i], 0, 65535);
      if (rpcPort < 0) {
        std::fprintf(stderr, "--rpc-port takes a number from 0 (any free port) to 65535\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--rpc-bind") == 0 && i + 1 < argc) {
      rpcBind = argv[++i];
      if (!ParseDottedAddress(rpcBind) && rpcBind != "0.0.0.0") {
        std::fprintf(stderr, "--rpc-bind takes a dotted IPv4 address such as 127.0.0.1\n");
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: mirelune-node [--port N] [--bind ADDR] [--no-deflate] [--tick-ms N] "
                   "[--web-root DIR] [--web-port N] [--rpc-port N] [--rpc-bind ADDR] "
                   "[--version]\n");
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
  EngineSession session(loop, core);
  SessionOptions options;
  options.currentDirectory = CurrentDirectory();
  options.tick = std::chrono::milliseconds(tickMs);
  if (port > 0) options.announcedPort = std::to_string(port);
  options.announcedAddress = bind;
  if (!deflate) options.compressLinks = false;
  options.webRoot = webRoot;
  // Passed on even when still -1, so the session can tell a port that was not given from 0, any
  // free port.
  options.webPort = static_cast<int>(webPort);
  options.rpcPort = static_cast<int>(rpcPort);
  options.rpcBind = rpcBind;
  const EngineSession::StartResult started = session.Start(options);
  if (started == EngineSession::StartResult::kAlreadyRunning) {
    std::fprintf(stderr, "%s\n", AppCore::kAlreadyRunning);
    return 1;
  }
  // Printed before the failure check below, so the notes also appear when the start ends with 2.
  for (const std::string& note : session.StartNotes()) std::fprintf(stderr, "%s\n", note.c_str());
  if (started == EngineSession::StartResult::kWebServerFailed ||
      started == EngineSession::StartResult::kRpcFailed)
    return 2;
  std::printf("%s %s node running in %s\n", kProgramName, kVersionText,
              core.workingDirectory.c_str());
  if (const WebListener* web = core.WebServerListener()) {
    // The port comes from the listener, since with --web-port 0 the option does not hold the real
    // number.
    std::printf("web server on port %u serving %s\n", static_cast<unsigned>(web->Port()),
                core.settings.web_root.c_str());
  }
  // Output to a pipe is buffered in full, so without this a program that started the node would
  // not see these lines yet.
  std::fflush(stdout);

  // A signal only ends loop.Run(); the stopping is done below in the ordinary flow of main.
  ShutdownSignals signals(loop, [&loop](int) { loop.Quit(); });
  bool quitCommanded = false;
  {
    // The block ends the console before session.Stop(), because it was handed the session's jobs
    // and torrents; QuitCommanded has to be read while it still exists.
    node::Console console(loop, core, session.Jobs(), session.Torrents(), &session);
    loop.Run();
    quitCommanded = console.QuitCommanded();
  }
  session.Stop();
  // This line closes the reply to the quit command. It comes after Stop, so whoever reads it knows
  // the session has stopped; after a signal no command is waiting for it.
  if (quitCommanded) std::printf(".\n");
  std::fflush(stdout);
  return 0;
}
