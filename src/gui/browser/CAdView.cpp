/*
 * Puts the boundary's request filter on the view's profile before any page loads, then loads an
 * address only if it is valid and open to pages.
 */
#include "gui/browser/CAdView.h"

#include <QWebEnginePage>

#include "gui/browser/BrowserPage.h"

namespace mirelune {

CAdView::CAdView(QWidget* parent) : QWebEngineView(parent) {
  setFixedSize(kWidth, kHeight);
  setContextMenuPolicy(Qt::NoContextMenu);
  GuardProfile(page()->profile());
}

void CAdView::ShowAdvertising(const QString& address) {
  const QUrl url(address);
  if (url.isValid() && AllowedPageUrl(url)) load(url);
}

QWidget* MakeAdView(const QString& address) {
  auto* view = new CAdView;
  view->ShowAdvertising(address);
  return view;
}

}  // namespace mirelune
