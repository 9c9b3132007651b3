// The desktop side of the main window: what plays shows in title, status bar, tray and playlist;
// drops and start arguments land in the playlist or the Transfers tab; the files of a second
// start come over the local socket; without a session bus all of it still works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <QDropEvent>
#include <QLabel>
#include <QLocalSocket>
#include <QStackedWidget>
#include <QMimeData>
#include <QStatusBar>

#include "DesktopTestSupport.h"
#include "GuiTestSupport.h"
#include "core/transfers/TransferController.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/shell/CMyMIDChildWnd.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/transfers/CViewTransfers.h"
#include "gui/shell/CommandIds.h"
#include "gui/shell/DesktopSession.h"
#include "gui/shell/FileHandover.h"
#include "gui/cinema/MediaDrop.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them, so "album/sub/03-c.wav"
// works in one call. Binary mode keeps the "\r\n" of the playlists as written, and the temporary
// stream is closed at the end of the statement, before the code under test looks at the file.
void Touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

QStringList Strings(std::initializer_list<fs::path> paths) {
  QStringList list;
  for (const fs::path& p : paths) list.push_back(QString::fromStdString(p.string()));
  return list;
}

// Paths come back in row order with repeats kept, so comparing them with Strings() checks order
// and duplicates as well as content.
QStringList Rows(CCinemaListview* list) {
  QStringList rows;
  for (const std::string& p : list->ItemPaths()) rows.push_back(QString::fromStdString(p));
  return rows;
}

// Torrents are accepted by file name; nothing else is used.
class TorrentRecorder : public TransferController {
 public:
  bool PrepareDownload(const std::string&, const std::string&, uint32_t, int) override {
    return false;
  }
  bool StartDownload(MessageTarget*, const std::string&, const std::string&, uint32_t,
                     int) override {
    return false;
  }
  std::optional<std::string> FinishedFileOf(int) override { return std::nullopt; }
  std::string PartialPathOf(int) override { return {}; }
  bool PauseDownload(int) override { return true; }
  bool CancelDownload(int) override { return true; }
  bool ReSearchDownload(int) override { return true; }
  int ConnectedNodeCount() override { return 0; }
  // The path is recorded before the extension is looked at, so a file refused here would still
  // show in `opened`. For "one.torrent" the answer is a success with the name "one" and a size of
  // 100; the file's content is not read.
  OpenedTorrent OpenTorrent(const std::string& file) override {
    opened.push_back(file);
    if (fs::path(file).extension() != ".torrent") return {};
    return {true, fs::path(file).stem().string(), 100};
  }
  bool ResumeTorrent(const TorrentKey&, MessageTarget*) override { return true; }
  bool StopTorrent(const TorrentKey&) override { return true; }
  bool RemoveTorrent(const TorrentKey&) override { return true; }
  // A well-formed link is taken under its own text's tail, so each one makes a row of its own.
  OpenedMagnet OpenMagnet(const std::string& uri) override {
    magnets.push_back(uri);
    // The link must have at least eight characters, or substr throws. The two full links of the
    // magnet test end in "01234567" and "23456723", which keeps their rows apart.
    return {true, uri.substr(uri.size() - 8), {}};
  }
  std::vector<HostRecord> GetTransferHosts(int) override { return {}; }
  ProxyConfig WebProxy() override { return {}; }
  std::vector<std::string> opened;
  std::vector<std::string> magnets;
};

// The main window with a Transfers tab over the recorder, and its desktop side.
class DesktopSessionTest : public ::testing::Test {
 protected:
  DesktopSessionTest() {
    frame_ = std::make_unique<CMainFrame>(loop_, library_.path().string(),
                                          std::make_unique<test::FakeTrayHost>(true),
                                          test::SilentPlayerOptions());
    TransfersSetup setup;
    // The setup carries a plain pointer; the recorder is a member declared before the frame, so it
    // outlives it.
    setup.controller = &torrents_;
    setup.paths.temporaryDirectory = temp_.path();
    frame_->OpenTabs("", nullptr, std::move(setup));
    frame_->showMaximized();
    frame_->ShowTab(CMainFrame::kTabCinema);
    session_ = std::make_unique<DesktopSession>(*frame_);
  }
  // The session was built on the frame and goes first. The frame then goes while the loop, the
  // recorder and the temporary folders it was given still exist.
  ~DesktopSessionTest() override {
    session_.reset();
    frame_.reset();
  }

  CCinemaListview* List() { return frame_->CinemaView()->Left()->List(); }
  int TorrentRows() { return frame_->TransfersView()->Jobs().Count(); }

  // Plays a drag and a drop of local files. Both events go to the main window itself; `onto` must
  // be a widget inside it and only supplies the position, its centre in window coordinates. Both
  // events have to be accepted, so a drop that should be refused cannot use this helper. sendEvent
  // returns after handling, which lets the mime data live on the stack.
  void Drop(const QStringList& paths, QWidget* onto) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.push_back(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    const QPointF at = onto->mapTo(frame_.get(), onto->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
  }

  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
  test::TempDir library_{"desk-lib"};
  test::TempDir temp_{"desk-temp"};
  test::TempDir media_{"desk-media"};
  TorrentRecorder torrents_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<DesktopSession> session_;
};

TEST(MediaDrop, FoldersListsTorrentsAndAddressesAreSortedOut) {
  test::TempDir dir{"drop"};
  const fs::path d = dir.path();
  // Inside a folder: media files only, by name, sub-folders where their names sort.
  for (const char* name : {"album/02-b.mp3", "album/01-a.wav", "album/cover.jpg", "album/inner.m3u",
                           "album/sub/03-c.wav", "album/zz.torrent", "album/Later/04-d.mp3",
                           "film.avi", "get.torrent", "notes.txt"}) {
    Touch(d / name);
  }
  // A playlist stands for the media lines it lists, whether or not they are there.
  Touch(d / "list.m3u", "/elsewhere/x.mp3\r\n/elsewhere/readme.txt\r\n/elsewhere/y.avi\r\n");
  // One call mixes every kind of input, among them a file of no use (notes.txt) and a path that
  // does not exist (missing.mp3).
  const DroppedItems items =
      ExpandDropped(Strings({d / "album", d / "list.m3u", d / "notes.txt", d / "film.avi",
                             d / "get.torrent", d / "missing.mp3"}) +
                    QStringList{QStringLiteral("magnet:?xt=urn:btih:0123"),
                                QStringLiteral("https://127.0.0.1/a.mp3")});
  // The order of the arguments is kept: four files from the album, two from the playlist, then the
  // film. missing.mp3 is dropped although its name looks like media, whereas the playlist's absent
  // entries stay. The album's cover, inner playlist and torrent leave no trace.
  EXPECT_EQ(items.media, Strings({d / "album/01-a.wav", d / "album/02-b.mp3",
                                  d / "album/Later/04-d.mp3", d / "album/sub/03-c.wav",
                                  "/elsewhere/x.mp3", "/elsewhere/y.avi", d / "film.avi"}));
  // Only the torrent named directly counts; album/zz.torrent, found inside a folder, does not.
  EXPECT_EQ(items.torrents, Strings({d / "get.torrent"}));
  // Addresses pass through unchanged and in order. The https one ends in .mp3 and still is not
  // listed as media.
  EXPECT_EQ(items.addresses, (QStringList{QStringLiteral("magnet:?xt=urn:btih:0123"),
                                          QStringLiteral("https://127.0.0.1/a.mp3")}));
}

TEST_F(DesktopSessionTest, DropsOnTheCinemaTabFillThePlaylistAndTorrentsOpenAnywhere) {
  const fs::path d = media_.path();
  for (const char* name :
       {"folder/b.mp3", "folder/a.wav", "loose.avi", "one.torrent", "two.torrent"}) {
    Touch(d / name);
  }
  // The playlist names a file that the folder drop also brings in, so b.mp3 is expected twice:
  // repeats are not merged.
  Touch(d / "mix.m3u", (d / "folder/b.mp3").string() + "\r\n");
  // A row that is there beforehand shows that a drop appends to the playlist instead of replacing
  // it.
  List()->AppendItem((d / "already.mp3").string(), kMediaAudio);

  Drop(Strings({d / "loose.avi", d / "folder", d / "mix.m3u", d / "one.torrent"}),
       frame_->CinemaView());
  // One earlier row, loose.avi, two files from the folder and one from the playlist make the five
  // rows that the count further down relies on.
  EXPECT_EQ(Rows(List()), Strings({d / "already.mp3", d / "loose.avi", d / "folder/a.wav",
                                   d / "folder/b.mp3", d / "folder/b.mp3"}));
  EXPECT_EQ(TorrentRows(), 1);

  // On another tab the media files are not taken; the torrent is, and its tab comes forward.
  frame_->ShowTab(CMainFrame::kTabSearch);
  Drop(Strings({d / "loose.avi", d / "two.torrent"}), frame_->TabArea());
  EXPECT_EQ(List()->ItemCount(), 5);
  EXPECT_EQ(TorrentRows(), 2);
  // Each torrent reached the controller once, in drop order, and no media file was handed to it.
  EXPECT_EQ(torrents_.opened,
            (std::vector<std::string>{(d / "one.torrent").string(), (d / "two.torrent").string()}));
}

TEST_F(DesktopSessionTest, MagnetLinksNamedAtAStartOrDroppedOpenInTheTransfersTab) {
  // The two links cover both spellings of the hash: 40 hexadecimal digits and 32 Base32
  // characters, each of them 160 bits.
  const QString first =
      QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  const QString second = QStringLiteral("magnet:?xt=urn:btih:CDEFGHIJKLMNOPQRSTUVWXYZ23456723");
  session_->Open({first});
  EXPECT_EQ(TorrentRows(), 1);
  EXPECT_EQ(frame_->FrontFrame(), frame_->TabFrame(CMainFrame::kTabTransfers));
  EXPECT_EQ(frame_->TransfersView()->Jobs().Row(0).url, first.toStdString());

  // Dragged as text rather than as a link, it is taken as well.
  frame_->ShowTab(CMainFrame::kTabCinema);
  // Drop() only sends file URLs, so the events are built by hand here, with text and no URL in the
  // mime data.
  QMimeData data;
  data.setText(QStringLiteral("  ") + second + QStringLiteral("\n"));
  const QPointF at =
      frame_->CinemaView()->mapTo(frame_.get(), frame_->CinemaView()->rect().center());
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &drop);
  EXPECT_EQ(TorrentRows(), 2);
  // The second link arrives without the blanks and the newline it was dragged with.
  EXPECT_EQ(torrents_.magnets,
            (std::vector<std::string>{first.toStdString(), second.toStdString()}));

  // A malformed link adds nothing and says why.
  session_->Open({QStringLiteral("magnet:?xt=urn:btih:0123")});
  // The recorder accepts any link it is given, so an unchanged count means this one, with a hash
  // of four digits, was turned down before reaching it.
  EXPECT_EQ(TorrentRows(), 2);
  EXPECT_TRUE(frame_->statusBar()->currentMessage().startsWith(
      QStringLiteral("Magnet link not opened: Not a usable magnet link: ")))
      << frame_->statusBar()->currentMessage().toStdString();
  // Plain text that is not a magnet link is no drop at all.
  QMimeData words;
  words.setText(QStringLiteral("just words"));
  QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(DesktopSessionTest, WhatPlaysShowsInTitleStatusBarTrayAndPlaylistLength) {
  const fs::path tagged =
      test::MakeTaggedAudio(media_.path(), "tagged.wav", 3, "Night Song", "The Band");
  const fs::path plain = test::MakeTaggedAudio(media_.path(), "plain tone.wav", 2, "", "");
  // An empty path means ffmpeg failed; the test stops here, as nothing after this could hold.
  ASSERT_FALSE(tagged.empty());
  ASSERT_FALSE(plain.empty());
  List()->AppendItem(tagged.string(), kMediaAudio);
  List()->AppendItem(plain.string(), kMediaAudio);
  auto* label = frame_->statusBar()->findChild<QLabel*>(QStringLiteral("NowPlaying"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Mirelune"));

  List()->PlayRow(0);
  const QString caption = QStringLiteral("Night Song \u2014 The Band");
  // The tags are known only once the player has opened the file, so the title is polled while the
  // loop runs. The label and the tooltip are then checked without a further wait, which requires
  // them to change together with the title.
  ASSERT_TRUE(test::WaitOnLoop([&] {
    return frame_->windowTitle() == caption + QStringLiteral(" - Mirelune");
  })) << frame_->windowTitle().toStdString();
  EXPECT_EQ(label->text(), QStringLiteral("Playing: ") + caption);
  EXPECT_TRUE(frame_->Tray().ToolTip().contains(caption));
  // The length has a wait of its own, as it may arrive later than the tags. Three seconds of tone
  // read "00:00:03".
  EXPECT_TRUE(test::WaitOnLoop([&] { return List()->Model()->Cell(0, 2) == "00:00:03"; }));
  // The second file lasts two seconds, yet its cell is still empty: a length is filled in by
  // playing, not by adding the row.
  EXPECT_EQ(List()->Model()->Cell(1, 2), "");

  frame_->OnCommand(cmd::kPause);
  EXPECT_TRUE(
      test::WaitOnLoop([&] { return label->text().startsWith(QStringLiteral("Paused: ")); }));

  // Without tags the file name stands for the title, and there is no artist.
  List()->PlayRow(1);
  EXPECT_TRUE(test::WaitOnLoop([&] {
    return frame_->windowTitle() == QStringLiteral("plain tone.wav - Mirelune");
  })) << frame_->windowTitle().toStdString();

  // Emptying the list also ends what plays, so title, label and tooltip must all fall back to
  // their idle state.
  List()->RemoveAll();
  EXPECT_TRUE(
      test::WaitOnLoop([&] { return frame_->windowTitle() == QStringLiteral("Mirelune"); }));
  // isHidden() asks for the label's own flag, so the answer does not depend on whether the window
  // around it is shown.
  EXPECT_TRUE(label->isHidden());
  EXPECT_EQ(frame_->Tray().ToolTip(), QStringLiteral("Mirelune"));
}

TEST_F(DesktopSessionTest, StartArgumentsPlayTheFirstFileWithoutASessionBus) {
  // No bus named and none at the usual place: nothing is registered, nothing else changes.
  test::TempDir runtime{"desk-runtime"};
  const QByteArray busBefore = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  // Both ways to a bus are closed: the address is unset, and the runtime directory points to an
  // empty folder.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
  EXPECT_FALSE(session_->RegisterOnBus());
  EXPECT_FALSE(session_->Mpris().Registered());
  // The variables belong to the whole process and are put back for later tests. The checks above
  // are EXPECTs, which carry on after a failure, so this is reached before any ASSERT can leave
  // the test. An address that was not set stays unset.
  if (!busBefore.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", busBefore);
  qputenv("XDG_RUNTIME_DIR", runtimeBefore);

  const fs::path song = test::MakeTaggedAudio(media_.path(), "song.wav", 3, "Song", "");
  ASSERT_FALSE(song.empty());
  Touch(media_.path() / "get.torrent");
  // The earlier row takes index 0, so the song lands at 1. The index check at the end thereby
  // tells the first new file from the first row of the list.
  List()->AppendItem((media_.path() / "old.mp3").string(), kMediaAudio);
  frame_->ShowTab(CMainFrame::kTabWeb);
  // Hidden in the tray, the window comes back for what a start hands over.
  ASSERT_TRUE(frame_->Tray().Visible());
  frame_->hide();

  session_->Open(Strings({song, media_.path() / "get.torrent"}) +
                 QStringList{QStringLiteral("magnet:?xt=urn:btih:0123")});
  EXPECT_EQ(Rows(List()), Strings({media_.path() / "old.mp3", song}));
  EXPECT_EQ(TorrentRows(), 1);
  // A torrent was opened too, but with media among the arguments Cinema ends up in front; a magnet
  // link alone brings Transfers forward in the test above.
  EXPECT_EQ(frame_->FrontFrame(), frame_->TabFrame(CMainFrame::kTabCinema));
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(frame_->Tray().Visible());
  // The unusable link is still reported although the other two arguments were taken.
  EXPECT_TRUE(frame_->statusBar()->currentMessage().contains(QStringLiteral("Magnet")));
  // Opening the player finishes on the loop, so the file name and index are read only after this
  // wait.
  ASSERT_TRUE(test::WaitOnLoop([&] { return frame_->CinemaView()->Audio().IsOpen(); }));
  EXPECT_EQ(frame_->CinemaView()->Audio().FileName(), song.string());
  EXPECT_EQ(frame_->CinemaView()->Audio().PlaylistIndex(), 1);
}

TEST(FileHandover, SecondStartHandsItsFilesToTheListeningCopy) {
  test::TempDir home{"handover"};
  const QString path = QString::fromStdString((home.path() / "mirelune.socket").string());
  // A socket file left by a copy that died is no obstacle.
  Touch(home.path() / "mirelune.socket");
  FileHandover server;
  ASSERT_TRUE(server.Listen(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
  // The ordinary file put there before has been replaced by a real socket. The mask covers the
  // group and other bits: a mode of 0700 gives 0 and passes, 0755 gives 055 and fails.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;

  QStringList received;
  QObject::connect(&server, &FileHandover::Received,
                   [&](const QStringList& items) { received = items; });
  // A blank, a newline inside a name and an address must all survive, so items cannot simply be
  // split at line breaks.
  const QStringList sent{QStringLiteral("/music/a b.mp3"), QStringLiteral("/music/line\nbreak.ogg"),
                         QStringLiteral("magnet:?xt=urn:btih:0123")};
  bool delivered = false;
  // Send blocks until it has its result, while the server needs this thread's loop to run, so the
  // sender gets a thread of its own. `delivered` is read only after the join.
  std::thread sender([&] { delivered = FileHandover::Send(path, sent); });
  const bool arrived = test::WaitOnLoop([&] { return !received.isEmpty(); });
  // The join comes before the ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the program.
  sender.join();
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(received, sent);

  // Anything else than a hand-over is cut off unheard.
  received.clear();
  bool cutOff = false;
  std::thread stranger([&] {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return;
    socket.write("GET / HTTP/1.0\r\n\r\n");
    socket.waitForBytesWritten(2000);
    // Holds only if the server closes the connection within the wait and has sent nothing back.
    cutOff = socket.waitForDisconnected(test::kGuiWaitMs) && socket.bytesAvailable() == 0;
  });
  const bool ended = test::WaitOnLoop([&] { return cutOff; });
  stranger.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(received.isEmpty());

  // Nobody listening: the sender gives up when its time is over.
  EXPECT_FALSE(FileHandover::Send(path + QStringLiteral(".none"), sent, 300));
}

TEST(FileHandover, ArgumentsBecomeAbsolutePathsAndAddressesStayAsGiven) {
  // Relative names are resolved against the given folder, with "." and ".." worked out and a
  // trailing slash dropped. A colon alone does not make an address: "odd:name.mp3" is treated as a
  // file name.
  const std::map<QString, QString> cases = {
      {QStringLiteral("song.mp3"), QStringLiteral("/home/u/music/song.mp3")},
      {QStringLiteral("../film.avi"), QStringLiteral("/home/u/film.avi")},
      {QStringLiteral("/abs/x.ogg"), QStringLiteral("/abs/x.ogg")},
      {QStringLiteral("./dir/"), QStringLiteral("/home/u/music/dir")},
      {QStringLiteral("http://127.0.0.1/a.mp3"), QStringLiteral("http://127.0.0.1/a.mp3")},
      {QStringLiteral("magnet:?xt=urn:btih:01"), QStringLiteral("magnet:?xt=urn:btih:01")},
      {QStringLiteral("file:///abs/y.mp3"), QStringLiteral("file:///abs/y.mp3")},
      {QStringLiteral("odd:name.mp3"), QStringLiteral("/home/u/music/odd:name.mp3")},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(FileHandover::AbsoluteArguments({argument}, QStringLiteral("/home/u/music/")),
              QStringList{expected})
        << argument.toStdString();
  }
}

}  // namespace
}  // namespace mirelune
