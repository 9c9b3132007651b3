/*
 * Loads an address into a fixed-size web view once it passes the Web tab's scheme check.
 */
#include "gui/browser/CAdView.h"

#include "gui/browser/CViewBrowser.h"

namespace mirelune {

CAdView::CAdView(QWidget* parent) : QWebEngineView(parent) {
  setFixedSize(kWidth, kHeight);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void CAdView::ShowAdvertising(const QString& address) {
  const QUrl url(address);
  if (url.isValid() && CViewBrowser::AllowedUrl(url)) load(url);
}

QWidget* MakeAdView(const QString& address) {
  // Made without a parent, so the caller takes over its ownership.
  auto* view = new CAdView;
  view->ShowAdvertising(address);
  return view;
}

}  // namespace mirelune
