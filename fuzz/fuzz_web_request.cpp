// Whatever a client sends, the web server's answer is one of its result codes, an answer it sends
// is a whole header block (on the wire with its Connection line and, for a page, its length), and
// a file it hands to the listener lies inside the root.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/web/WebRequest.h"
#include "core/web/WebServer.h"
#include "core/web/WebWire.h"

namespace {

const mirelune::WebServer& Server() {
  static const mirelune::WebServer server = [] {
    const std::filesystem::path root = mirelune::fuzz::ScratchDirectory() / "www";
    std::filesystem::create_directories(root / "docs");
    std::filesystem::create_directories(root / "priv");
    mirelune::fuzz::WriteFile(root / "index.htm", "<p>home</p>");
    mirelune::fuzz::WriteFile(root / "docs" / "a.txt", "a");
    mirelune::fuzz::WriteFile(root / "priv" / "a.htm", "p");
    mirelune::fuzz::WriteFile(root / "priv" / "htpasswd.txt",
                              "alice:pw\nbob:$2y$05$0x7ppl.JRcMkAeiJeCJlTOmdhvQFD759TLsyVp4LsISTTUs4FJusC\n");
    mirelune::fuzz::WriteFile(mirelune::fuzz::ScratchDirectory() / "secret.txt", "secret");
    mirelune::WebServerConfig config;
    config.root = root;
    // No interpreter can run: a CGI request never starts a child.
    config.perl = config.python = config.php = "/nonexistent";
    config.cgiTimeLimit = std::chrono::milliseconds(200);
    return mirelune::WebServer(config);
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view text = fuzz::AsText(data, size);

  const WebRequest request = ParseWebRequest(text);
  if (request.body) FUZZ_CHECK(request.body->size() <= static_cast<size_t>(request.contentLength));
  const size_t end = FindHeaderBlockEnd(text);
  FUZZ_CHECK(end == std::string_view::npos || end <= size);

  const WebServer& server = Server();
  const WebResponse r = server.HandleWebRequest(text);
  switch (r.result) {
    case WebResponse::kNormal:
    case WebResponse::kHead:
    case WebResponse::kComplete: {
      FUZZ_CHECK(r.header.size() >= 4 && r.header.compare(r.header.size() - 4, 4, "\r\n\r\n") == 0);
      FUZZ_CHECK(r.header.compare(0, 9, "HTTP/1.0 ") == 0);
      // One header block: no empty line before its end.
      const size_t blank = r.header.find("\r\n\r\n");
      if (r.result != WebResponse::kComplete) FUZZ_CHECK(blank == r.header.size() - 4);
      // On the wire: one Connection line as the client asked, and a page carries its own length.
      const bool keep = WantsKeepAlive(request);
      const std::string wire = WireHeader(r, keep);
      const size_t wireBlank = wire.find("\r\n\r\n");
      FUZZ_CHECK(wireBlank != std::string::npos);
      const std::string_view head(wire.data(), wireBlank + 2);
      FUZZ_CHECK(head.find(keep ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n") !=
                 std::string_view::npos);
      if (r.result == WebResponse::kComplete) {
        const std::string length =
            "\r\nContent-Length: " + std::to_string(wire.size() - wireBlank - 4) + "\r\n";
        FUZZ_CHECK(head.find(length) != std::string_view::npos);
      }
      break;
    }
    case WebResponse::kInternal:
    case WebResponse::kCgiFailed: break;
    default: FUZZ_CHECK(false);
  }
  if (!r.file.empty()) {
    const std::string root = server.Config().root.string() + "/";
    FUZZ_CHECK(r.file.string().compare(0, root.size(), root) == 0);
    FUZZ_CHECK(r.file.string().find("/../") == std::string::npos);
    FUZZ_CHECK(r.file.filename() != "htpasswd.txt");
  }
  FUZZ_CHECK(r.body.find("secret") == std::string::npos);
  return 0;
}
