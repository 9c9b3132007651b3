/*
 * Runs a browser around a web engine that is made only at the first navigation. Typed addresses,
 * Home, favorites and the start page all go through Navigate, which checks the address, makes the
 * view when needed and starts the load. The engine answers through its loading signals, which lead
 * to a history entry or to an error page over the view. A stack shows the blank page, the engine's
 * view or the error page. loadSerial_ drops failures that come too late, and filling_ keeps the
 * address box from navigating while code fills it.
 */
#include "gui/browser/CViewBrowser.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/app/Version.h"
#include "gui/browser/AddressCombo.h"
#include "gui/browser/BrowserPage.h"
#include "gui/dialogs/UserMessage.h"

namespace mirelune {

namespace {

constexpr const char* kBlank = "about:blank";

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

bool IsWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

bool CViewBrowser::AllowedUrl(const QUrl& url) { return AllowedPageUrl(url); }

CViewBrowser::CViewBrowser(WebTabSetup setup, QWidget* parent)
    : QWidget(parent),
      setup_(std::move(setup)),
      tools_(new QToolBar(this)),
      addressBar_(new QWidget(this)),
      address_(new AddressCombo(addressBar_)),
      go_(new QPushButton(QStringLiteral("Go"), addressBar_)),
      favoritesMenu_(new QMenu(this)),
      stack_(new QStackedWidget(this)),
      blank_(new QWidget(stack_)),
      errorPage_(new QLabel(stack_)),
      status_(new QLabel(this)) {
  // Without anyone to answer (tests, scripts) a download is refused and a favorite takes the
  // page's title.
  saveAsker_ = [](QWidget* owner, const QString& suggested) {
    if (NonInteractive()) return QString();
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save As"), suggested);
  };
  favoriteNamer_ = [](QWidget* owner, const QString& suggested) {
    if (NonInteractive()) return suggested;
    return QInputDialog::getText(owner, QStringLiteral("Add to Favorites"), QStringLiteral("Name:"),
                                 QLineEdit::Normal, suggested);
  };
  struct Tool {
    int command;
    const char* text;
    QStyle::StandardPixmap icon;
    QKeySequence keys;  // the browsers' usual keys, while the Web tab has the focus
  };
  const Tool toolList[] = {
      {kBack, "Back", QStyle::SP_ArrowBack, QKeySequence(Qt::ALT | Qt::Key_Left)},
      {kForward, "Forward", QStyle::SP_ArrowForward, QKeySequence(Qt::ALT | Qt::Key_Right)},
      {kStop, "Stop", QStyle::SP_BrowserStop, QKeySequence()},
      {kRefresh, "Refresh", QStyle::SP_BrowserReload, QKeySequence(Qt::Key_F5)},
      {kHome, "Home", QStyle::SP_DirHomeIcon, QKeySequence(Qt::ALT | Qt::Key_Home)},
      {kFavorites, "Favorites", QStyle::SP_DirIcon, QKeySequence()},
      {kAddFavorite, "Add to Favorites", QStyle::SP_DialogSaveButton, QKeySequence(Qt::CTRL | Qt::Key_D)}};
  tools_->setIconSize(QSize(16, 15));
  for (const Tool& t : toolList) {
    QAction* action = tools_->addAction(style()->standardIcon(t.icon), QString::fromLatin1(t.text));
    action->setToolTip(QString::fromLatin1(t.text));
    action->setData(t.command);
    if (!t.keys.isEmpty()) {
      action->setShortcut(t.keys);
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      // WidgetWithChildrenShortcut looks at the widgets an action was added to. With the tool bar
      // alone, the keys would need the focus there; added here too, they work from the page and
      // the address box.
      addAction(action);
    }
    connect(action, &QAction::triggered, this, [this, command = t.command] { RunCommand(command); });
  }
  // Ctrl+L: to the address box, its text selected to be typed over.
  auto* toAddress = new QAction(this);
  toAddress->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  toAddress->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(toAddress);
  connect(toAddress, &QAction::triggered, this, [this] {
    address_->setFocus(Qt::ShortcutFocusReason);
    address_->lineEdit()->selectAll();
  });

  auto* label = new QLabel(QStringLiteral("Address:"), addressBar_);
  label->move(4, 6);
  address_->move(label->sizeHint().width() + 10, 2);
  go_->setDefault(true);
  go_->setFixedWidth(48);
  // The bar has no layout to give it a height. Its children sit 2 pixels from the top, so the
  // box's height plus 4 leaves the same 2 pixels below.
  addressBar_->setMinimumHeight(address_->sizeHint().height() + 4);
  connect(go_, &QPushButton::clicked, this, [this] { RunCommand(kGo); });
  connect(address_, &AddressCombo::Go, this, [this](const QString& address) {
    if (!filling_) Navigate(address);
  });

  auto* bars = new QHBoxLayout;
  bars->setContentsMargins(0, 0, 0, 0);
  bars->addWidget(tools_);
  bars->addWidget(addressBar_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bars);
  layout->addWidget(stack_, 1);
  layout->addWidget(status_);
  status_->setContentsMargins(4, 2, 4, 2);
  status_->setTextFormat(Qt::PlainText);  // addresses are shown as they are, never as markup
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->hide();
  blank_->setAutoFillBackground(true);
  blank_->setStyleSheet(QStringLiteral("background: white"));
  // The first widget added to a QStackedWidget becomes the current one, so the blank page shows
  // until EnsureView brings the engine's view forward.
  stack_->addWidget(blank_);
  errorPage_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  errorPage_->setWordWrap(true);
  errorPage_->setTextFormat(Qt::RichText);
  errorPage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorPage_->setContentsMargins(24, 24, 24, 24);
  errorPage_->setAutoFillBackground(true);
  errorPage_->setStyleSheet(QStringLiteral("background: white; color: black"));
  stack_->addWidget(errorPage_);

  // The history of earlier runs fills the drop-down, the address box itself stays empty.
  history_.Load(setup_.historyFile);
  // Adding items can make the combo box choose an entry; with filling_ set, a Go signal sent
  // meanwhile is ignored instead of opening an old address.
  filling_ = true;
  address_->clear();
  for (const std::string& entry : history_.DropDown()) address_->addItem(FromUtf8(entry));
  address_->setEditText(QString());
  filling_ = false;

  RebuildFavorites();

  // The start page only when the home server answered; a blank page (no engine yet) otherwise.
  if (setup_.homeServerReachable && !setup_.startPage.empty()) Navigate(FromUtf8(setup_.startPage));
}

// The history is written only when the setup names a file. The page is a child of view_ and is
// deleted with it, which matters because Qt requires a profile to outlive its pages.
CViewBrowser::~CViewBrowser() {
  if (!setup_.historyFile.empty()) history_.Save(setup_.historyFile);
  // The page goes before the profile it uses.
  delete view_;
  view_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

QComboBox* CViewBrowser::AddressBox() const { return address_; }

QString CViewBrowser::StatusText() const { return status_->isHidden() ? QString() : status_->text(); }

void CViewBrowser::SetStatus(const QString& text) {
  status_->setText(text);
  status_->setVisible(!text.isEmpty());
}

// A null view_ means nothing has been opened yet. A late answer therefore loads the start page
// only into an untouched tab and does not replace a page the user has opened.
void CViewBrowser::SetHomeServerReachable(bool reachable) {
  const bool wasBlank = view_ == nullptr;
  setup_.homeServerReachable = reachable;
  if (reachable && wasBlank && !setup_.startPage.empty()) Navigate(FromUtf8(setup_.startPage));
}

// Makes the profile, view and page once; later calls return at the first line. The request filter,
// the settings and the signal connections are in place before Navigate calls load(), so they
// already apply to the first request.
void CViewBrowser::EnsureView() {
  if (view_ != nullptr) return;
  if (setup_.dataDirectory.empty()) {
    profile_ = new QWebEngineProfile(this);  // nothing on disk
  } else {
    profile_ = new QWebEngineProfile(QStringLiteral("mirelune"), this);
    const QString data = QString::fromStdString((setup_.dataDirectory / "web").string());
    profile_->setPersistentStoragePath(data);
    profile_->setCachePath(data + QStringLiteral("/cache"));
  }
  GuardProfile(profile_);
  // Sites see the engine as it is, and this program after it, as embedded browsers say.
  profile_->setHttpUserAgent(profile_->httpUserAgent() + QLatin1Char(' ') +
                             QString::fromLatin1(kProductToken));
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // A failed page is told by our own error page, which names the address and the reason.
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  connect(profile_, &QWebEngineProfile::downloadRequested, this, &CViewBrowser::OnDownload);
  view_ = new QWebEngineView(stack_);
  // A page's profile is fixed when the page is made. The view's own default page would use the
  // default profile, without the settings and connections made above.
  auto* page = new GuardedPage(profile_, view_);
  view_->setPage(page);
  connect(page, &QWebEnginePage::loadFinished, this, &CViewBrowser::OnLoadFinished);
  connect(page, &QWebEnginePage::loadingChanged, this, &CViewBrowser::OnLoadingChanged);
  stack_->addWidget(view_);
  stack_->setCurrentWidget(view_);
}

QUrl CViewBrowser::CurrentUrl() const {
  return view_ == nullptr ? QUrl(QString::fromLatin1(kBlank)) : view_->url();
}

// Reads the address as a person types it: fromUserInput turns a bare host name into an http
// address, and an empty text means the blank page. A refused address changes only the status line;
// the page, the box and failedAddress_ stay as they were.
void CViewBrowser::Navigate(const QString& address) {
  // The text is copied before failedAddress_ is cleared below, because Refresh passes
  // failedAddress_ itself by reference.
  const QString text = address.trimmed();
  const QUrl url = text.isEmpty() ? QUrl(QString::fromLatin1(kBlank)) : QUrl::fromUserInput(text);
  if (!url.isValid()) {
    SetStatus(QStringLiteral("Cannot open %1: this is not a web address").arg(text));
    return;
  }
  if (!AllowedUrl(url)) {
    SetStatus(QStringLiteral("Cannot open %1: only web pages (http and https) open here").arg(text));
    return;
  }
  address_->setEditText(text);
  SetStatus(QString());
  failedAddress_.clear();
  // Counted here as well as when the engine reports a start, so a failure already waiting in
  // OnLoadingChanged's timer is dropped even before the new load begins.
  ++loadSerial_;
  EnsureView();
  // EnsureView brings the view forward only when it makes it; on later calls the error page may
  // still be in front.
  stack_->setCurrentWidget(view_);
  view_->load(url);
}

// Numbers 3584 to 4095 are favorites: 3586 looks up index 2 in the tree last scanned, and a number
// without a favorite does nothing. Back, Forward, Stop and a plain reload need a view, so they do
// nothing before the first navigation.
void CViewBrowser::RunCommand(int command) {
  if (command >= kFirstFavorite && command <= kLastFavorite) {
    if (const Favorite* f = FindFavorite(favorites_.root, command - kFirstFavorite))
      Navigate(FromUtf8(f->url));
    return;
  }
  switch (command) {
    case kBack:
      if (view_ != nullptr) view_->back();
      break;
    case kForward:
      if (view_ != nullptr) view_->forward();
      break;
    case kStop:
      if (view_ != nullptr) view_->stop();
      break;
    case kRefresh:
      // A page shown as failed is tried again, not its error page.
      if (!failedAddress_.isEmpty()) {
        Navigate(failedAddress_);
      } else if (view_ != nullptr) {
        view_->reload();
      }
      break;
    case kHome: {
      // The start page whether or not the home server answered at start-up.
      const QString home = setup_.startPage.empty() ? QString::fromLatin1(kBlank) : FromUtf8(setup_.startPage);
      Navigate(home);
      // Navigate leaves the box alone when it refuses an address; set here, the box shows the
      // start page's address in either case.
      address_->setEditText(home);
      break;
    }
    case kFavorites:
      favoritesMenu_->popup(addressBar_->mapToGlobal(QPoint(0, 0)));
      break;
    case kAddFavorite:
      AddToFavorites();
      break;
    case kGo:
      Navigate(address_->currentText());
      break;
    default:
      break;
  }
}

bool CViewBrowser::ShowsErrorPage() const { return stack_->currentWidget() == errorPage_; }

QString CViewBrowser::ErrorPageText() const { return ShowsErrorPage() ? errorPage_->text() : QString(); }

// A start clears what an earlier failure left behind. Any other report matters only when
// LoadFailureReason has words for it, which it does not for a page that loaded or was stopped.
void CViewBrowser::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    // A new page (also back, forward, reload): the failure shown before is over.
    failedAddress_.clear();
    if (ShowsErrorPage()) stack_->setCurrentWidget(view_);
    SetStatus(QString());
    ++loadSerial_;
    return;
  }
  const QString reason = LoadFailureReason(info);
  if (reason.isEmpty()) return;
  // The error page covers the failed one once the engine is done with it, unless another page
  // was asked for meanwhile.
  const QString address = info.url().toString();
  // The zero timer fires after the engine's signal has returned. The serial is copied into the
  // lambda: a failure noted at serial 2 is dropped if a new navigation has made it 3 by then. With
  // this widget as context, nothing runs once the tab is destroyed.
  QTimer::singleShot(0, this, [this, address, reason, serial = loadSerial_] {
    if (serial == loadSerial_) ShowFailure(address, reason);
  });
}

// Sets failedAddress_, which Refresh and AddToFavorites then use in place of the view's own
// address, and which keeps OnLoadFinished from recording the page.
void CViewBrowser::ShowFailure(const QString& address, const QString& reason) {
  if (view_ == nullptr) return;
  failedAddress_ = address;
  errorPage_->setText(LoadFailurePage(address, reason));
  stack_->setCurrentWidget(errorPage_);
  // The box keeps the address that failed, so it can be corrected.
  filling_ = true;
  address_->setEditText(address);
  filling_ = false;
  SetStatus(QStringLiteral("Cannot open %1: %2").arg(address, reason));
}

void CViewBrowser::OnLoadFinished(bool ok) {
  // A page that failed or was stopped is no document: its address stays out of the history.
  if (!ok || !failedAddress_.isEmpty()) return;
  // Taken from the view and not from what was typed, so after a redirect the final address is
  // recorded.
  const QString address = view_->url().toString();
  history_.DocumentComplete(ToUtf8(address));
  filling_ = true;
  // An address is listed once: a known one keeps its place, a new one goes to the top. Case
  // counts, because paths that differ only in case can be different pages.
  if (address_->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
    address_->insertItem(0, address);
  address_->setEditText(address);
  filling_ = false;
  Q_EMIT DocumentComplete(address);
}

bool CViewBrowser::SaveLink(const QUrl& url, const QString& name, qint64 bytes) {
  const QString address = url.toString(QUrl::FullyEncoded);
  if (!setup_.addTransfer) {
    SetStatus(QStringLiteral("Cannot save %1: there is no Transfers list").arg(address));
    return false;
  }
  if (!IsWebUrl(url)) {
    SetStatus(QStringLiteral("Cannot save %1: only http and https links can be downloaded").arg(address));
    return false;
  }
  // The profile's filter sees only the engine's own requests. A link handed to the Transfers list
  // is fetched outside it, so the boundary is asked here.
  const QString refused = BoundaryRefusal(url);
  if (!refused.isEmpty()) {
    SetStatus(QStringLiteral("Cannot save %1: %2").arg(address, refused));
    return false;
  }
  SearchHit link;
  link.kind = SearchHit::kWebLink;
  // The caller's name comes first, then the last part of the path with its escapes decoded. An
  // address ending in a slash has no such part, so a host called files gives files.html.
  QString fileName = name.isEmpty() ? url.fileName(QUrl::FullyDecoded) : name;
  if (fileName.isEmpty()) fileName = url.host() + QStringLiteral(".html");
  link.name = ToUtf8(fileName);
  link.location = ToUtf8(address);
  // Whole kilobytes, rounded down: 5000 bytes give 4. An unknown size (-1) or one under 1024 bytes
  // gives 0, and a size too large for 32 bits is held at the largest value instead of wrapping
  // round.
  link.sizeKb = bytes > 0 ? static_cast<uint32_t>(std::min<qint64>(bytes / 1024, UINT32_MAX)) : 0;
  if (!setup_.addTransfer(link)) {
    SetStatus(QStringLiteral("Cannot save %1: the Transfers list refused it").arg(address));
    return false;
  }
  SetStatus(QStringLiteral("Saving %1 (Transfers tab)").arg(fileName));
  return true;
}

void CViewBrowser::OnDownload(QWebEngineDownloadRequest* download) {
  // A web link goes to the Transfers list, which saves it in the download folder; a saved page
  // or a page's own data (blob:, data:) is stored by the engine where the user says.
  if (setup_.addTransfer && !download->isSavePageDownload() && IsWebUrl(download->url())) {
    // What the job needs is read before cancel() ends the request. If the list then refuses the
    // link, the download stays cancelled and SaveLink has put the reason in the status line.
    const QUrl url = download->url();
    const QString name = download->downloadFileName();
    const qint64 bytes = download->totalBytes();
    download->cancel();
    SaveLink(url, name, bytes);
    return;
  }
  const QString suggested =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/') +
      download->downloadFileName();
  // An empty path stands for a cancelled dialog, a run with nobody to answer or an asker set to
  // nothing; each of them cancels the download.
  const QString path = saveAsker_ ? saveAsker_(this, suggested) : QString();
  if (path.isEmpty()) {
    download->cancel();
    SetStatus(QStringLiteral("Not saved: %1").arg(download->downloadFileName()));
    return;
  }
  const QFileInfo info(path);
  download->setDownloadDirectory(info.absolutePath());
  download->setDownloadFileName(info.fileName());
  download->accept();
}

// A page shown as failed can be added too, under the address that failed. about:blank is refused
// here although pages may go to it, which also covers the time before the first navigation, when
// CurrentUrl gives that address.
bool CViewBrowser::AddToFavorites() {
  const QUrl url = CurrentUrl();
  const QString address = failedAddress_.isEmpty() ? url.toString() : failedAddress_;
  if (!AllowedUrl(QUrl(address)) || address == QLatin1String(kBlank)) {
    SetStatus(QStringLiteral("Open a page first: it is the page shown that goes to Favorites"));
    return false;
  }
  if (setup_.favoritesFolder.empty()) {
    SetStatus(QStringLiteral("Cannot add to Favorites: there is no favorites folder"));
    return false;
  }
  QString suggested = view_ != nullptr && failedAddress_.isEmpty() ? view_->title() : QString();
  if (suggested.trimmed().isEmpty()) suggested = QUrl(address).host();
  const QString title = favoriteNamer_ ? favoriteNamer_(this, suggested) : suggested;
  if (title.trimmed().isEmpty()) return false;
  const AddedFavorite added = AddFavorite(setup_.favoritesFolder, ToUtf8(title), ToUtf8(address));
  if (added.file.empty()) {
    SetStatus(QStringLiteral("Cannot add to Favorites: %1").arg(FromUtf8(added.error)));
    return false;
  }
  RebuildFavorites();
  SetStatus(QStringLiteral("Added to Favorites: %1").arg(FromUtf8(added.file.stem().string())));
  return true;
}

// The menu and favorites_ are renewed together, because a menu entry leads only to an index in
// favorites_.root. Scanning the folder again keeps those numbers right after an addition.
void CViewBrowser::RebuildFavorites() {
  favoritesMenu_->clear();
  favorites_ = ScanFavorites(setup_.favoritesFolder);
  BuildFavorites(favoritesMenu_, favorites_.root);
}

// Sub-folders come first, each filled by the same method, then the folder's own favorites. The
// lambda copies the command number and not a pointer to the Favorite, which the next scan would
// leave dangling. Index 511 gives 4095, the last command; index 512 gives 4096 and is not
// connected.
void CViewBrowser::BuildFavorites(QMenu* menu, const FavoriteFolder& folder) {
  for (const FavoriteFolder& sub : folder.folders) {
    QMenu* popup = menu->addMenu(FromUtf8(sub.name));
    BuildFavorites(popup, sub);
  }
  for (const Favorite& f : folder.items) {
    QAction* action = menu->addAction(FromUtf8(f.title));
    const int command = kFirstFavorite + f.index;
    action->setData(command);
    // Past the last command a favorite is listed but opens nothing.
    if (command <= kLastFavorite)
      connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
  }
}

// The bar has no layout, so both children are placed by hand. In a bar 600 wide with Go 48 wide,
// Go starts at 536; a box starting at 60 then ends at 528 and is 468 wide. The box is kept at
// least 40 wide.
void CViewBrowser::LayOutAddressBar() {
  // Go keeps its size, 16 pixels in from the right; the box ends 8 pixels before it.
  const int barWidth = addressBar_->width();
  const int goHeight = go_->sizeHint().height();
  go_->setGeometry(barWidth - 16 - go_->width(), 2, go_->width(), goHeight);
  const int left = address_->x();
  address_->setGeometry(left, 2, std::max(40, go_->x() - 8 - left), address_->sizeHint().height());
}

void CViewBrowser::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutAddressBar();
}

QWidget* MakeBrowserView(const WebTabSetup& setup) { return new CViewBrowser(setup); }

}  // namespace mirelune
