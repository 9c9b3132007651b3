// The player on a private session bus (the test runs under dbus-run-session), seen and driven by
// playerctl as a desktop panel or media key would.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSlider>

#include "DesktopTestSupport.h"
#include "GuiTestSupport.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CPlayerBar.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/shell/CommandIds.h"
#include "gui/shell/DesktopSession.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// What the player says on the bus by itself: property changes and seeks.
class BusListener : public QObject {
  Q_OBJECT

 public:
  // Both subscriptions use Qt's string-based SLOT form, so the slot parameters have to match the
  // signal's D-Bus types: a 64-bit integer for Seeked, and a string, a variant map and a string
  // list for PropertiesChanged.
  explicit BusListener(const QString& service) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
    bus.connect(service, path, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                QStringLiteral("Seeked"), this, SLOT(OnSeeked(qlonglong)));
    // Property changes come from the standard Properties interface on the same object path, not
    // from the Player interface, which is why OnChanged has to look at the interface name it is
    // given.
    bus.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this,
                SLOT(OnChanged(QString, QVariantMap, QStringList)));
  }
  // Searches the whole history, not just the latest change. A map without PlaybackStatus yields an
  // empty string and so matches no real status.
  bool SawStatus(const QString& status) const {
    for (const QVariantMap& m : changed) {
      if (m.value(QStringLiteral("PlaybackStatus")).toString() == status) return true;
    }
    return false;
  }
  bool SawMetadata() const {
    for (const QVariantMap& m : changed) {
      if (m.contains(QStringLiteral("Metadata"))) return true;
    }
    return false;
  }

  // Positions in microseconds, as MPRIS sends them: a seek to 7 s arrives as 7000000.
  QList<qlonglong> seeked;
  // One map for each accepted signal, in order of arrival. Nothing clears it, so a status heard
  // once keeps matching for the rest of the test.
  QList<QVariantMap> changed;

 public Q_SLOTS:
  void OnSeeked(qlonglong position) { seeked.push_back(position); }
  void OnChanged(const QString& interface, const QVariantMap& properties, const QStringList&) {
    // Other interfaces on this path report changes through the same signal; their maps are dropped
    // here.
    if (interface == QStringLiteral("org.mpris.MediaPlayer2.Player")) changed.push_back(properties);
  }
};

// playerctl against this player; Qt's loop runs meanwhile, so the player can answer.
QString Playerctl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("playerctl"),
          QStringList{QStringLiteral("-p"), QStringLiteral("mirelune")} + args);
  // The player answers from this same thread, so a blocking wait would leave playerctl without a
  // reply. A playerctl that fails to start also counts as not running and gives an empty string.
  if (!test::WaitOnLoop([&] { return p.state() == QProcess::NotRunning; })) {
    // The process is reaped before p goes out of scope. The text returned differs from every
    // answer the test expects, so a hang shows up as a failed comparison.
    p.kill();
    p.waitForFinished();
    return QStringLiteral("<timeout>");
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One long scenario in which each step starts from the state the last one left: stopped, playing,
// paused, sought, resumed, next, previous and stopped again. Steps cannot be reordered on their
// own.
TEST(Mpris, PlayerctlSeesAndDrivesThePlayer) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
      << "run under scripts/with-session-bus";
  test::MainWindowFixture fixture;
  DesktopSession session(fixture.Frame());
  ASSERT_TRUE(session.RegisterOnBus());
  EXPECT_EQ(session.Mpris().ServiceName(), QStringLiteral("org.mpris.MediaPlayer2.mirelune"));
  // Subscribes before the first command, so that the signals caused by it are recorded.
  BusListener heard(session.Mpris().ServiceName());

  const auto first =
      test::MakeTaggedAudio(fixture.Media(), "first.wav", 20, "First Song", "Artist A");
  const auto second =
      test::MakeTaggedAudio(fixture.Media(), "second.wav", 20, "Second Song", "Artist B");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  CViewCinema* cinema = fixture.Frame().CinemaView();
  CCinemaListview* list = cinema->Left()->List();
  // The order of appending fixes the rows: first.wav is row 0 and second.wav is row 1, which the
  // checks after next and previous rely on.
  list->AppendItem(first.string(), kMediaAudio);
  list->AppendItem(second.string(), kMediaAudio);
  AudioPlayer& audio = cinema->Audio();

  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
  // Nothing open: play starts the playlist.
  Playerctl({QStringLiteral("play")});
  ASSERT_TRUE(test::WaitOnLoop([&] { return audio.IsOpen(); }));
  EXPECT_EQ(audio.FileName(), first.string());
  // The title is waited for apart from IsOpen, so the metadata queries below do not run before the
  // tags have been read.
  ASSERT_TRUE(test::WaitOnLoop([&] { return audio.Title() == "First Song"; }));
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
  EXPECT_TRUE(test::WaitOnLoop([&] { return heard.SawStatus(QStringLiteral("Playing")); }));
  EXPECT_TRUE(heard.SawMetadata());
  EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("title")}),
            QStringLiteral("First Song"));
  EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}),
            QStringLiteral("Artist A"));
  // The length is in microseconds: 20 s * 1000000 = 20000000.
  EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}),
            QStringLiteral("20000000"));
  EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}),
            QUrl::fromLocalFile(QString::fromStdString(first.string())).toString());

  Playerctl({QStringLiteral("pause")});
  EXPECT_TRUE(test::WaitOnLoop([&] { return audio.Paused(); }));
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
  EXPECT_TRUE(test::WaitOnLoop([&] { return heard.SawStatus(QStringLiteral("Paused")); }));
  EXPECT_TRUE(fixture.Frame().windowTitle().startsWith(QStringLiteral("First Song")));

  // Paused, the position stays where it was put.
  Playerctl({QStringLiteral("position"), QStringLiteral("7")});
  // One position in three units: playerctl takes 7 seconds, the player holds 7000 milliseconds,
  // and the Seeked signal carries 7000000 microseconds.
  EXPECT_TRUE(test::WaitOnLoop([&] { return audio.Position() == 7000; })) << audio.Position();
  EXPECT_NEAR(Playerctl({QStringLiteral("position")}).toDouble(), 7.0, 0.05);
  EXPECT_TRUE(test::WaitOnLoop([&] { return heard.seeked.contains(7000000); }));
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));
  Playerctl({QStringLiteral("play-pause")});
  EXPECT_TRUE(test::WaitOnLoop([&] { return !audio.Paused(); }));

  Playerctl({QStringLiteral("next")});
  // IsOpen alone could still be true for the first song, so the file name is checked with it.
  ASSERT_TRUE(
      test::WaitOnLoop([&] { return audio.IsOpen() && audio.FileName() == second.string(); }));
  // Each try runs playerctl again, because the new title may follow the opening of the file.
  EXPECT_TRUE(test::WaitOnLoop([&] {
    return Playerctl({QStringLiteral("metadata"), QStringLiteral("title")}) ==
           QStringLiteral("Second Song");
  }));
  EXPECT_EQ(list->SelectedItem(), 1);
  Playerctl({QStringLiteral("previous")});
  EXPECT_TRUE(
      test::WaitOnLoop([&] { return audio.IsOpen() && audio.FileName() == first.string(); }));

  // Stopped is told apart from paused, whichever bar stopped it.
  Playerctl({QStringLiteral("stop")});
  // There is no wait between the command and the query, so stop must have taken effect by the time
  // the next request is answered.
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
  EXPECT_TRUE(test::WaitOnLoop([&] { return heard.SawStatus(QStringLiteral("Stopped")); }));
  Playerctl({QStringLiteral("play")});
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
  // Stops from inside the window, without the bus, to show that the bus reports the same state for
  // it.
  Q_EMIT fixture.Frame().PlayerBar()->Command(cmd::kStop);
  EXPECT_EQ(Playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));

  // The volume is the player bar's (which, without a mixer, stays full and does nothing).
  Playerctl({QStringLiteral("volume"), QStringLiteral("0.25")});
  const double expected = fixture.Frame().PlayerBar()->VolumeSlider()->isEnabled() ? 0.25 : 1.0;
  EXPECT_NEAR(Playerctl({QStringLiteral("volume")}).toDouble(), expected, 0.02);
}

}  // namespace
}  // namespace mirelune

#include "MprisTest.moc"
