// The Web tab as users of today's browsers use it: Enter goes to what was typed (the history
// only suggests), "Save link" and a page's downloads become Transfers jobs that land in the
// download folder, Add to Favorites shows in the menu at once, and a page that fails says why.
#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/app/Version.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/transfers/TransferJobList.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "gui_web/WebTabFixture.h"

namespace mirelune {
namespace {

std::string Base(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

TEST_F(WebTabTest, EnterGoesToTheTypedAddressAndSuggestionsOnlyWhenPicked) {
  CViewBrowser view(Setup(false));
  view.resize(900, 600);
  view.show();
  for (const char* page : {"two", "three"}) {
    view.Navigate(QString::fromStdString(Page(page)));
    ASSERT_TRUE(At(view, Page(page)));
  }
  QLineEdit* line = view.AddressBox()->lineEdit();
  line->setFocus();
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(WaitFor([&] { return line->hasFocus(); }));

  // Sites see the engine and this program's product token.
  QString agent;
  view.WebView()->page()->runJavaScript(QStringLiteral("navigator.userAgent"),
                                        [&](const QVariant& v) { agent = v.toString(); });
  ASSERT_TRUE(WaitFor([&] { return !agent.isEmpty(); }));
  EXPECT_TRUE(agent.endsWith(QStringLiteral(" ") + QString::fromLatin1(kProductToken)))
      << agent.toStdString();

  // "…/" begins every address of the history: Enter still opens the directory itself.
  line->clear();
  QTest::keyClicks(line, QString::fromStdString(Base(port_)));
  EXPECT_EQ(line->text().toStdString(), Base(port_));  // nothing was written into the box
  EXPECT_TRUE(WaitFor([&] { return view.AddressBox()->completer()->popup()->isVisible(); }));
  // Keys go where the application sends them: to the suggestions while they are shown.
  const auto press = [&](Qt::Key key) {
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup != nullptr ? popup : line, key);
  };
  press(Qt::Key_Return);
  ASSERT_TRUE(At(view, Base(port_)));

  // The browsers' keys: Alt+Left goes back, Ctrl+L selects the address to type over.
  QTest::keyClick(line, Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(At(view, Page("three")));
  line->deselect();
  QTest::keyClick(line, Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(line->hasFocus());
  EXPECT_EQ(line->selectedText().toStdString(), Page("three"));

  // An address that differs from a known one only in case is not swapped for it.
  line->clear();
  const std::string upper = Base(port_) + "TWO.html";
  QTest::keyClicks(line, QString::fromStdString(upper));
  press(Qt::Key_Enter);
  ASSERT_TRUE(WaitFor([&] { return view.FailedAddress().toStdString() == upper; }))
      << view.StatusText().toStdString();

  // A suggestion the user picks (down to it, Enter) is where the box goes.
  line->clear();
  QTest::keyClicks(line, QStringLiteral("three"));
  QAbstractItemView* popup = view.AddressBox()->completer()->popup();
  ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }));
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  ASSERT_TRUE(At(view, Page("three")));

  // So is an entry chosen from the drop-down.
  QComboBox* box = view.AddressBox();
  box->showPopup();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }));
  const int two = box->findText(QString::fromStdString(Page("two")));
  ASSERT_GE(two, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(two, 0)).center());
  ASSERT_TRUE(At(view, Page("two")));
}

class WebTabTransfers : public WebTabTest {
 protected:
  void SetUp() override {
    WebTabTest::SetUp();
    ASSERT_TRUE(WriteFileAtomic(
        dir_.path() / "www" / "links.html",
        "<html><title>links</title><body style='margin:0'><a href='moth%20song.bin' "
        "style='display:block;width:400px;height:200px'>a song</a></body></html>"));
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "www" / "moth song.bin", std::string(3000, 'm')));
    jobs_ = std::make_unique<TransferJobList>(loop_, nullptr,
                                              TransferPaths{temp_.path(), library_.path()}, 3);
    jobs_->Start();
  }
  void TearDown() override {
    if (jobs_) jobs_->Shutdown();
  }
  WebTabSetup TransfersSetup() {
    WebTabSetup setup = Setup(false);
    setup.addTransfer = [this](const SearchHit& link) {
      links_.push_back(link);
      jobs_->Add(link);
      return true;
    };
    return setup;
  }
  bool Arrived(const std::string& name, uintmax_t size) {
    return WaitFor([&] {
      std::error_code ec;
      return fs::file_size(library_.path() / name, ec) == size;
    });
  }

  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
  test::TempDir temp_{"webtab-temp"};
  test::TempDir library_{"webtab-library"};
  std::unique_ptr<TransferJobList> jobs_;
  std::vector<SearchHit> links_;
};

TEST_F(WebTabTransfers, SavedLinksAndPageDownloadsLandInTheDownloadFolder) {
  CViewBrowser view(TransfersSetup());
  bool asked = false;
  view.SetSaveAsker([&](QWidget*, const QString&) {
    asked = true;
    return QString();
  });
  view.resize(800, 600);
  view.show();
  view.Navigate(QString::fromStdString(Page("links")));
  ASSERT_TRUE(At(view, Page("links")));

  // "Save link" of the page's context menu, on the link.
  QWidget* surface = view.WebView()->focusProxy();
  ASSERT_NE(surface, nullptr);
  QMenu* menu = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(100, 100));
    for (int i = 0; i < 10 && menu == nullptr; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    return menu != nullptr;
  }));
  QAction* save = view.WebView()->pageAction(QWebEnginePage::DownloadLinkToDisk);
  ASSERT_TRUE(menu->actions().contains(save));
  menu->close();
  save->trigger();
  ASSERT_TRUE(WaitFor([&] { return !links_.empty(); }));
  EXPECT_EQ(links_[0].kind, SearchHit::kWebLink);
  EXPECT_EQ(links_[0].location, Base(port_) + "moth%20song.bin");
  EXPECT_EQ(links_[0].name, "moth song.bin");
  ASSERT_TRUE(Arrived("moth song.bin", 3000));
  EXPECT_NE(view.StatusText().indexOf(QStringLiteral("Transfers")), -1);

  // A page's own download (a file the engine does not show) goes the same way, asking nothing.
  view.Navigate(QString::fromStdString(Base(port_) + "file.bin"));
  ASSERT_TRUE(WaitFor([&] { return links_.size() == 2; }));
  EXPECT_EQ(links_[1].location, Base(port_) + "file.bin");
  ASSERT_TRUE(Arrived("file.bin", 1000));
  EXPECT_FALSE(asked);
  ASSERT_EQ(jobs_->Count(), 2);
  EXPECT_EQ(jobs_->Row(1).kind, SearchHit::kWebLink);

  // What cannot be fetched is said, and no job is made.
  SetLoopbackOnlyForTest(true);
  EXPECT_FALSE(view.SaveLink(QUrl(QStringLiteral("http://192.0.2.7/far.bin"))));
  EXPECT_NE(view.StatusText().indexOf(QStringLiteral("MIRELUNE_LOOPBACK_ONLY")), -1);
  EXPECT_FALSE(view.SaveLink(QUrl(QStringLiteral("ftp://127.0.0.1/x.bin"))));
  SetLoopbackOnlyForTest(std::nullopt);
  EXPECT_EQ(links_.size(), 2u);
}

TEST_F(WebTabTest, AddToFavoritesShowsTheNewEntryInTheMenuAtOnce) {
  CViewBrowser view(Setup(false));
  view.show();
  QString offered;
  view.SetFavoriteNamer([&](QWidget*, const QString& suggested) {
    offered = suggested;
    return suggested;
  });
  EXPECT_FALSE(view.AddToFavorites());  // nothing shown yet
  EXPECT_FALSE(view.StatusText().isEmpty());
  view.Navigate(QString::fromStdString(Page("three")));
  ASSERT_TRUE(At(view, Page("three")));
  view.RunCommand(CViewBrowser::kAddFavorite);
  EXPECT_EQ(offered, QStringLiteral("three"));  // the page's title
  EXPECT_NE(
      ReadFile(dir_.path() / "Favorites" / "three.url").value_or("").find("URL=" + Page("three")),
      std::string::npos);
  const QList<QAction*> items = view.FavoritesPopup()->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[2]->text(), QStringLiteral("three"));
  view.Navigate(QString::fromStdString(Page("one")));
  ASSERT_TRUE(At(view, Page("one")));
  items[2]->trigger();
  ASSERT_TRUE(At(view, Page("three")));
  // The next start lists it too.
  CViewBrowser again(Setup(false));
  EXPECT_EQ(again.FavoritesPopup()->actions().size(), 3);
}

TEST_F(WebTabTest, APageThatFailsNamesItsAddressAndTheReason) {
  const uint16_t closed = test::FreePort();
  SetLoopbackOnlyForTest(true);
  const struct {
    std::string address;
    const char* reason;
  } cases[] = {
      {Base(closed) + "x.html", "connection refused"},
      {Page("missing"), "not found (HTTP 404)"},
      {"http://192.0.2.7/", "MIRELUNE_LOOPBACK_ONLY"},
      {"http://far.example/", "MIRELUNE_LOOPBACK_ONLY"},
  };
  CViewBrowser view(Setup(false));
  view.show();
  for (const auto& c : cases) {
    view.Navigate(QString::fromStdString(c.address));
    ASSERT_TRUE(WaitFor([&] {
      return view.FailedAddress().toStdString() == c.address &&
             view.StatusText().contains(QString::fromLatin1(c.reason));
    })) << c.address
        << ": " << view.StatusText().toStdString();
    EXPECT_NE(view.StatusText().indexOf(QString::fromStdString(c.address)), -1);
    EXPECT_TRUE(view.ErrorPageText().contains(QString::fromLatin1(c.reason)));
    EXPECT_TRUE(view.ErrorPageText().contains(QString::fromStdString(c.address).toHtmlEscaped()));
    EXPECT_EQ(view.AddressBox()->currentText().toStdString(), c.address);  // kept to correct
  }
  SetLoopbackOnlyForTest(std::nullopt);
  for (const std::string& visited : view.History().History())
    EXPECT_EQ(visited.find("missing"), std::string::npos) << visited;

  // Refresh tries the failed address again: once a server listens there, the page opens.
  view.Navigate(QString::fromStdString(Base(closed) + "one.html"));
  ASSERT_TRUE(
      WaitFor([&] { return view.FailedAddress().toStdString() == Base(closed) + "one.html"; }));
  test::Subprocess late({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                         "--directory", (dir_.path() / "www").string(), std::to_string(closed)},
                        {}, dir_.path());
  ASSERT_TRUE(test::WaitFor(
      [&] { return (late.Stdout() + late.Stderr()).find("Serving HTTP") != std::string::npos; },
      std::chrono::seconds(10)));
  view.RunCommand(CViewBrowser::kRefresh);
  ASSERT_TRUE(At(view, Base(closed) + "one.html"));
  EXPECT_TRUE(view.StatusText().isEmpty());
  EXPECT_TRUE(view.FailedAddress().isEmpty());
}

}  // namespace
}  // namespace mirelune
