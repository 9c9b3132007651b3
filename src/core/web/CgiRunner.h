// Runs one CGI child: argv without a shell, a fixed small environment, the request body on its
// standard input, standard output and error gathered until it ends (or is killed).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirelune {

struct CgiJob {
  std::vector<std::string> argv;          // argv[0] is the program's path
  std::vector<std::string> environment;   // "NAME=value" strings, in order
  std::filesystem::path workingDirectory;
  std::string input;                      // written to standard input, then it is closed
  std::chrono::milliseconds timeLimit{30000};
  size_t outputCap = 16u << 20;
};

struct CgiOutcome {
  enum class End {
    kExited,      // the child ended by itself (whatever its status)
    kStartFailed, // no pipe, no process, or the program could not be executed
    kTimedOut,    // killed at the time limit
    kCapped,      // killed once its output reached the cap (output holds the first cap bytes)
    kStopped,     // killed because `stop` said so
  };
  End end = End::kStartFailed;
  std::string output;
};

// `stop` (may be empty) is asked every 100 ms while the child runs. The child runs in a process
// group of its own, so killing it also kills what it started.
CgiOutcome RunCgi(const CgiJob& job, const std::function<bool()>& stop);

// The environment's budget: strings are taken in order until one would bring the total (each
// string with its terminating zero) beyond `budget` bytes; it and all after it are left out.
std::vector<std::string> FitEnvironment(const std::vector<std::string>& strings, size_t budget);

}  // namespace mirelune
