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
class TorrentList;

// The "Misc" page's fields as texts.
struct MiscPageValues {
  std::string threads, threadsDownload, maximumUpload;
  std::string libraryDirectory;
  bool showDate = true, showSize = true, showType = true;
};

MiscPageValues MiscPageFromApp(const AppCore& app);

// Empty when the page may be applied; otherwise why not, and *field the refused number field
// (0 search threads, 1 download threads, 2 maximum upload): each a whole number 0-10000.
std::string CheckMiscPage(const MiscPageValues& page, int* field = nullptr);

// Numbers, show flags and library directory into the application; LibraryPath into the store;
// upload preferences and download directory to the controller, the download directory to
// `torrents` too (may be null). A library directory that neither exists nor can be created is
// replaced by the working directory + "SSLibrary" (`page` shows the replacement) and the result is
// "Can't create library directory!"; otherwise empty.
std::string ApplyMiscPage(AppCore& app, TorrentList* torrents, MiscPageValues& page);

// Refused (the message is returned, nothing changes) when the chosen proxy lacks an address or a
// port; otherwise the fields go into the settings, the proxy to the controller and the HTTP
// login to `setDatFile`.
std::string ApplyProxyPage(AppCore& app, const ProxyPageValues& page,
                           const std::filesystem::path& setDatFile);

// Empty when the announced address (empty, or a dotted IPv4 address) and port (empty or 0: a
// free one, or 1-65535) may be applied; otherwise why not, and *field 0 (address) or 1 (port).
std::string CheckP2pPage(const std::string& address, const std::string& port, int* field = nullptr);

// The shared-directory rows replace the controller's list (and start a rescan); the announced
// address and port go to the application, the controller and the P2pOption key, and the node
// listener moves to them. What could not be done (the listener stays where it was) is returned;
// otherwise empty.
std::string ApplyP2pPage(AppCore& app, const std::vector<std::string>& rows,
                         const std::string& address, const std::string& port);

// The "Web Server" page: the embedded web server and the search sites of the web source.
struct WebPageValues {
  std::string root, port, cgiTimeLimit;
  bool allInterfaces = false;
  std::array<std::string, 5> sites;
};

WebPageValues WebPageFromApp(const AppCore& app);

// Empty when the page may be applied; otherwise why not, and *field the refused field (0 root,
// 1 port, 2 time limit, 3.. the site rows): the root must be empty or a directory, the port
// 0-65535, the time limit 1-3600 seconds and each site row well formed.
std::string CheckWebPage(const WebPageValues& page, int* field = nullptr);

// Refused (the message is returned, nothing changes) when CheckWebPage refuses; otherwise the
// values go into the settings and the web server is brought in line (its error, when it cannot
// listen, is returned; the values stay).
std::string ApplyWebPage(AppCore& app, const WebPageValues& page);

// The "Mail" page: the maker's site and the server and account of the recommendation mail.
struct MailPageValues {
  std::string homeServer, server, port, username, password;
  bool operator==(const MailPageValues&) const = default;
};

MailPageValues MailPageFromApp(const AppCore& app);

// Empty when the page may be applied; otherwise why not, and *field the refused field (0 home
// server, 1 mail server, 2 port): the home server empty or "http://host[:port]", the mail
// server empty or a host name or address, the port 1-65535.
std::string CheckMailPage(const MailPageValues& page, int* field = nullptr);

// Into the settings (in memory; the store gets them, the password protected, with the others on
// OK). The page must have passed CheckMailPage.
void ApplyMailPage(AppCore& app, const MailPageValues& page);

}  // namespace mirelune
