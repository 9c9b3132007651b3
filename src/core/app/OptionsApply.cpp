#include "core/app/OptionsApply.h"

#include <system_error>

#include "core/app/AppCore.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/settings/Directories.h"

namespace mirelune {
namespace {

std::string NumberText(int32_t n) { return std::to_string(static_cast<uint32_t>(n)); }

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

}  // namespace mirelune
