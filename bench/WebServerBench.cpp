// Serves one directory with the web listener until SIGINT or SIGTERM, for bench/web_server.sh to
// measure against another server. Usage: bench_WebServerBench ROOT PORT [THREADS]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/web/WebListener.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT PORT [THREADS]\n", argv[0]);
    return 2;
  }
  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  mirelune::WebServerConfig config;
  config.root = argv[1];
  mirelune::WebListenerOptions options;
  options.port = static_cast<uint16_t>(std::atoi(argv[2]));
  if (argc > 3) options.threads = std::atoi(argv[3]);
  mirelune::WebListener listener;
  std::string error;
  if (!listener.Start(config, options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", listener.Port());
  std::fflush(stdout);
  int signo = 0;
  sigwait(&stopSignals, &signo);
  listener.Stop();
  return 0;
}
