// The options sheet over a real application object (its own per-user and working directories and
// its P2P controller): each page's loading and apply rules, the messages, Apply then Cancel, and
// the shared-directory list.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "core/app/AppCore.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/session/EngineSession.h"
#include "core/settings/Directories.h"
#include "core/web/WebListener.h"
#include "gui/GuiTestSupport.h"
#include "gui/library/CLibraryListview.h"
#include "gui/library/CViewLibrary.h"
#include "gui/options/CMyPropertySheet.h"
#include "gui/options/CProperty_bt.h"
#include "gui/options/CProperty_comm.h"
#include "gui/options/CProperty_hosts.h"
#include "gui/options/CProperty_mail.h"
#include "gui/options/CProperty_proxy.h"
#include "gui/options/CProperty_shared.h"
#include "gui/options/CProperty_web.h"
#include "gui/shell/CommandIds.h"
#include "support/FreePort.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The sheet's message box and folder chooser are replaced by callbacks in context_, so a test
// reads messages_ and asked_ instead of waiting on a modal box, and queues the folders to choose
// in answers_. A new fixture is built for each test, so settings stored by one are not seen by the
// next.
class OptionsSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because the pointer from getenv may stop being valid after the setenv below.
    // An unset variable and an empty one both leave savedHome_ empty, and TearDown unsets it for
    // both.
    if (const char* old = std::getenv("MIRELUNE_HOME")) savedHome_ = old;
    fs::create_directories(root_ / "home");
    fs::create_directories(Work());
    ::setenv("MIRELUNE_HOME", (root_ / "home").c_str(), 1);
    // Built only after the variable names the temporary home, so that the user's own settings stay
    // out of the test.
    app_ = std::make_unique<AppCore>();
    // A fatal failure here makes gtest skip the test body, so the tests can use app_ and Doc()
    // without checking them. TearDown still runs and puts the variable back.
    ASSERT_EQ(app_->Start(Work().string()), AppCore::StartResult::Started);
    // Title and text are joined into one string, as in "Invalid Directory: Directory not found.";
    // a message without a title is kept as the bare text, as in "no item select".
    context_.inform = [this](const QString& text, const QString& title) {
      messages_.push_back(title.isEmpty() ? text : title + QStringLiteral(": ") + text);
    };
    // Each call takes one answer from the front of the queue. With the queue empty it returns a
    // null string, which stands for a cancelled dialog.
    context_.chooseDirectory = [this](QWidget*, const QString& title, const QString& start) {
      asked_.push_back(title + QStringLiteral(" @ ") + start);
      if (answers_.empty()) return QString();
      QString answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    // Nothing creates this file beforehand, so the proxy test can tell from its presence whether
    // the page was applied.
    context_.setDatFile = root_ / "set.dat";
  }
  // The application object goes first, while MIRELUNE_HOME still names the temporary home and
  // root_ still exists.
  void TearDown() override {
    app_.reset();
    if (savedHome_.empty())
      ::unsetenv("MIRELUNE_HOME");
    else
      ::setenv("MIRELUNE_HOME", savedHome_.c_str(), 1);
  }

  fs::path Work() const { return root_ / "work"; }
  // The trailing slash lets tests append a name directly: Working() + "SSLibrary" is the default
  // library directory.
  std::string Working() const { return Work().string() + "/"; }
  // Showing the sheet matters: pages load their fields when shown, and one that was never shown is
  // left out of Apply. A test that needs context_.torrents sets it before this call.
  std::unique_ptr<CMyPropertySheet> OpenSheet() {
    auto sheet = std::make_unique<CMyPropertySheet>(*app_, context_);
    sheet->show();
    return sheet;
  }
  // Reads the store itself, not app_->settings, so a test can tell a value held in memory from one
  // that was written.
  std::optional<StoreValue> Stored(const char* key, const char* name) {
    return app_->Store().Query(key, name);
  }
  // A missing value reads as 0xFFFFFFFF rather than 0, so a check such as "library_show_date is
  // stored as 0" fails when nothing was stored at all.
  uint32_t StoredOption(const char* name) {
    auto value = Stored(Settings::kOptionKey, name);
    return value ? value->number : 0xFFFFFFFFu;
  }
  CGnuDoc& Doc() { return *app_->GnuDoc(); }
  // Gives the controller's list, not the rows on the page, in its own order and in the row format:
  // a path, followed by ", Recursive" for a recursive entry.
  std::vector<std::string> SharedPaths() {
    std::vector<std::string> paths;
    for (const ShareDirectory& d : Doc().Share().DirectoriesCopy())
      paths.push_back(FormatShareDirectory(d));
    return paths;
  }
  // QLineEdit::setText emits textChanged but not textEdited, which Qt keeps for edits by the user.
  // Sending it by hand makes the change look typed to the page.
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
  }

  // Declared first and so destroyed last: the directory outlives the members that hold paths into
  // it.
  test::TempDir root_{"options"};
  std::string savedHome_;
  std::unique_ptr<AppCore> app_;
  OptionsContext context_;
  std::vector<QString> messages_;
  std::vector<QString> asked_;
  std::deque<QString> answers_;
};

// A folder that exists or can be created is taken as typed; otherwise the page reports it and
// falls back to the default, and its other fields are still applied.
TEST_F(OptionsSheetTest, MiscLibraryDirectoryRules) {
  // A regular file in the place of a parent directory makes creating "plain-file/lib" fail
  // whatever rights the test runs with.
  std::ofstream(root_ / "plain-file") << "x";
  const struct {
    std::string typed;
    std::string applied;  // empty: the typed one
    bool message;
  } cases[] = {
      {Work().string(), "", false},                   // exists
      {(root_ / "new" / "lib").string(), "", false},  // created
      {(root_ / "plain-file" / "lib").string(), Working() + "SSLibrary", true},
      {"", Working() + "SSLibrary", true},
  };
  // The cases share one application object. The third starts with ".../new/lib" applied by the
  // second, so ending at "SSLibrary" shows that the fallback is the default and not the previous
  // directory.
  for (const auto& c : cases) {
    messages_.clear();
    auto sheet = OpenSheet();
    CProperty_comm* misc = sheet->MiscPage();
    Type(misc->LibraryDirectory(), Q(c.typed));
    // An unrelated field on the same page: 7 must reach the controller even in the cases where the
    // directory is refused.
    Type(misc->MaximumUpload(), QStringLiteral("7"));
    sheet->ApplyPages();
    const std::string applied = c.applied.empty() ? c.typed : c.applied;
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(messages_.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(messages_.front(), QStringLiteral("Can't create library directory!"));
    }
    // The directory in use is held in several places that must agree: the field, the application
    // object, the store and the controller. After a fallback the field shows the default too, not
    // the refused text.
    EXPECT_EQ(misc->LibraryDirectory()->text(), Q(applied));
    EXPECT_EQ(app_->libraryDirectory, applied);
    EXPECT_EQ(Stored(Directories::kDirectoryKey, "LibraryPath")->text, applied);
    EXPECT_EQ(Doc().DownloadDirectory(), applied);
    EXPECT_EQ(Doc().MaximumUploads(), 7);
    EXPECT_EQ(Doc().MaximumDownloads(), 10000);
    if (!c.message) {
      EXPECT_TRUE(fs::is_directory(applied));
    }
  }
}

TEST_F(OptionsSheetTest, SetDirectoryTakesTheChosenFolderOrFallsBack) {
  auto sheet = OpenSheet();
  QLineEdit* dir = sheet->MiscPage()->LibraryDirectory();
  // The answer ends in a slash and the field is expected to hold it without one. The folder need
  // not exist, as nothing is applied here.
  answers_ = {Q((root_ / "chosen").string() + "/")};
  sheet->MiscPage()->SetDirectoryButton()->click();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], QStringLiteral("Set Library Path @ ") + Q(app_->libraryDirectory + "/"));
  EXPECT_EQ(dir->text(), Q((root_ / "chosen").string()));
  EXPECT_TRUE(sheet->ApplyButton()->isEnabled());

  // Cancelling does not keep the text that was there: the field goes back to the application's
  // directory, neither "typed" nor the folder chosen before, which was never applied.
  Type(dir, QStringLiteral("typed"));
  sheet->MiscPage()->SetDirectoryButton()->click();  // cancelled
  EXPECT_EQ(dir->text(), Q(app_->libraryDirectory));
}

TEST_F(OptionsSheetTest, ProxyRadioButtonsEnableTheChosenGroup) {
  auto sheet = OpenSheet();
  // Tab 1 is the proxy page. Bringing it forward loads its fields, and the check further down
  // shows that loading alone does not enable Apply.
  sheet->Tabs()->setCurrentIndex(1);
  CProperty_proxy* proxy = sheet->ProxyPage();
  EXPECT_TRUE(proxy->Choice(0)->isChecked());
  EXPECT_EQ(proxy->Field(1)->text(), QStringLiteral("80"));
  EXPECT_EQ(proxy->Field(3)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(proxy->Field(7)->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
  // Fields 0 to 3 belong to choice 1 and fields 4 to 7 to choice 2. With choice 2, field 5 is
  // expected enabled and field 3 disabled; with choice 0 neither group matches, so all eight are
  // disabled. Ending on 0 means clicking a button that is no longer checked.
  for (int choice : {1, 2, 0}) {
    proxy->Choice(choice)->click();
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(proxy->Field(i)->isEnabled(), choice == (i < 4 ? 1 : 2)) << choice << " " << i;
  }
  EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
}

// Only the chosen group is checked: the SOCKS cases pass with an empty HTTP address. The code
// depends on the user name, since both passwords are filled in every time: HTTP gives 3 without a
// user and 4 with one, SOCKS 1 and 2.
TEST_F(OptionsSheetTest, ProxyApplyRules) {
  const struct {
    int choice;
    const char *addr, *port, *user, *socksAddr, *socksPort, *socksUser;
    const char* message;  // empty: applied
    int code;             // the controller's proxy code afterwards
  } cases[] = {
      {1, "", "8080", "", "", "1080", "", "HTTP Proxy: the address is missing", 0},
      {1, "127.0.0.1", "", "", "", "1080", "",
       "HTTP Proxy: the port must be a number from 1 to 65535", 0},
      {1, "bad host name!!", "8080", "", "", "", "",
       "HTTP Proxy: \"bad host name!!\" is not a host name or an IPv4 address", 0},
      {1, "127.0.0.1", "99999x", "", "", "", "",
       "HTTP Proxy: the port must be a number from 1 to 65535, not \"99999x\"", 0},
      {2, "", "80", "", "127.0.0.1", "0", "",
       "SOCKS Proxy: the port must be a number from 1 to 65535, not \"0\"", 0},
      {1, "127.0.0.1", "8080", "", "", "", "", "", 3},
      {1, "127.0.0.1", "8080", "alice", "", "", "", "", 4},
      {2, "", "", "", "127.0.0.1", "1080", "", "", 1},
      {2, "", "", "", "127.0.0.1", "1080", "bob", "", 2},
      {0, "", "", "", "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.choice) + " " + c.addr + ":" + c.port + " " + c.socksAddr + ":" +
                 c.socksPort);
    // Settings, controller, file and messages go back to their starting state, because app_ is
    // shared by the cases; otherwise a proxy code or a set.dat left by one could satisfy the
    // checks of the next.
    app_->settings = Settings{};
    app_->PassProxyToController();
    fs::remove(root_ / "set.dat");
    messages_.clear();
    auto sheet = OpenSheet();
    sheet->Tabs()->setCurrentIndex(1);
    CProperty_proxy* proxy = sheet->ProxyPage();
    proxy->Choice(c.choice)->click();
    // The order is that of the page's field indexes: 0 to 3 for HTTP address, port, user and
    // password, then 4 to 7 for the same SOCKS values.
    const char* texts[] = {c.addr,      c.port,      c.user,      "pw",
                           c.socksAddr, c.socksPort, c.socksUser, "spw"};
    for (int i = 0; i < 8; ++i) Type(proxy->Field(i), QString::fromUtf8(texts[i]));
    sheet->ApplyPages();
    const bool refused = *c.message != '\0';
    EXPECT_EQ(messages_, refused ? std::vector<QString>{QString::fromUtf8(c.message)}
                                 : std::vector<QString>{});
    EXPECT_EQ(Doc().ProxyCodeValue(), c.code);
    EXPECT_EQ(fs::exists(root_ / "set.dat"), !refused);
    if (refused) {
      EXPECT_EQ(app_->settings, Settings{});
      continue;
    }
    EXPECT_EQ(app_->settings.proxy_used, c.choice);
    EXPECT_EQ(app_->settings.proxy_addr, c.addr);
    // An empty port in the group that was not chosen is no error and is stored as 0; for "8080"
    // the value is 8080.
    EXPECT_EQ(app_->settings.proxy_port, ParsePortField(c.port).value_or(0));
    EXPECT_EQ(app_->settings.proxy_password, "pw");
    EXPECT_EQ(app_->settings.proxy_socks_password, "spw");
    // The first line is the HTTP user name, empty when none was typed, and the second begins with
    // the SecretBox prefix.
    const auto setDat = ReadFile(root_ / "set.dat");
    ASSERT_TRUE(setDat);
    EXPECT_TRUE(setDat->starts_with(std::string(c.user) + "\n" + std::string(SecretBox::kPrefix)));
  }
}

// A refused value on any page: OK keeps the sheet open on that page with the field to correct,
// the message names the field, and no page is applied (the Misc change below stays unapplied).
TEST_F(OptionsSheetTest, OkWithARefusedValueAppliesNothingAndShowsThatPage) {
  struct Refused {
    const char* page;  // the tab's title
    // A function rather than a pointer, since each case opens its own sheet and the field exists
    // only once that sheet does.
    std::function<QLineEdit*(CMyPropertySheet&)> field;
    const char* text;
    const char* named;  // what the message must hold
  };
  // Chooses the HTTP proxy and gives it a good address first, so that field i is the only bad
  // value. For i = 0 the case's text then replaces the address. The index is captured by value
  // because the returned function outlives this call.
  const auto proxy = [](int i) {
    return [i](CMyPropertySheet& s) {
      s.ProxyPage()->Choice(1)->click();
      Type(s.ProxyPage()->Field(0), QStringLiteral("127.0.0.1"));
      return s.ProxyPage()->Field(i);
    };
  };
  const Refused cases[] = {
      {"Proxy", proxy(0), "bad host name!!", "\"bad host name!!\""},
      {"Proxy", proxy(1), "99999x", "\"99999x\""},
      {"P2P Tab", [](CMyPropertySheet& s) { return s.SharedPage()->LocalIp(); }, "1.2.3",
       "Force Local IP"},
      {"P2P Tab", [](CMyPropertySheet& s) { return s.SharedPage()->Port(); }, "70000", "port"},
      {"Web Server", [](CMyPropertySheet& s) { return s.WebPage()->Port(); }, "8o8o", "port"},
      {"BitTorrent", [](CMyPropertySheet& s) { return s.TorrentPage()->Port(); }, "abc", "port"},
      {"Mail", [](CMyPropertySheet& s) { return s.MailPage()->Port(); }, "0", "mail port"},
      {"Mail", [](CMyPropertySheet& s) { return s.MailPage()->Server(); }, "mail server!",
       "mail server"},
      {"Mail", [](CMyPropertySheet& s) { return s.MailPage()->HomeServer(); }, "example.org",
       "http://host[:port]"},
  };
  const Settings before = app_->settings;
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.text);
    messages_.clear();
    auto sheet = OpenSheet();
    Type(sheet->MiscPage()->Threads(), QStringLiteral("9"));
    // Each tab is visited once, as a page never shown would be neither checked nor applied. Going
    // back to tab 0 afterwards means that ending on the case's page is the sheet's own doing.
    for (int i = 0; i < sheet->Tabs()->count(); ++i) sheet->Tabs()->setCurrentIndex(i);
    sheet->Tabs()->setCurrentIndex(0);
    QLineEdit* field = c.field(*sheet);
    Type(field, QString::fromUtf8(c.text));
    sheet->OkButton()->click();
    // Fatal, because the next line reads front(), which needs an element.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_.front().contains(QString::fromUtf8(c.named)))
        << messages_.front().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_NE(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()), QString::fromUtf8(c.page));
    EXPECT_TRUE(app_->settings == before);
    // 5 is the value stored before the test typed 9.
    EXPECT_EQ(StoredOption("threads"), 5u);
    // Apply refuses the same way.
    sheet->Tabs()->setCurrentIndex(0);
    sheet->ApplyButton()->click();
    // One message from OK and one from Apply; messages_ is not cleared between them.
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()), QString::fromUtf8(c.page));
    EXPECT_TRUE(app_->settings == before);
  }
}

// Apply changes the running settings, and Cancel afterwards does not take that back. Option values
// reach the store only on OK, while the library path and the P2P address and port are written by
// Apply itself.
TEST_F(OptionsSheetTest, ApplyThenCancelKeepsChangesInMemoryButNotInTheOptionKey) {
  const fs::path library = root_ / "elsewhere";
  auto sheet = OpenSheet();
  Type(sheet->MiscPage()->Threads(), QStringLiteral("11"));
  Type(sheet->MiscPage()->DownloadThreads(), QStringLiteral("3"));
  // The box starts checked, so one click turns it off: 0 in memory, while the store still says 1.
  sheet->MiscPage()->ShowDate()->click();
  Type(sheet->MiscPage()->LibraryDirectory(), Q(library.string()));
  sheet->Tabs()->setCurrentIndex(2);
  Type(sheet->SharedPage()->LocalIp(), QStringLiteral("127.0.0.5"));
  Type(sheet->SharedPage()->Port(), QStringLiteral("7001"));
  ASSERT_TRUE(sheet->ApplyButton()->isEnabled());
  sheet->ApplyButton()->click();
  EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
  sheet->CancelButton()->click();
  EXPECT_EQ(sheet->result(), QDialog::Rejected);

  EXPECT_EQ(app_->settings.threads, 11);
  EXPECT_EQ(app_->settings.threads_download, 3);
  EXPECT_EQ(app_->settings.library_show_date, 0);
  EXPECT_EQ(StoredOption("threads"), 5u);
  EXPECT_EQ(StoredOption("threads_download"), 5u);
  EXPECT_EQ(StoredOption("library_show_date"), 1u);
  // Written as soon as their page was applied.
  EXPECT_EQ(Stored(Directories::kDirectoryKey, "LibraryPath")->text, library.string());
  EXPECT_EQ(Stored(Directories::kP2pOptionKey, "Local IP")->text, "127.0.0.5");
  EXPECT_EQ(Stored(Directories::kP2pOptionKey, "Port")->text, "7001");
  EXPECT_EQ(app_->announcedAddress, "127.0.0.5");
  EXPECT_EQ(Doc().ForcedPort(), 7001);
  EXPECT_EQ(Doc().ForcedAddress(), htonl(0x7F000005u));
}

TEST_F(OptionsSheetTest, SharedDirectoriesListAddRemoveAndApply) {
  // Three files in nested folders: the row for "music" counts 3 although it is not marked
  // recursive, and the row for "rock" counts the 2 at or below it.
  const fs::path parent = root_ / "music";
  const fs::path child = parent / "rock";
  fs::create_directories(child / "deep");
  for (const char* name : {"a.mp3", "rock/b.mp3", "rock/deep/c.mp3"})
    std::ofstream(parent / name) << "x";
  Doc().ReplaceSharedDirectories({parent.string(), child.string() + ", Recursive"});

  auto sheet = OpenSheet();
  CProperty_shared* page = sheet->SharedPage();
  EXPECT_EQ(page->List()->topLevelItemCount(), 0);  // filled when first shown
  sheet->Tabs()->setCurrentIndex(2);
  QTreeWidget* list = page->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), Q(parent.string()));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("3"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), Q(child.string() + ", Recursive"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("2"));

  // With no row selected, Remove only reports it and the list keeps its two rows.
  list->clearSelection();
  page->RemoveButton()->click();
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("no item select")});

  // Removing the child's row leaves the parent (whose path its row holds) and reaches the
  // controller only on Apply.
  list->topLevelItem(1)->setSelected(true);
  page->RemoveButton()->click();
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(SharedPaths(),
            (std::vector<std::string>{parent.string(), child.string() + ", Recursive"}));
  sheet->ApplyButton()->click();
  EXPECT_EQ(SharedPaths(), std::vector<std::string>{parent.string()});

  messages_.clear();
  // One answer for each press of Add: the first folder does not exist and is refused, the second
  // is the child removed above.
  answers_ = {Q((root_ / "gone").string()), Q(child.string())};
  page->AddButton()->click();
  EXPECT_EQ(messages_,
            std::vector<QString>{QStringLiteral("Invalid Directory: Directory not found.")});
  page->AddButton()->click();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // The chooser returned a plain path; a folder added through the page gets ", Recursive" by
  // itself.
  EXPECT_EQ(list->topLevelItem(1)->text(0), Q(child.string() + ", Recursive"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("2"));
  // The start folder is empty here, so the record ends right after the "@ ".
  EXPECT_EQ(asked_.back(), QStringLiteral("Choose a Directory to Share... @ "));

  sheet->ApplyButton()->click();
  EXPECT_EQ(SharedPaths(),
            (std::vector<std::string>{parent.string(), child.string() + ", Recursive"}));
}

// ".../music2" removed leaves ".../music" shared; a removal that is cancelled changes nothing.
TEST_F(OptionsSheetTest, RemovingASharedFolderComparesWholePathsAndWaitsForOk) {
  // One path is the beginning of the other, so a comparison by prefix would mix up the two
  // folders.
  const fs::path music = root_ / "music";
  const fs::path music2 = root_ / "music2";
  fs::create_directories(music);
  fs::create_directories(music2);
  Doc().ReplaceSharedDirectories({music.string(), music2.string() + ", Recursive"});
  const std::vector<std::string> both = SharedPaths();
  // Cancel has to come first: it leaves both folders shared, so the OK round starts from the same
  // two rows. In the other order the second sheet would list only one.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    auto sheet = OpenSheet();
    sheet->Tabs()->setCurrentWidget(sheet->SharedPage());
    QTreeWidget* list = sheet->SharedPage()->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->topLevelItem(1)->setSelected(true);
    sheet->SharedPage()->RemoveButton()->click();
    // Until a button is pressed the removal exists only in the page's list.
    EXPECT_EQ(SharedPaths(), both);
    (ok ? sheet->OkButton() : sheet->CancelButton())->click();
    EXPECT_EQ(SharedPaths(), ok ? std::vector<std::string>{music.string()} : both);
  }
  // The controller's own removal by row text compares whole paths too.
  Doc().ReplaceSharedDirectories({music.string(), music2.string()});
  // The entry is shared without ", Recursive" but is removed by a row text that has it, so the
  // suffix plays no part in the match.
  Doc().RemoveSharedDirectoriesIn(music2.string() + ", Recursive");
  EXPECT_EQ(SharedPaths(), std::vector<std::string>{music.string()});
}

TEST_F(OptionsSheetTest, PagesNeverShownAreNotApplied) {
  Doc().ReplaceSharedDirectories({Work().string()});
  const std::string port = app_->announcedPort;
  auto sheet = std::make_unique<CMyPropertySheet>(*app_, context_);  // never shown
  // An HTTP proxy without an address is refused when its page is checked, so the absence of
  // messages below shows that the page was not even looked at.
  sheet->ProxyPage()->Choice(1)->setChecked(true);
  sheet->SharedPage()->Port()->setText(QStringLiteral("1"));
  Type(sheet->MiscPage()->Threads(), QStringLiteral("2"));
  sheet->accept();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(app_->settings.proxy_used, 0);
  EXPECT_EQ(app_->announcedPort, port);
  // The shared page's list stays empty until it is shown; applying it unseen would replace the
  // shared directories with nothing.
  EXPECT_EQ(SharedPaths(), std::vector<std::string>{Work().string()});
  // The Misc page, the sheet's first, is applied although the sheet was never shown.
  EXPECT_EQ(app_->settings.threads, 2);
  EXPECT_EQ(StoredOption("threads"), 2u);
}

// The Web Server page: refused values change nothing; a folder starts the server on a free port,
// moving it restarts it, clearing the folder stops it; OK stores the values.
TEST_F(OptionsSheetTest, WebServerPageStartsMovesAndStopsTheServer) {
  const fs::path site = root_ / "site";
  fs::create_directories(site);
  auto sheet = OpenSheet();
  CProperty_web* page = sheet->WebPage();
  sheet->Tabs()->setCurrentWidget(page);
  EXPECT_EQ(page->State()->text(), QStringLiteral("Off"));

  struct Refused {
    QString root, port, limit, site1;
  };
  // Each row has one bad value among good ones: the folder, the port, the time limit, then three
  // forms of search site. A null site1 means the default site, which the loop fills in.
  const Refused refused[] = {
      {Q((root_ / "missing").string()), QStringLiteral("0"), QStringLiteral("30"), {}},
      {Q(site.string()), QStringLiteral("70000"), QStringLiteral("30"), {}},
      {Q(site.string()), QStringLiteral("0"), QStringLiteral("0"), {}},
      {Q(site.string()), QStringLiteral("0"), QStringLiteral("30"), QStringLiteral("no path")},
      {Q(site.string()), QStringLiteral("0"), QStringLiteral("30"),
       QStringLiteral("bad host!!:/find?q=%s:0")},
      {Q(site.string()), QStringLiteral("0"), QStringLiteral("30"),
       QStringLiteral("127.0.0.1:99999x:/find?q=%s:0")},
  };
  for (const Refused& r : refused) {
    messages_.clear();
    Type(page->Root(), r.root);
    Type(page->Port(), r.port);
    Type(page->CgiTimeLimit(), r.limit);
    Type(page->Site(0), r.site1.isNull() ? Q(Settings{}.search_site1) : r.site1);
    sheet->ApplyPages();
    EXPECT_EQ(messages_.size(), 1u) << r.port.toStdString();
    // No server has been started yet, so a refused page must leave the listener null as well as
    // the settings unchanged.
    EXPECT_EQ(app_->WebServerListener(), nullptr);
    EXPECT_TRUE(app_->settings.web_root.empty());
  }

  messages_.clear();
  Type(page->Root(), Q(site.string()));
  // Port 0 asks for a free port. The setting does not tell which one was taken, so the test asks
  // the listener.
  Type(page->Port(), QStringLiteral("0"));
  Type(page->CgiTimeLimit(), QStringLiteral("5"));
  Type(page->Site(0), Q(Settings{}.search_site1));
  Type(page->Site(1), QStringLiteral("127.0.0.1:9:/find?q=%s:0"));
  sheet->ApplyPages();
  // The streamed front() is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  ASSERT_NE(app_->WebServerListener(), nullptr);
  EXPECT_TRUE(app_->WebServerListener()->Running());
  const uint16_t firstPort = app_->WebServerListener()->Port();
  EXPECT_NE(firstPort, 0);
  EXPECT_EQ(page->State()->text(), QStringLiteral("Serving on port %1").arg(firstPort));
  EXPECT_EQ(app_->settings.search_site2, "127.0.0.1:9:/find?q=%s:0");
  EXPECT_EQ(app_->settings.web_cgi_time_limit, 5);

  // Applying again without a change keeps the same server.
  sheet->ApplyPages();
  // With port 0 in the field a restart could land on another free port, so the unchanged number
  // stands for an untouched server.
  EXPECT_EQ(app_->WebServerListener()->Port(), firstPort);

  // An empty folder turns the server off; accept() then applies the page and stores the other
  // values.
  Type(page->Root(), QString());
  sheet->accept();
  EXPECT_EQ(app_->WebServerListener(), nullptr);
  auto stored = Stored(Settings::kOptionKey, "search_site2");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->text, "127.0.0.1:9:/find?q=%s:0");
  EXPECT_EQ(StoredOption("web_cgi_time_limit"), 5u);
}

// The BitTorrent page: a refused value (the message names it) changes nothing; good values move
// the listening socket to the new port, set the seed limits and start the DHT; OK stores them.
TEST_F(OptionsSheetTest, BitTorrentPageRefusesBadValuesAndTheTorrentsListenOnTheNewPort) {
  // The loop is local, but app_ belongs to the fixture and its controller is attached to the loop
  // below. Left to TearDown, app_ would outlive the loop, hence the explicit resets at the end.
  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  Doc().AttachLoop(loop);
  // The session's torrents, which the sheet is given.
  std::unique_ptr<TorrentList> owned = EngineSession::MakeTorrents(loop, Doc());
  TorrentList& torrents = *owned;
  // A plain pointer: owned keeps the torrents alive, and the sheet has to be gone before they are.
  context_.torrents = owned.get();
  // Listening already, as after the first torrent started.
  torrents.SetListenPort(test::FreePort());
  ASSERT_TRUE(torrents.Listen());
  // Chosen while the first port is in use, so the two differ and the check after each refused
  // value can tell that the socket did not move.
  const uint16_t newPort = test::FreePort();

  auto sheet = OpenSheet();
  CProperty_bt* page = sheet->TorrentPage();
  sheet->Tabs()->setCurrentWidget(page);
  EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()), QStringLiteral("BitTorrent"));
  EXPECT_EQ(page->Port()->text(), QStringLiteral("6881"));
  EXPECT_EQ(page->SeedRatio()->text(), QStringLiteral("1.00"));
  EXPECT_EQ(page->SeedHours()->text(), QStringLiteral("24"));
  EXPECT_TRUE(page->DhtEnabled()->isChecked());
  EXPECT_TRUE(page->TorrentFolder()->isChecked());

  const uint16_t nodeA = test::FreeUdpPort();
  const uint16_t nodeB = test::FreeUdpPort();
  // The spaces around the comma are deliberate: the list is accepted with them and stored without
  // them.
  const QString bootstrap = QStringLiteral("127.0.0.1:%1 , localhost:%2").arg(nodeA).arg(nodeB);
  // Refills each field before a case spoils one, so the bad value of the previous case is gone and
  // the single message can only come from the current one.
  auto fillGood = [&] {
    Type(page->Port(), QString::number(newPort));
    Type(page->SeedRatio(), QStringLiteral("1.5"));
    Type(page->SeedHours(), QStringLiteral("2"));
    Type(page->DhtPort(), QStringLiteral("0"));
    Type(page->DhtBootstrap(), bootstrap);
  };
  struct Refused {
    QLineEdit* field;
    const char* text;
    const char* named;  // a word the message must hold
  };
  // The ratio takes at most two decimals, so "1.234" is refused while "1.5" passes; "65536" is one
  // above the largest port. In the bootstrap list each entry needs a host and a nonzero port, and
  // an empty entry between two commas is refused too.
  const Refused refused[] = {
      {page->Port(), "70000", "port"},
      {page->Port(), "68a1", "port"},
      {page->SeedRatio(), "1.234", "ratio"},
      {page->SeedRatio(), "-1", "ratio"},
      {page->SeedRatio(), ".", "ratio"},
      {page->SeedHours(), "100001", "hours"},
      {page->DhtPort(), "65536", "DHT port"},
      {page->DhtBootstrap(), "127.0.0.1", "\"127.0.0.1\""},
      {page->DhtBootstrap(), "127.0.0.1:0", "host:port"},
      {page->DhtBootstrap(), "a.example:1,,b.example:2", "host:port"},
      {page->DhtBootstrap(), "bad host:6881", "\"bad host:6881\""},
  };
  const Settings before = app_->settings;
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    messages_.clear();
    fillGood();
    Type(r.field, QString::fromLatin1(r.text));
    sheet->ApplyPages();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_.front().contains(QString::fromLatin1(r.named)))
        << messages_.front().toStdString();
    EXPECT_TRUE(app_->settings == before);
    EXPECT_NE(torrents.ListeningPort(), newPort);
  }

  messages_.clear();
  fillGood();
  // The box was checked when the page loaded, so the click turns it off and 0 is stored.
  page->TorrentFolder()->click();
  sheet->ApplyPages();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(app_->settings.bt_port, newPort);
  // The ratio is kept in hundredths: "1.5" becomes 150, which the torrents receive as 1.5 again.
  EXPECT_EQ(app_->settings.bt_seed_ratio, 150);
  EXPECT_EQ(app_->settings.bt_seed_hours, 2);
  EXPECT_EQ(app_->settings.bt_torrent_folder, 0);
  EXPECT_EQ(app_->settings.dht_bootstrap,
            "127.0.0.1:" + std::to_string(nodeA) + ",localhost:" + std::to_string(nodeB));
  EXPECT_EQ(torrents.GetSeedLimits(), (SeedLimits{1.5, 2}));
  // The torrents listen on the new port now.
  EXPECT_EQ(torrents.ListeningPort(), newPort);
  // A real connection shows that the port accepts and is not merely recorded. A negative result
  // means failure and leaves nothing to close.
  const int connected = test::ConnectFrom("127.0.0.1", newPort);
  EXPECT_GE(connected, 0);
  if (connected >= 0) ::close(connected);
  ASSERT_NE(torrents.Dht(), nullptr);
  EXPECT_TRUE(page->State()->text().contains(QStringLiteral("Listening on port %1").arg(newPort)));
  EXPECT_TRUE(page->State()->text().contains(QStringLiteral("DHT running")));

  sheet->accept();
  EXPECT_EQ(StoredOption("bt_port"), newPort);
  EXPECT_EQ(StoredOption("bt_seed_ratio"), 150u);
  EXPECT_EQ(StoredOption("bt_torrent_folder"), 0u);
  // Everything that holds the loop goes before it.
  sheet.reset();
  // TearDown resets app_ again, which does nothing on an empty pointer.
  app_.reset();
}

TEST_F(OptionsSheetTest, OptionCommandOpensTheSheetAndTheLibraryFollowsWhenItCloses) {
  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  auto frame = std::make_unique<CMainFrame>(loop, app_->libraryDirectory,
                                            std::make_unique<test::FakeTrayHost>(true),
                                            test::SilentPlayerOptions());
  frame->OpenTabs("", app_.get());
  frame->show();
  ASSERT_NE(frame->LibraryView(), nullptr);
  ASSERT_TRUE(frame->LibraryView()->List()->ColumnsShown().date);

  frame->OnCommand(cmd::kOption);
  // The command returns with the sheet still open, so the test finds it as a child of the frame
  // and drives it from here.
  auto* sheet = frame->findChild<CMyPropertySheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Option"));
  EXPECT_TRUE(sheet->isVisible());
  frame->OnCommand(cmd::kOption);  // brings the open sheet forward
  // The second command must not create another sheet, so the pointer found above still names the
  // only one.
  EXPECT_EQ(frame->findChildren<CMyPropertySheet*>().size(), 1);
  sheet->MiscPage()->ShowDate()->click();
  sheet->OkButton()->click();
  // The list drops its date column as soon as the sheet closes with OK, without the frame or the
  // library view being reopened.
  EXPECT_FALSE(frame->LibraryView()->List()->ColumnsShown().date);
  EXPECT_EQ(StoredOption("library_show_date"), 0u);
  // The frame was given the loop and a plain pointer to the application object, so it goes while
  // both still exist.
  frame.reset();
}

}  // namespace
}  // namespace mirelune
