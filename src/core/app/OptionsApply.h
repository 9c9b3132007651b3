// What applying each options page does to the application object, its P2P controller and the
// store, apart from the windows that collect the values.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings/OptionRules.h"

namespace mirelune {

class AppCore;

// The "Misc" page's fields as texts.
struct MiscPageValues {
  std::string threads, threadsDownload, maximumUpload;
  std::string libraryDirectory;
  bool showDate = true, showSize = true, showType = true;
};

MiscPageValues MiscPageFromApp(const AppCore& app);

// Numbers, show flags and library directory into the application; LibraryPath into the store;
// upload preferences and download directory to the controller. A library directory that neither
// exists nor can be created is replaced by the working directory + "SSLibrary" (`page` shows the
// replacement) and the result is "Can't create library directory!"; otherwise empty.
std::string ApplyMiscPage(AppCore& app, MiscPageValues& page);

// Refused (the message is returned, nothing changes) when the chosen proxy lacks an address or a
// port; otherwise the fields go into the settings, the proxy to the controller and the HTTP
// login to `setDatFile`.
std::string ApplyProxyPage(AppCore& app, const ProxyPageValues& page,
                           const std::filesystem::path& setDatFile);

// The shared-directory rows replace the controller's list (and start a rescan); the announced
// address and port go to the application, the controller and the P2pOption key.
void ApplyP2pPage(AppCore& app, const std::vector<std::string>& rows, const std::string& address,
                  const std::string& port);

// The "Web Server" page: the embedded web server and the search sites of the web source.
struct WebPageValues {
  std::string root, port, cgiTimeLimit;
  bool allInterfaces = false;
  std::array<std::string, 5> sites;
};

WebPageValues WebPageFromApp(const AppCore& app);

// Refused (the message is returned, nothing changes) when the root is neither empty nor a
// directory, the port is not 0-65535, the time limit not 1-3600 seconds or a site row is
// malformed; otherwise the values go into the settings and the web server is brought in line
// (its error, when it cannot listen, is returned; the values stay).
std::string ApplyWebPage(AppCore& app, const WebPageValues& page);

}  // namespace mirelune
