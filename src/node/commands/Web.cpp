// The web server that serves a folder.
#include <filesystem>

#include "core/app/AppCore.h"
#include "core/web/WebListener.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// "webserver": the web server's state; "webserver off" stops it; "webserver DIR [PORT]" serves
// DIR (on PORT, 0: any free one; default: the settings' port) for this run.
Reply WebServer(Context& c, const Args& a) {
  AppCore& core = c.core;
  if (a.words.size() == 1 && a.words[0] == "off") {
    core.settings.web_root.clear();
  } else if (!a.words.empty()) {
    long port = core.settings.web_port;
    std::string dir = a.Trimmed();
    if (const size_t space = dir.rfind(' '); space != std::string::npos) {
      const long n = ParseNumber(dir.substr(space + 1), 0, 65535);
      if (n >= 0) {
        port = n;
        dir.erase(space);
        while (!dir.empty() && dir.back() == ' ') dir.pop_back();
      }
    }
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::absolute(dir, ec);
    if (dir.empty() || ec || !std::filesystem::is_directory(root, ec))
      return Reply::Usage("(DIR an existing folder)");
    core.settings.web_root = root.string();
    core.settings.web_port = static_cast<int32_t>(port);
  }
  std::string error;
  if (!core.ApplyWebServer(error)) return Reply::Error("web server: " + error);
  const WebListener* web = core.WebServerListener();
  if (web == nullptr || !web->Running()) return Reply().Add({"webserver", "off"});
  return Reply().Add({"webserver", "running",
                      core.settings.web_all_interfaces != 0 ? "all" : "127.0.0.1",
                      std::to_string(web->Port()), core.settings.web_root});
}

}  // namespace

std::vector<Command> WebEntries() {
  return {
      {"webserver", "[off | DIR [PORT]]",
       "the web server's state; off stops it, DIR [PORT] serves DIR (PORT 0: any free port)",
       WebServer},
  };
}

}  // namespace mirelune::node
