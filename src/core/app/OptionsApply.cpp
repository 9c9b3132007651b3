/*
 * Carries the options pages between their text fields and the running program. The FromApp
 * functions fill a page, the Check functions refuse bad text and give the index of the first bad
 * field, and the Apply functions write the settings record and pass the change to the controller,
 * torrent list or web server. The web and proxy Apply functions run their check themselves; for
 * the others the caller must have run it first. The settings record is changed in memory only,
 * while the library path and the P2P address and port go straight to the store.
 */
#include "core/app/OptionsApply.h"

#include <system_error>

#include "core/app/AppCore.h"
#include "core/bittorrent/TorrentList.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/search/CEngine.h"
#include "core/settings/Directories.h"

namespace mirelune {
namespace {

// A negative number shows as a large unsigned one: -1 gives 4294967295, which is above kMaxCount.
std::string NumberText(int32_t n) { return std::to_string(static_cast<uint32_t>(n)); }

constexpr long kMaxCount = 10000;

// Existence is tested first because create_directories returns false when there was nothing to
// create. An empty path fails without touching the disk.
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

// Both arrays keep the same order, which is also the numbering of the field result. With "12000"
// as download threads, field becomes 1 and the message begins "Download threads must be a whole
// number from 0 to 10000". When all three pass, field is -1 and the text is empty.
std::string CheckMiscPage(const MiscPageValues& page, int* field) {
  const std::string* numbers[] = {&page.threads, &page.threadsDownload, &page.maximumUpload};
  const char* names[] = {"Search threads", "Download threads", "Maximum Upload"};
  for (int i = 0; i < 3; ++i) {
    if (!ParseCountField(*numbers[i], kMaxCount)) {
      if (field != nullptr) *field = i;
      return std::string(names[i]) + " must be a whole number from 0 to " +
             std::to_string(kMaxCount) + ", not \"" + *numbers[i] + "\"";
    }
  }
  if (field != nullptr) *field = -1;
  return {};
}

// A returned message is a warning, not a refusal: the other values are applied all the same. The
// page is changed in place when the library directory cannot be had, so the caller can show the
// directory that replaced it.
std::string ApplyMiscPage(AppCore& app, TorrentList* torrents, MiscPageValues& page) {
  Settings& s = app.settings;
  s.threads = static_cast<int32_t>(ParseDecimalField(page.threads));
  std::string message;
  if (!ExistsOrCreated(page.libraryDirectory)) {
    message = "Can't create library directory!";
    page.libraryDirectory = app.workingDirectory + "SSLibrary";
  }
  app.libraryDirectory = page.libraryDirectory;
  s.threads_download = static_cast<int32_t>(ParseDecimalField(page.threadsDownload));
  s.maximum_upload = static_cast<int32_t>(ParseDecimalField(page.maximumUpload));
  s.library_show_date = page.showDate ? 1 : 0;
  s.library_show_size = page.showSize ? 1 : 0;
  s.library_show_type = page.showType ? 1 : 0;
  // The library path is a field of AppCore and not of Settings, so it is written to the store on
  // its own.
  app.Store().SetText(Directories::kDirectoryKey, "LibraryPath", app.libraryDirectory);
  if (CGnuDoc* doc = app.GnuDoc()) {
    // The first limit is the same constant that Start passes; only the upload limit comes from the
    // page.
    doc->SetTransferLimits(10000, s.maximum_upload);
    doc->SetDownloadPath(app.libraryDirectory);
  }
  if (torrents != nullptr) torrents->SetDownloadDirectory(app.libraryDirectory);
  return message;
}

std::string ApplyProxyPage(AppCore& app, const ProxyPageValues& page,
                           const std::filesystem::path& setDatFile) {
  std::string message = CheckProxyPage(page);
  if (!message.empty()) return message;
  // The copy must come first, because both PassProxyToController and WriteSetDat take their values
  // from the settings record.
  CopyProxyPage(page, app.settings);
  app.PassProxyToController();
  WriteSetDat(setDatFile, app.settings.proxy_username, app.settings.proxy_password, app.Secrets());
  return {};
}

// Both fields may be empty. The address is tested first, so when both are bad only field 0 is
// reported.
std::string CheckP2pPage(const std::string& address, const std::string& port, int* field) {
  if (field != nullptr) *field = -1;
  if (!address.empty() && !ParseDottedAddress(address)) {
    if (field != nullptr) *field = 0;
    return "Force Local IP must be empty or an IPv4 address such as 192.168.1.20, not \"" +
           address + "\"";
  }
  if (!port.empty() && !ParsePortField(port, 0)) {
    if (field != nullptr) *field = 1;
    return "The P2P port must be empty or 0 (a free one) or a number from 1 to 65535, not \"" +
           port + "\"";
  }
  return {};
}

std::string ApplyP2pPage(AppCore& app, const std::vector<std::string>& rows,
                         const std::string& address, const std::string& port) {
  app.announcedAddress = address;
  app.announcedPort = port;
  std::string message;
  if (CGnuDoc* doc = app.GnuDoc()) {
    doc->ReplaceSharedDirectories(rows);
    doc->SetAnnouncedAddress(address, port);
    // Relisten follows the new address and port. Its message is handed back, but the store below
    // is written whatever it says. Without a controller the message stays empty.
    message = doc->Nodes().Relisten();
  }
  // Must be a named object, so that it stays alive over both writes until the function returns.
  SettingsStore::Batch batch(app.Store());
  app.Store().SetText(Directories::kP2pOptionKey, "Local IP", address);
  app.Store().SetText(Directories::kP2pOptionKey, "Port", port);
  return message;
}

WebPageValues WebPageFromApp(const AppCore& app) {
  const Settings& s = app.settings;
  WebPageValues page;
  page.root = s.web_root;
  page.port = std::to_string(s.web_port);
  page.cgiTimeLimit = std::to_string(s.web_cgi_time_limit);
  page.allInterfaces = s.web_all_interfaces != 0;
  // The position in this list is the site's number less one; ApplyWebPage unpacks it in the same
  // order.
  page.sites = {s.search_site1, s.search_site2, s.search_site3, s.search_site4, s.search_site5};
  return page;
}

// Field numbers are 0 for the root, 1 for the port, 2 for the time limit and 3 to 7 for the sites.
// A bad third site has i = 2, so it reports field 5 and the text "Search site 3". The root must
// exist already; it is not created.
std::string CheckWebPage(const WebPageValues& page, int* field) {
  const auto refuse = [field](int at, std::string message) {
    if (field != nullptr) *field = at;
    return message;
  };
  std::error_code ec;
  if (!page.root.empty() && !std::filesystem::is_directory(page.root, ec))
    return refuse(0, "The web root must be an existing folder (or empty: no web server)");
  if (!ParsePortField(page.port, 0))
    return refuse(1, "The web server's port must be a number from 0 to 65535");
  const std::optional<long> limit = ParseCountField(page.cgiTimeLimit, 3600);
  // ParseCountField is given only an upper limit, so the lower one is tested here.
  if (!limit || *limit < 1)
    return refuse(2, "The CGI time limit must be a number of seconds from 1 to 3600");
  // A row's host may be empty (the row is skipped) or host[:port].
  const auto goodHost = [](const std::string& host) {
    // For "example.org:8080" the colon is at 11, which leaves "example.org" as host and "8080" as
    // port. Without a colon, find gives npos and substr takes the whole text.
    const size_t colon = host.find(':');
    return host.empty() || (IsValidHostName(std::string_view(host).substr(0, colon)) &&
                            (colon == std::string::npos || ParsePortField(host.substr(colon + 1))));
  };
  for (size_t i = 0; i < page.sites.size(); ++i) {
    const std::optional<EngineSite> site =
        page.sites[i].empty() ? std::nullopt : ParseEngineSite(page.sites[i]);
    if (!page.sites[i].empty() && (!site || !goodHost(site->host))) {
      return refuse(3 + static_cast<int>(i),
                    "Search site " + std::to_string(i + 1) + " must read host[:port]:/path:mode");
    }
  }
  // Success uses the same helper: field -1 and an empty message.
  return refuse(-1, {});
}

std::string ApplyWebPage(AppCore& app, const WebPageValues& page) {
  if (std::string message = CheckWebPage(page); !message.empty()) return message;
  Settings& s = app.settings;
  s.web_root = page.root;
  // Dereferencing these two results relies on CheckWebPage having parsed the same text with the
  // same limits. Change the limits in both places together.
  s.web_port = *ParsePortField(page.port, 0);
  s.web_cgi_time_limit = static_cast<int32_t>(*ParseCountField(page.cgiTimeLimit, 3600));
  s.web_all_interfaces = page.allInterfaces ? 1 : 0;
  s.search_site1 = page.sites[0];
  s.search_site2 = page.sites[1];
  s.search_site3 = page.sites[2];
  s.search_site4 = page.sites[3];
  s.search_site5 = page.sites[4];
  std::string error;
  // The result can be ignored because ApplyWebServer clears error at its start. If the server
  // cannot start, the new settings stay in the record and only the message tells of it.
  app.ApplyWebServer(error);
  return error;
}

MailPageValues MailPageFromApp(const AppCore& app) {
  const Settings& s = app.settings;
  // The values are positional and must follow the member order of MailPageValues.
  return {s.home_server, s.mail_server, std::to_string(s.mail_port), s.mail_username,
          s.mail_password};
}

// Fields are 0 for the home server, 1 for the mail server and 2 for the port; user name and
// password are not checked.
std::string CheckMailPage(const MailPageValues& page, int* field) {
  const auto refuse = [field](int at, std::string message) {
    if (field != nullptr) *field = at;
    return message;
  };
  if (!page.homeServer.empty()) {
    constexpr std::string_view kScheme = "http://";
    std::string_view rest = page.homeServer;
    bool good = rest.starts_with(kScheme);
    if (good) {
      rest.remove_prefix(kScheme.size());
      const size_t colon = rest.find(':');
      good = IsValidHostName(rest.substr(0, colon)) &&
             (colon == std::string_view::npos || ParsePortField(rest.substr(colon + 1)));
    }
    if (!good) {
      return refuse(0, "The home server must be empty or read http://host[:port], not \"" +
                           page.homeServer + "\"");
    }
  }
  if (!page.server.empty() && !IsValidHostName(page.server)) {
    return refuse(
        1, "The mail server must be empty or a host name or address, not \"" + page.server + "\"");
  }
  // The port is required even when the mail server is empty.
  if (!ParsePortField(page.port))
    return refuse(2, "The mail port must be a number from 1 to 65535, not \"" + page.port + "\"");
  return refuse(-1, {});
}

void ApplyMailPage(AppCore& app, const MailPageValues& page) {
  Settings& s = app.settings;
  s.home_server = page.homeServer;
  s.mail_server = page.server;
  // Text that does not parse keeps the previous port, while the other fields are taken as they
  // come.
  s.mail_port = ParsePortField(page.port).value_or(s.mail_port);
  s.mail_username = page.username;
  s.mail_password = page.password;
}

}  // namespace mirelune
