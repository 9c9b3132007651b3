// The working, temporary and library directories and the address and port the P2P side
// announces: read from the Directory and P2pOption keys (defaults on first start) and written back.
#pragma once

#include <string>

namespace mirelune {

class SettingsStore;

struct Directories {
  static constexpr const char* kDirectoryKey = "Software\\Mirelune\\Directory";
  static constexpr const char* kP2pOptionKey = "Software\\Mirelune\\P2pOption";
  static constexpr const char* kDefaultPort = "6346";

  std::string working;  // CurrentPath, always ending with a path separator
  std::string temp;     // TempPath
  std::string library;  // LibraryPath
  std::string localIp;  // Local IP, dotted
  std::string port;     // Port, decimal text

  // Fills all five from the store (defaults built from `currentDirectory` when missing) and
  // writes them back. `currentDirectory` empty means it could not be determined.
  void Load(SettingsStore& store, const std::string& currentDirectory);
};

// The process's current directory, or empty when it cannot be determined.
std::string CurrentDirectory();

// The first IPv4 address the local host name resolves to, dotted; empty on any failure. When the
// program is held to the loopback network no lookup is made and the answer is "127.0.0.1".
std::string DetectLocalAddress();

// `dir` with a trailing separator.
std::string WithTrailingSeparator(std::string dir);

}  // namespace mirelune
