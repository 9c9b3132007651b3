/*
 * Decides which addresses the web view may open or fetch, and words the failures for the user.
 * BoundaryRefusal is the common test: the interceptor that GuardProfile installs blocks a request
 * when it returns a reason, and LoadFailureReason asks it again to show that same reason. An empty
 * reason means that there is nothing to report. LoadFailurePage sets an address and a reason into
 * a small HTML page.
 */
#include "gui/browser/BrowserPage.h"

#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>

#include "core/net/NetBoundary.h"

namespace mirelune {

namespace {

// The network's own schemes; the others (data, blob, about, the engine's own) never leave the
// process.
bool IsNetworkScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("ws") || scheme == QLatin1String("wss") ||
         scheme == QLatin1String("ftp");
}

}  // namespace

// A page's scheme must be on this list, compared in lower case; "file" and an address without a
// scheme are refused.
bool AllowedPageUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
         scheme == QLatin1String("blob");
}

QString BoundaryRefusal(const QUrl& url) {
  // Without the loopback rule the engine reaches what it likes: its own parser of addresses,
  // not ours, decides what is well-formed there.
  if (!LoopbackOnly() || !IsNetworkScheme(url.scheme().toLower())) return {};
  const QByteArray text = url.toEncoded();
  const NetVerdict verdict =
      CheckUrl(std::string_view(text.constData(), static_cast<size_t>(text.size())));
  return verdict.allowed ? QString() : QString::fromStdString(verdict.error);
}

void BoundaryInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!BoundaryRefusal(info.requestUrl()).isEmpty()) info.block(true);
}

void GuardProfile(QWebEngineProfile* profile) {
  // The property marks a profile already served, so calling again neither creates nor installs a
  // second interceptor.
  if (profile == nullptr || profile->property("mireluneGuarded").toBool()) return;
  profile->setUrlRequestInterceptor(new BoundaryInterceptor(profile));
  profile->setProperty("mireluneGuarded", true);
}

QString LoadFailureReason(const QWebEngineLoadingInfo& info) {
  if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return {};
  // Asked before the error code is read, since a blocked load would otherwise only be told as a
  // general blocking message.
  const QString refused = BoundaryRefusal(info.url());
  if (!refused.isEmpty()) return refused;
  // A code has meaning only within its domain. An HTTP code below 400 and a code with no case
  // below fall through to the engine's own text.
  const int code = info.errorCode();
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
      if (code == 404) return QStringLiteral("not found (HTTP 404)");
      if (code == 403) return QStringLiteral("access forbidden (HTTP 403)");
      if (code == 401) return QStringLiteral("a login is needed (HTTP 401)");
      if (code >= 500) return QStringLiteral("the server failed (HTTP %1)").arg(code);
      if (code >= 400) return QStringLiteral("refused by the server (HTTP %1)").arg(code);
      break;
    case QWebEngineLoadingInfo::DnsErrorDomain:
      return QStringLiteral("the name %1 could not be resolved").arg(info.url().host());
    case QWebEngineLoadingInfo::CertificateErrorDomain:
      return QStringLiteral("the server's certificate is not valid (%1)").arg(info.errorString());
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
      // The network stack's error numbers.
      switch (code) {
        case -3:  // stopped by the user or replaced by another load
          return {};
        case -20:
          return QStringLiteral("the request was blocked");
        case -100:
        case -101:
          return QStringLiteral("the connection was closed by the server");
        case -102:
          // port() uses its argument only when the address names no port: plain http is reported
          // as 80 and https as 443, but an explicit 8080 stays 8080.
          return QStringLiteral("connection refused (nothing listens on port %1 of %2)")
              .arg(info.url().port(info.url().scheme() == QLatin1String("https") ? 443 : 80))
              .arg(info.url().host());
        case -105:
        case -137:
          return QStringLiteral("the name %1 could not be resolved").arg(info.url().host());
        case -7:
        case -118:
          return QStringLiteral("the server did not answer in time");
        case -106:
          return QStringLiteral("there is no network connection");
        case -109:
          return QStringLiteral("the address %1 cannot be reached").arg(info.url().host());
        case -324:
          return QStringLiteral("the server sent nothing");
        default:
          break;
      }
      break;
    default:
      break;
  }
  const QString text = info.errorString();
  return text.isEmpty() ? QStringLiteral("error %1").arg(code) : text;
}

QString LoadFailurePage(const QString& address, const QString& reason) {
  const QString a = address.toHtmlEscaped();
  // Both texts go in by one call to arg. Chained calls would search the inserted address again,
  // and an address with "a%2Fb" holds a "%2" that would be taken as the place for the reason.
  return QStringLiteral(
             "<h2>This page cannot be opened</h2><p><b>%1</b></p><p>%2</p>"
             "<p>Correct the address, or press Refresh to try again.</p>")
      .arg(a, reason.toHtmlEscaped());
}

}  // namespace mirelune
