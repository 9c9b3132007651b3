// Every header by which the program names itself names the same product and version, in the
// "Name/version" form peers parse: handshakes, download requests, upload answers, the status
// page, the web server and the HTTP requests of the workers.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/app/Version.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/gnutella/link/NodeStatusPage.h"
#include "core/gnutella/wire/HandshakeText.h"
#include "core/gtransfer/DownloadHttp.h"
#include "core/gtransfer/UploadResponses.h"
#include "core/net/HttpClient.h"
#include "core/web/WebPages.h"

namespace mirelune {
namespace {

// The value of the first header line `name` in `text`, or "(none)".
std::string Header(const std::string& text, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + key.size();
  std::string value = text.substr(from, text.find("\r\n", from) - from);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

TEST(ProductNameTest, OneProductAndVersionInEveryHeader) {
  EXPECT_TRUE(std::regex_match(std::string(kProductToken), std::regex("Mirelune/[0-9]+\\.[0-9]+")))
      << kProductToken;
  EXPECT_EQ(std::string(kProductToken), std::string(kProgramName) + "/" + kVersionText);

  RangeRequest range;
  range.name = "a.mp3";
  range.host = "127.0.0.2";
  range.port = 6346;
  range.end = 10;
  OkHeader ok;
  ok.size = 10;
  NodeStatusSnapshot status;
  const struct {
    const char* what;
    std::string text;
    const char* header;
  } cases[] = {
      {"handshake request", HandshakeRequest(), "User-Agent"},
      {"handshake acknowledgement", HandshakeAcknowledgement("GNUTELLA", {}), "User-Agent"},
      {"handshake OK answer", HandshakeOkAnswer("GNUTELLA", "127.0.0.3", 60, false, {}),
       "User-Agent"},
      {"handshake busy answer", HandshakeBusyAnswer("GNUTELLA", "127.0.0.3", "", ""), "User-Agent"},
      {"download request", BuildRangeRequest(range), "User-Agent"},
      {"upload answer", BuildOkHeader(ok), "Server"},
      {"upload busy page", BuildBusyPage("", ""), "Server"},
      {"upload not found page", BuildNotFoundPage("a.mp3"), "Server"},
      {"status page", BuildNodeStatusPage(status), "Server"},
      {"web server 404", WebErrorPage(WebError::kNotFound), "Server"},
      {"web server 501", WebErrorPage(WebError::kNotImplemented), "Server"},
      {"web server 401", WebErrorPage(WebError::kUnauthorized, "Mirelune+\\a"), "Server"},
  };
  for (const auto& c : cases) EXPECT_EQ(Header(c.text, c.header), kProductToken) << c.what;
  // Worker requests (web caches, trackers, web links, the scraper, the upgrade check), and the
  // client name BitTorrent peers are told.
  EXPECT_EQ(HttpRequest{}.agent, kProductToken);
  EXPECT_EQ(std::string(ExtensionWire::kClientName), kProductToken);
}

}  // namespace
}  // namespace mirelune
