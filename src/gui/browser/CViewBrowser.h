// The Web tab: a web engine view with its tool bar (Back, Forward, Stop, Refresh, Home,
// Favorites, Add to Favorites), the address bar (an editable drop-down of visited addresses and
// Go), the address history kept across runs and the favorites menu. Pages stay inside the web
// engine and the network boundary: they cannot open local files or hand addresses to other
// programs. A saved link or a page's download becomes a Transfers job when the setup gives a
// way there (otherwise a download asks where to save); a page that fails says why.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QUrl>
#include <QWidget>

#include "core/browser/AddressHistory.h"
#include "core/browser/Favorites.h"
#include "gui/browser/WebTabSetup.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace mirelune {

class AddressCombo;

class CViewBrowser : public QWidget {
  Q_OBJECT

 public:
  // Commands of the tool bar and the favorites menu.
  enum Command { kBack = 33030, kForward = 33031, kStop = 33032, kRefresh = 33033, kHome = 33034,
                 kFavorites = 32782, kAddFavorite = 33035, kGo = 1210, kFirstFavorite = 3584,
                 kLastFavorite = 4095 };
  // Asks where a download goes; an empty path refuses it.
  using SaveAsker = std::function<QString(QWidget* parent, const QString& suggested)>;
  // Asks the title of a new favorite, offering the page's; an empty text adds nothing.
  using FavoriteNamer = std::function<QString(QWidget* parent, const QString& suggested)>;

  explicit CViewBrowser(WebTabSetup setup, QWidget* parent = nullptr);
  // Writes the address history.
  ~CViewBrowser() override;

  // The upgrade check's answer, when it comes after the tab was made: a blank tab then loads the
  // start page. (Invokable by name: the main window knows this view only as a widget.)
  Q_INVOKABLE void SetHomeServerReachable(bool reachable);
  void Navigate(const QString& address);
  void RunCommand(int command);
  void SetSaveAsker(SaveAsker asker) { saveAsker_ = std::move(asker); }
  void SetFavoriteNamer(FavoriteNamer namer) { favoriteNamer_ = std::move(namer); }
  // Hands `url` to the Transfers list as a web-link job named `name` (the address's file name
  // when empty); false, with the reason in the status line, when it cannot go there.
  bool SaveLink(const QUrl& url, const QString& name = {}, qint64 bytes = -1);
  // Saves the current page in the favorites folder under the title the namer gives; the menu
  // shows it at once.
  bool AddToFavorites();

  QComboBox* AddressBox() const;
  QToolBar* ToolBar() const { return tools_; }
  QMenu* FavoritesPopup() const { return favoritesMenu_; }
  const AddressHistory& History() const { return history_; }
  // The engine's view, made at the first navigation (null before).
  QWebEngineView* WebView() const { return view_; }
  QUrl CurrentUrl() const;
  // The line under the page: why a page failed, where a saved link went... (empty: hidden).
  QString StatusText() const;
  // The address of the page that failed to load and is shown as an error page (empty: none).
  const QString& FailedAddress() const { return failedAddress_; }
  // The error page shown in place of the one that failed (empty: none is shown).
  QString ErrorPageText() const;

  // Whether a page may go to `url` (http, https, about, data and blob only).
  static bool AllowedUrl(const QUrl& url);

 Q_SIGNALS:
  // A document finished loading, with its address.
  void DocumentComplete(const QString& address);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EnsureView();
  void OnLoadFinished(bool ok);
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void OnDownload(QWebEngineDownloadRequest* download);
  void ShowFailure(const QString& address, const QString& reason);
  bool ShowsErrorPage() const;
  void SetStatus(const QString& text);
  void RebuildFavorites();
  void BuildFavorites(QMenu* menu, const FavoriteFolder& folder);
  void LayOutAddressBar();

  WebTabSetup setup_;
  AddressHistory history_;
  mirelune::FavoritesMenu favorites_;
  SaveAsker saveAsker_;
  FavoriteNamer favoriteNamer_;
  QToolBar* tools_;
  QWidget* addressBar_;
  AddressCombo* address_;
  QPushButton* go_;
  QMenu* favoritesMenu_;
  QStackedWidget* stack_;
  QWidget* blank_;
  QLabel* errorPage_;
  QLabel* status_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  bool filling_ = false;  // the address box is being filled, not chosen from
  QString failedAddress_;
  int loadSerial_ = 0;             // counts the pages asked for, so a late failure is dropped
};

// The factory the program gives the main window.
QWidget* MakeBrowserView(const WebTabSetup& setup);

}  // namespace mirelune
