#include "core/media/VideoOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace mirelune {

namespace {

bool CanOpenRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

// A display of this machine (":0", "unix:0"), where OpenGL can render directly; a display over
// the network ("host:0", an ssh forward) draws every frame through the X protocol.
bool LocalDisplay(const std::string& display) {
  return !display.empty() && (display[0] == ':' || display.rfind("unix:", 0) == 0);
}

}  // namespace

DisplayFacts ReadDisplayFacts(std::string platform, std::string choice) {
  DisplayFacts facts;
  facts.platform = std::move(platform);
  if (const char* d = std::getenv("DISPLAY")) facts.display = d;
  facts.renderNode = CanOpenRenderNode();
  facts.choice = std::move(choice);
  return facts;
}

std::map<std::string, std::string> VideoOutputOptions(const DisplayFacts& facts) {
  const std::map<std::string, std::string> gpu = {{"vo", "gpu,x11"}, {"hwdec", "auto-safe"}};
  const std::map<std::string, std::string> x11 = {{"vo", "x11"}};
  if (facts.choice == "gpu") return gpu;
  if (facts.choice == "x11") return x11;
  const bool hardware = facts.renderNode && LocalDisplay(facts.display);
  return hardware ? gpu : x11;
}

}  // namespace mirelune
