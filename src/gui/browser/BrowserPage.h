// What keeps the Web tab's pages in bounds and says why one failed: the page that refuses local
// files and other programs' addresses, the request filter of the network boundary (with
// MIRELUNE_LOOPBACK_ONLY set, nothing outside 127.0.0.0/8 is requested, not even a name lookup),
// and the words for a load that failed.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace mirelune {

// Whether a page may go to `url` (http, https, about, data and blob only).
bool AllowedPageUrl(const QUrl& url);

// A page that stays inside the engine: no local files, no other programs, pop-ups in place.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return AllowedPageUrl(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return this; }
};

// Blocks every request of a page, sub-resources included, that the network boundary refuses.
class BoundaryInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// Why the network boundary refuses `url` (only with MIRELUNE_LOOPBACK_ONLY set); empty when it
// may be requested.
QString BoundaryRefusal(const QUrl& url);
// Puts the boundary's filter on `profile` (once per profile).
void GuardProfile(QWebEngineProfile* profile);

// A failed load in words: "connection refused", "not found (HTTP 404)", "the name ... could not
// be resolved", the boundary's refusal... Empty when the load did not fail or was stopped.
QString LoadFailureReason(const QWebEngineLoadingInfo& info);
// The page shown in place of one that failed (rich text): the address and the reason.
QString LoadFailurePage(const QString& address, const QString& reason);

}  // namespace mirelune
