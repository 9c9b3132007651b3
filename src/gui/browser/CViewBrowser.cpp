/*
 * Drives a web engine view that is created at the first accepted navigation; until then a white
 * widget stands in its place and view_ is null. Tool buttons, favorites, Go and the Return key
 * pass through RunCommand, while a pick from the drop-down calls Navigate directly. Navigate
 * checks the address before EnsureView builds the profile, page and view. A finished load returns
 * through OnLoadFinished, which records the address in the history and the drop-down.
 */
#include "gui/browser/CViewBrowser.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace mirelune {

namespace {

constexpr const char* kBlank = "about:blank";

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A page that stays inside the engine: no local files, no other programs, pop-ups in place.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  // The engine asks here before it follows a navigation, including links clicked inside a page,
  // which do not pass through Navigate. Returning false drops the request.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return CViewBrowser::AllowedUrl(url);
  }
  // Handing back this same page makes a pop-up load here, in place of the current document and
  // under the same scheme check.
  QWebEnginePage* createWindow(WebWindowType) override { return this; }
};

}  // namespace

// The list names what is allowed, so file, ftp, custom and empty schemes all give false.
bool CViewBrowser::AllowedUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
         scheme == QLatin1String("blob");
}

CViewBrowser::CViewBrowser(WebTabSetup setup, QWidget* parent)
    : QWidget(parent),
      setup_(std::move(setup)),
      tools_(new QToolBar(this)),
      addressBar_(new QWidget(this)),
      address_(new QComboBox(addressBar_)),
      go_(new QPushButton(QStringLiteral("Go"), addressBar_)),
      favoritesMenu_(new QMenu(this)),
      stack_(new QStackedWidget(this)),
      blank_(new QWidget(stack_)) {
  // The dialog returns an empty string when the user cancels, which OnDownload takes as a refusal.
  // SetSaveAsker can replace this default.
  saveAsker_ = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save As"), suggested);
  };
  struct Tool {
    int command;
    const char* text;
    QStyle::StandardPixmap icon;
  };
  const Tool toolList[] = {{kBack, "Back", QStyle::SP_ArrowBack},
                           {kForward, "Forward", QStyle::SP_ArrowForward},
                           {kStop, "Stop", QStyle::SP_BrowserStop},
                           {kRefresh, "Refresh", QStyle::SP_BrowserReload},
                           {kHome, "Home", QStyle::SP_DirHomeIcon},
                           {kFavorites, "Favorites", QStyle::SP_DirIcon}};
  tools_->setIconSize(QSize(16, 15));
  for (const Tool& t : toolList) {
    QAction* action = tools_->addAction(style()->standardIcon(t.icon), QString::fromLatin1(t.text));
    action->setToolTip(QString::fromLatin1(t.text));
    action->setData(t.command);
    // The command number is copied into the lambda because the tool list is a local array, gone by
    // the time a button is clicked.
    connect(action, &QAction::triggered, this, [this, command = t.command] { RunCommand(command); });
  }

  auto* label = new QLabel(QStringLiteral("Address:"), addressBar_);
  label->move(4, 6);
  address_->setEditable(true);
  // Typed text is not added to the list on Return; OnLoadFinished adds the address once its load
  // has ended.
  address_->setInsertPolicy(QComboBox::NoInsert);
  address_->move(label->sizeHint().width() + 10, 2);
  go_->setDefault(true);
  go_->setFixedWidth(48);
  // The address bar has no layout, so its children are placed by hand and it needs a minimum
  // height taken from the box.
  addressBar_->setMinimumHeight(address_->sizeHint().height() + 4);
  connect(go_, &QPushButton::clicked, this, [this] { RunCommand(kGo); });
  connect(address_->lineEdit(), &QLineEdit::returnPressed, this, [this] { RunCommand(kGo); });
  connect(address_, &QComboBox::activated, this, [this](int index) {
    if (!filling_) Navigate(address_->itemText(index));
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
  blank_->setAutoFillBackground(true);
  blank_->setStyleSheet(QStringLiteral("background: white"));
  stack_->addWidget(blank_);

  // The history of earlier runs fills the drop-down, the address box itself stays empty.
  history_.Load(setup_.historyFile);
  filling_ = true;
  address_->clear();
  for (const std::string& entry : history_.DropDown()) address_->addItem(FromUtf8(entry));
  // Adding the first item to an empty combo box selects it and copies its text into the edit
  // field, so the field is cleared after the loop.
  address_->setEditText(QString());
  filling_ = false;

  favorites_ = ScanFavorites(setup_.favoritesFolder);
  BuildFavorites(favoritesMenu_, favorites_.root);

  // The start page only when the home server answered; a blank page (no engine yet) otherwise.
  if (setup_.homeServerReachable && !setup_.startPage.empty()) Navigate(FromUtf8(setup_.startPage));
}

// The view and the profile also have Qt parents. Deleting them here fixes their order and detaches
// them from those parents, so they are not deleted twice. If nothing was opened, both are null and
// the deletes do nothing.
CViewBrowser::~CViewBrowser() {
  if (!setup_.historyFile.empty()) history_.Save(setup_.historyFile);
  // The page goes before the profile it uses.
  delete view_;
  view_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void CViewBrowser::SetHomeServerReachable(bool reachable) {
  // An existing view means something was already opened, and a late answer must not replace that
  // page.
  const bool wasBlank = view_ == nullptr;
  setup_.homeServerReachable = reachable;
  if (reachable && wasBlank && !setup_.startPage.empty()) Navigate(FromUtf8(setup_.startPage));
}

// Later calls return at once, so one profile and one view serve the tab for its whole life.
void CViewBrowser::EnsureView() {
  if (view_ != nullptr) return;
  if (setup_.dataDirectory.empty()) {
    profile_ = new QWebEngineProfile(this);  // nothing on disk
  } else {
    // A named profile can keep its data on disk between runs, while the unnamed one above is off
    // the record.
    profile_ = new QWebEngineProfile(QStringLiteral("mirelune"), this);
    const QString data = QString::fromStdString((setup_.dataDirectory / "web").string());
    profile_->setPersistentStoragePath(data);
    profile_->setCachePath(data + QStringLiteral("/cache"));
  }
  // Set on the profile, these become the defaults for the page made from it below.
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  connect(profile_, &QWebEngineProfile::downloadRequested, this, &CViewBrowser::OnDownload);
  view_ = new QWebEngineView(stack_);
  // The view is the page's parent, so deleting the view in the destructor also removes the page
  // before the profile.
  auto* page = new GuardedPage(profile_, view_);
  view_->setPage(page);
  connect(page, &QWebEnginePage::loadFinished, this, &CViewBrowser::OnLoadFinished);
  stack_->addWidget(view_);
  stack_->setCurrentWidget(view_);
}

QUrl CViewBrowser::CurrentUrl() const {
  return view_ == nullptr ? QUrl(QString::fromLatin1(kBlank)) : view_->url();
}

void CViewBrowser::Navigate(const QString& address) {
  const QString text = address.trimmed();
  // A bare host name gets http in front, while a local path becomes a file address, which the next
  // check refuses. Blank input means the blank page.
  const QUrl url = text.isEmpty() ? QUrl(QString::fromLatin1(kBlank)) : QUrl::fromUserInput(text);
  // Checked before anything changes: a refused address leaves the box and the current page alone
  // and does not start the engine.
  if (!url.isValid() || !AllowedUrl(url)) return;
  address_->setEditText(text);
  EnsureView();
  view_->load(url);
}

void CViewBrowser::RunCommand(int command) {
  // Favorites take the commands 3584 to 4095, so 3587 looks up the favorite with index 3. An index
  // that is not found does nothing.
  if (command >= kFirstFavorite && command <= kLastFavorite) {
    if (const Favorite* f = FindFavorite(favorites_.root, command - kFirstFavorite))
      Navigate(FromUtf8(f->url));
    return;
  }
  switch (command) {
    case kBack:
      // Before the first navigation there is no view, so this and the next three commands do
      // nothing.
      if (view_ != nullptr) view_->back();
      break;
    case kForward:
      if (view_ != nullptr) view_->forward();
      break;
    case kStop:
      if (view_ != nullptr) view_->stop();
      break;
    case kRefresh:
      if (view_ != nullptr) view_->reload();
      break;
    case kHome: {
      // The start page whether or not the home server answered at start-up.
      const QString home = setup_.startPage.empty() ? QString::fromLatin1(kBlank) : FromUtf8(setup_.startPage);
      Navigate(home);
      // Navigate returns early on an address it refuses, so the box is set here to show the home
      // address either way.
      address_->setEditText(home);
      break;
    }
    case kFavorites:
      favoritesMenu_->popup(addressBar_->mapToGlobal(QPoint(0, 0)));
      break;
    case kGo:
      Navigate(address_->currentText());
      break;
    default:
      break;
  }
}

// The success flag is ignored, so a failed load is recorded and announced too. The signal comes
// from the page that EnsureView made, so view_ is set by then.
void CViewBrowser::OnLoadFinished(bool) {
  const QString address = view_->url().toString();
  history_.DocumentComplete(address.toStdString());
  filling_ = true;
  // The exact, case-sensitive match keeps addresses that differ only in case as separate entries.
  // A revisited address is not inserted again and keeps its place in the list.
  if (address_->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
    address_->insertItem(0, address);
  address_->setEditText(address);
  filling_ = false;
  Q_EMIT DocumentComplete(address);
}

void CViewBrowser::OnDownload(QWebEngineDownloadRequest* download) {
  const QString suggested =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/') +
      download->downloadFileName();
  // With no asker set the path is empty, which cancels the download.
  const QString path = saveAsker_ ? saveAsker_(this, suggested) : QString();
  if (path.isEmpty()) {
    download->cancel();
    return;
  }
  // The engine takes folder and file name separately, so /home/a/b.zip is split into /home/a and
  // b.zip. Both must be set before accept, which starts the transfer.
  const QFileInfo info(path);
  download->setDownloadDirectory(info.absolutePath());
  download->setDownloadFileName(info.fileName());
  download->accept();
}

// Calls itself for each subfolder, so the menu nests as the folders do, with submenus above the
// folder's own favorites.
void CViewBrowser::BuildFavorites(QMenu* menu, const FavoriteFolder& folder) {
  for (const FavoriteFolder& sub : folder.folders) {
    QMenu* popup = menu->addMenu(FromUtf8(sub.name));
    BuildFavorites(popup, sub);
  }
  for (const Favorite& f : folder.items) {
    QAction* action = menu->addAction(FromUtf8(f.title));
    // Index 511 gives 4095, the last command RunCommand treats as a favorite; index 512 gives 4096
    // and is left unconnected.
    const int command = kFirstFavorite + f.index;
    action->setData(command);
    // Past the last command a favorite is listed but opens nothing.
    if (command <= kLastFavorite)
      connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
  }
}

void CViewBrowser::LayOutAddressBar() {
  // Go keeps its size, 16 pixels in from the right; the box ends 8 pixels before it.
  const int barWidth = addressBar_->width();
  const int goHeight = go_->sizeHint().height();
  // In a bar 600 wide with Go 48 wide, Go starts at 536. A box starting at 70 is then 458 wide and
  // ends at 528; its width does not drop below 40 in a narrow bar.
  go_->setGeometry(barWidth - 16 - go_->width(), 2, go_->width(), goHeight);
  const int left = address_->x();
  address_->setGeometry(left, 2, std::max(40, go_->x() - 8 - left), address_->sizeHint().height());
}

void CViewBrowser::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutAddressBar();
}

// The new view has no parent, so the caller must give it one or delete it.
QWidget* MakeBrowserView(const WebTabSetup& setup) { return new CViewBrowser(setup); }

}  // namespace mirelune
