/*
 * Settles the working, temporary and library directories and the address and port of the P2P side.
 * Load prefers what the store holds, uses defaults for what is missing and writes the result back,
 * so the next start finds what this one settled on. The lookups of the current directory and the
 * local address report failure as an empty string.
 */
#include "core/settings/Directories.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>

#include "core/net/NetBoundary.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/UserDirectory.h"

namespace mirelune {
namespace {

std::string ReadText(const SettingsStore& store, const char* key, const char* name) {
  auto value = store.Query(key, name);
  if (!value || value->kind != StoreValue::Kind::Text) return {};
  return value->text;
}

}  // namespace

// An empty `dir` becomes "/", the root, which is why Load tests for empty before it calls this.
std::string WithTrailingSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string CurrentDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

std::string DetectLocalAddress() {
  if (LoopbackOnly()) return "127.0.0.1";
  char host[256] = {};
  // One byte is held back because gethostname may leave a truncated name without a terminator; the
  // zeroed last byte ends it.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  // The AF_INET hint limits the results to IPv4, which makes this cast valid.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) return {};
  return text;
}

void Directories::Load(SettingsStore& store, const std::string& currentDirectory) {
  SettingsStore::Batch batch(store);
  // Without a current directory the per-user directory serves as the working directory.
  std::string fallback =
      WithTrailingSeparator(currentDirectory.empty() ? UserDirectory().string() : currentDirectory);

  if (!store.KeyExists(kDirectoryKey)) {
    // The working directory comes first since the other two are built on it: "/home/u" gives
    // "/home/u/" and then "/home/u/TempDirctory".
    working = fallback;
    temp = working + "TempDirctory";
    library = working + "SSLibrary";
    store.CreateKey(kDirectoryKey);
  } else {
    working = ReadText(store, kDirectoryKey, "CurrentPath");
    working = working.empty() ? fallback : WithTrailingSeparator(working);
    temp = ReadText(store, kDirectoryKey, "TempPath");
    if (temp.empty()) temp = working + "TempDirctory";
    library = ReadText(store, kDirectoryKey, "LibraryPath");
    if (library.empty()) library = working + "SSLibrary";
  }
  // SetText refuses a key that does not exist, so both branches leave the key in place before this
  // point.
  store.SetText(kDirectoryKey, "CurrentPath", working);
  store.SetText(kDirectoryKey, "TempPath", temp);
  store.SetText(kDirectoryKey, "LibraryPath", library);

  if (!store.KeyExists(kP2pOptionKey)) {
    localIp = DetectLocalAddress();
    port = kDefaultPort;
    store.CreateKey(kP2pOptionKey);
  } else {
    auto ip = store.Query(kP2pOptionKey, "Local IP");
    // Unlike the port, an address stored as empty text is kept; detection runs only when the value
    // is absent or not text.
    localIp = ip && ip->kind == StoreValue::Kind::Text ? ip->text : DetectLocalAddress();
    port = ReadText(store, kP2pOptionKey, "Port");
    if (port.empty()) port = kDefaultPort;
  }
  store.SetText(kP2pOptionKey, "Local IP", localIp);
  store.SetText(kP2pOptionKey, "Port", port);
}

}  // namespace mirelune
