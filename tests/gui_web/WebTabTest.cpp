// The Web tab on the real web engine (offscreen): pages from a local HTTP server, back and
// forward, the address box and its history across a restart, favorites as commands, local files
// and other programs' addresses refused, and a page's download asking where to save.
#include <QMenu>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include "gui/browser/CAdView.h"
#include "gui_web/WebTabFixture.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Registered during static initialization, ahead of RUN_ALL_TESTS; GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WebEngineApplication);

TEST_F(WebTabTest, PagesBackForwardAndTheHistoryAcrossARestart) {
  {
    // The inner scope ends this view before the second one is built on the same history file.
    CViewBrowser view(Setup(true));
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(At(view, Page("one")));  // the start page, the home server having answered
    view.AddressBox()->setEditText(QString::fromStdString(Page("two")));
    view.RunCommand(CViewBrowser::kGo);
    ASSERT_TRUE(At(view, Page("two")));
    view.Navigate(QString::fromStdString(Page("three")));
    ASSERT_TRUE(At(view, Page("three")));
    view.RunCommand(CViewBrowser::kBack);
    ASSERT_TRUE(At(view, Page("two")));
    view.RunCommand(CViewBrowser::kForward);
    ASSERT_TRUE(At(view, Page("three")));
    // Five arrivals (one, two, three, back to two, forward to three) leave three entries: a page
    // visited again moves to the front and is not listed twice.
    EXPECT_EQ(view.AddressBox()->count(), 3);
    EXPECT_EQ(view.AddressBox()->itemText(0).toStdString(), Page("three"));
    // A favorite is a command: "A" (index 0) opens page one.
    view.RunCommand(CViewBrowser::kFirstFavorite + 0);
    ASSERT_TRUE(At(view, Page("one")));
    ASSERT_EQ(view.FavoritesPopup()->actions().size(), 2);
    EXPECT_EQ(view.FavoritesPopup()->actions()[0]->text(), QStringLiteral("A"));
  }
  // The next start lists the addresses, the last page first; the box itself is empty and
  // nothing is loaded when the home server did not answer.
  CViewBrowser again(Setup(false));
  // No web view exists until a page is called for, so the Home command below also has to bring one
  // into being.
  EXPECT_EQ(again.WebView(), nullptr);
  EXPECT_EQ(again.CurrentUrl().toString(), QStringLiteral("about:blank"));
  ASSERT_EQ(again.AddressBox()->count(), 3);
  EXPECT_EQ(again.AddressBox()->itemText(0).toStdString(), Page("one"));
  EXPECT_TRUE(again.AddressBox()->currentText().isEmpty());
  // Home loads the start page all the same.
  again.RunCommand(CViewBrowser::kHome);
  ASSERT_TRUE(At(again, Page("one")));
}

TEST_F(WebTabTest, LocalFilesAndOtherProgramsStayOutAndDownloadsAsk) {
  EXPECT_FALSE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
  EXPECT_FALSE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("mailto:a@b"))));
  EXPECT_TRUE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("https://example.org/"))));
  CViewBrowser view(Setup(true));
  view.show();
  ASSERT_TRUE(At(view, Page("one")));
  view.Navigate(QStringLiteral("file:///etc/passwd"));
  // Gives a navigation the chance to begin, so the check that follows does not pass merely because
  // no event was processed.
  QApplication::processEvents();
  EXPECT_EQ(view.CurrentUrl().toString().toStdString(), Page("one"));

  QString asked;
  const fs::path target = dir_.path() / "saved.bin";
  // Stands in for the save dialog: it records the suggested name and answers with the path to save
  // to.
  view.SetSaveAsker([&](QWidget*, const QString& suggested) {
    asked = suggested;
    return QString::fromStdString(target.string());
  });
  view.Navigate(QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + "/file.bin"));
  // The file can exist before it is fully written, so its size is awaited as well.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(target) && fs::file_size(target) == 1000; }));
  EXPECT_TRUE(asked.endsWith(QStringLiteral("file.bin")));
}

TEST_F(WebTabTest, TheAdvertisingPaneShowsItsPageInA468By60View) {
  std::unique_ptr<QWidget> pane(MakeAdView(QString::fromStdString(Page("two"))));
  auto* ad = qobject_cast<CAdView*>(pane.get());
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->size(), QSize(CAdView::kWidth, CAdView::kHeight));
  pane->show();
  bool loaded = false;
  // Connected before WaitFor processes events, so the signal is not missed. A failed load leaves
  // the flag false, and the wait then runs into its limit.
  QObject::connect(ad, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  EXPECT_EQ(ad->url().toString().toStdString(), Page("two"));
  CAdView local;
  // A local file is refused here as in the tab: the pane keeps its empty address.
  local.ShowAdvertising(QStringLiteral("file:///etc/passwd"));
  EXPECT_TRUE(local.url().isEmpty());
}

}  // namespace
}  // namespace mirelune
