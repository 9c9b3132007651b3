#include "core/gnutella/CGnuDoc.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "core/common/Trace.h"

namespace mirelune {

CGnuDoc::CGnuDoc(std::string baseDirectory) : baseDirectory_(std::move(baseDirectory)) {
  Trace("CGnuDoc started in %s", baseDirectory_.c_str());
}

CGnuDoc::~CGnuDoc() { Trace("CGnuDoc stopped"); }

void CGnuDoc::Tick() { ++ticks_; }

void CGnuDoc::SetTransferLimits(int maximumDownloads, int maximumUploads) {
  maximumDownloads_ = maximumDownloads;
  maximumUploads_ = maximumUploads;
}

void CGnuDoc::SetTorrentDownloadPath(const std::string& path) { downloadPath_ = path; }

void CGnuDoc::SetDownloadPath(const std::string& path) {
  downloadDirectory_ = path;
  downloadPath_ = path;
}

void CGnuDoc::SetAnnouncedAddress(const std::string& address, const std::string& port) {
  in_addr addr{};
  forcedAddress_ = ::inet_pton(AF_INET, address.c_str(), &addr) == 1 ? addr.s_addr : 0;
  forcedPort_ = std::atoi(port.c_str());
}

void CGnuDoc::SetProxyChoice(int code, const std::string& host, int port, const std::string& user,
                             const std::string& password) {
  proxyCode_ = code;
  proxyHost_ = host;
  proxyPort_ = port;
  proxyUser_ = user;
  proxyPassword_ = password;
}

void CGnuDoc::AddSharedDirectory(const std::string& path) { sharedDirectories_.push_back(path); }

}  // namespace mirelune
