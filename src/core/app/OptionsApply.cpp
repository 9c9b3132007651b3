/*
 * Moves option values between the pages' fields and the application's settings. One set of
 * functions fills a page from the settings, the other writes it back and passes the changes on to
 * the P2P controller, the store or the web server. The proxy and web pages are checked in full
 * before a setting changes, while the misc page replaces an unusable library directory and carries
 * on. The controller may be absent, so the misc and P2P pages test for null before using it.
 */
#include "core/app/OptionsApply.h"

#include <system_error>

#include "core/app/AppCore.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/search/CEngine.h"
#include "core/settings/Directories.h"

namespace mirelune {
namespace {

// Shows the setting's 32 bits as unsigned, so -1 reads as 4294967295 and no minus sign reaches the
// page.
std::string NumberText(int32_t n) { return std::to_string(static_cast<uint32_t>(n)); }

// The existence test comes first because create_directories returns false for a directory that is
// already there. An empty path fails without touching the disk.
bool ExistsOrCreated(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty() && std::filesystem::exists(dir, ec)) return true;
  return !dir.empty() && std::filesystem::create_directories(dir, ec) && !ec;
}

}  // namespace

MiscPageValues MiscPageFromApp(const AppCore& app) {
  const Settings& s = app.settings;
  MiscPageValues page;
  page.threads = NumberText(s.threads);
  page.threadsDownload = NumberText(s.threads_download);
  page.maximumUpload = NumberText(s.maximum_upload);
  page.libraryDirectory = app.libraryDirectory;
  page.showDate = s.library_show_date != 0;
  page.showSize = s.library_show_size != 0;
  page.showType = s.library_show_type != 0;
  return page;
}

std::string ApplyMiscPage(AppCore& app, MiscPageValues& page) {
  Settings& s = app.settings;
  s.threads = static_cast<int32_t>(ParseDecimalField(page.threads));
  std::string message;
  if (!ExistsOrCreated(page.libraryDirectory)) {
    message = "Can't create library directory!";
    // Joined without adding a separator: a working directory of "/home/u/" gives
    // "/home/u/SSLibrary". Writing it into the page lets the caller show the replacement.
    page.libraryDirectory = app.workingDirectory + "SSLibrary";
  }
  app.libraryDirectory = page.libraryDirectory;
  s.threads_download = static_cast<int32_t>(ParseDecimalField(page.threadsDownload));
  s.maximum_upload = static_cast<int32_t>(ParseDecimalField(page.maximumUpload));
  s.library_show_date = page.showDate ? 1 : 0;
  s.library_show_size = page.showSize ? 1 : 0;
  s.library_show_type = page.showType ? 1 : 0;
  app.Store().SetText(Directories::kDirectoryKey, "LibraryPath", app.libraryDirectory);
  if (CGnuDoc* doc = app.GnuDoc()) {
    doc->SetTransferLimits(10000, s.maximum_upload);
    doc->SetDownloadPath(app.libraryDirectory);
  }
  return message;
}

std::string ApplyProxyPage(AppCore& app, const ProxyPageValues& page,
                           const std::filesystem::path& setDatFile) {
  std::string message = CheckProxyPage(page);
  if (!message.empty()) return message;
  CopyProxyPage(page, app.settings);
  // The settings must be filled first, because the controller is given the proxy choice from them
  // and not from the page.
  app.PassProxyToController();
  WriteSetDat(setDatFile, app.settings.proxy_username, app.settings.proxy_password, app.Secrets());
  return {};
}

void ApplyP2pPage(AppCore& app, const std::vector<std::string>& rows, const std::string& address,
                  const std::string& port) {
  app.announcedAddress = address;
  app.announcedPort = port;
  if (CGnuDoc* doc = app.GnuDoc()) {
    doc->ReplaceSharedDirectories(rows);
    doc->SetAnnouncedAddress(address, port);
  }
  SettingsStore::Batch batch(app.Store());
  app.Store().SetText(Directories::kP2pOptionKey, "Local IP", address);
  app.Store().SetText(Directories::kP2pOptionKey, "Port", port);
}

WebPageValues WebPageFromApp(const AppCore& app) {
  const Settings& s = app.settings;
  WebPageValues page;
  page.root = s.web_root;
  page.port = std::to_string(s.web_port);
  page.cgiTimeLimit = std::to_string(s.web_cgi_time_limit);
  page.allInterfaces = s.web_all_interfaces != 0;
  page.sites = {s.search_site1, s.search_site2, s.search_site3, s.search_site4, s.search_site5};
  return page;
}

std::string ApplyWebPage(AppCore& app, const WebPageValues& page) {
  std::error_code ec;
  if (!page.root.empty() && !std::filesystem::is_directory(page.root, ec))
    return "The web root must be an existing folder (or empty: no web server)";
  // Gives -1 for anything but one to six digits with a value in min..max, so callers need only
  // test for a negative. The length cap keeps n at 999999 or less, clear of overflow. "65536"
  // passes the digit loop and is then refused as a port by the range test.
  const auto number = [](const std::string& text, long min, long max) -> long {
    if (text.empty() || text.size() > 6) return -1;
    long n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n < min || n > max ? -1 : n;
  };
  const long port = number(page.port, 0, 65535);
  if (port < 0) return "The web server's port must be a number from 0 to 65535";
  const long limit = number(page.cgiTimeLimit, 1, 3600);
  if (limit < 0) return "The CGI time limit must be a number of seconds from 1 to 3600";
  for (size_t i = 0; i < page.sites.size(); ++i) {
    // An empty row passes unchecked. A bad one is reported counting from 1, so sites[2] is named
    // "Search site 3".
    if (!page.sites[i].empty() && !ParseEngineSite(page.sites[i]))
      return "Search site " + std::to_string(i + 1) + " must read host[:port]:/path:mode";
  }
  Settings& s = app.settings;
  s.web_root = page.root;
  s.web_port = static_cast<int32_t>(port);
  s.web_cgi_time_limit = static_cast<int32_t>(limit);
  s.web_all_interfaces = page.allInterfaces ? 1 : 0;
  s.search_site1 = page.sites[0];
  s.search_site2 = page.sites[1];
  s.search_site3 = page.sites[2];
  s.search_site4 = page.sites[3];
  s.search_site5 = page.sites[4];
  std::string error;
  app.ApplyWebServer(error);
  return error;
}

}  // namespace mirelune
