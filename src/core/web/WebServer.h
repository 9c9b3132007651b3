// The embedded web server's request handler: one complete HTTP request in, one answer out.
// Static files with a type from the extension table, directory redirect / index file / generated
// listing, per-directory Basic authentication ("htpasswd.txt"), and CGI programs and scripts.
// No socket work here: the listener (WebListener) owns the connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mirelune {

struct WebServerConfig {
  std::filesystem::path root;  // the web root; requests never leave it
  std::string passwordFileName = "htpasswd.txt";
  // Interpreters of CGI scripts (argv[0]; found on PATH when not absolute).
  std::string perl = "/usr/bin/perl";
  std::string python = "/usr/bin/python3";
  std::string php = "/usr/bin/php-cgi";
  int port = 0;             // the real listening port, announced to CGI children as SERVER_PORT
  std::string serverName;   // SERVER_NAME for CGI children (empty: not set)
  std::chrono::milliseconds cgiTimeLimit{30000};  // a child running longer is killed
  size_t cgiOutputCap = 16u << 20;                // output past this is dropped, child killed
};

struct WebResponse {
  enum Result : int {
    kNormal = 0,      // header, then the body (or the file) unless its length is 0
    kInternal = 1,    // nothing is sent
    kComplete = 2,    // the header text is the whole answer (error page or redirect)
    kCgiFailed = 3,   // a CGI child could not be started: nothing is sent
    kHead = 5,        // header only (it still carries the body's Content-Length)
  };
  int result = kInternal;
  std::string header;
  std::string body;
  // A static file is not read into `body`: the listener sends `fileLength` bytes of this file
  // after the header (empty path: the body is in `body`).
  std::filesystem::path file;
  uint64_t fileLength = 0;
  int status = 0;  // the HTTP status of the answer, for logs and tests
  // The header came from a CGI child: its lines are the script's, so the connection ends with it.
  bool cgi = false;
};

class WebServer {
 public:
  explicit WebServer(WebServerConfig config);

  // Thread-safe: several requests may be handled at once. `stop` (may be empty) is polled while a
  // CGI child runs; returning true kills the child and ends the request with kInternal.
  WebResponse HandleWebRequest(std::string_view request,
                               const std::function<bool()>& stop = {}) const;

  const WebServerConfig& Config() const { return config_; }

 private:
  WebServerConfig config_;
};

}  // namespace mirelune
