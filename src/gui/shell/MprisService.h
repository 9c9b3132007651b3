// The player on the desktop's session bus (MPRIS 2): the desktop's media keys, panels and
// `playerctl` see what plays and drive the player through it. Without a session bus nothing is
// registered and the program runs as before.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace mirelune {

// What the bus needs of the player.
class MprisPlayer {
 public:
  struct State {
    QString status = QStringLiteral("Stopped");  // "Playing", "Paused" or "Stopped"
    bool hasTrack = false;
    QString trackId;  // an object path naming the track
    QString title;
    QString artist;
    QString url;
    qint64 lengthUs = 0;
    double volume = 1.0;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
  };
  enum class Command { Play, Pause, PlayPause, Stop, Next, Previous };

  virtual ~MprisPlayer() = default;
  virtual State Snapshot() const = 0;
  virtual qint64 PositionUs() const = 0;
  virtual void Run(Command command) = 0;
  // To `positionUs` from the start (clamped by the player).
  virtual void SeekTo(qint64 positionUs) = 0;
  virtual void SetVolume(double volume) = 0;
  virtual void OpenUri(const QString& uri) = 0;
  virtual void Raise() = 0;
  virtual void Quit() = 0;
};

class MprisService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.mirelune";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  explicit MprisService(MprisPlayer& player, QObject* parent = nullptr);
  ~MprisService() override;

  // Registers on the session bus; false, silently, when there is none. When another copy holds
  // the name, this one takes "<name>.instance<pid>", the form media-player clients look for.
  bool Register();
  bool Registered() const { return !service_.isEmpty(); }
  const QString& ServiceName() const { return service_; }
  MprisPlayer& Player() { return player_; }

  // Compares the player with what the bus last heard and signals the properties that changed.
  void Refresh();
  // The position jumped (a seek from anywhere).
  void EmitSeeked(qint64 positionUs);

  static QVariantMap MetadataOf(const MprisPlayer::State& state);

 private:
  MprisPlayer& player_;
  class MprisPlayerAdaptor* playerAdaptor_;
  QString service_;
  MprisPlayer::State last_;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool CanSetFullscreen READ CanSetFullscreen)
  Q_PROPERTY(bool Fullscreen READ Fullscreen)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit MprisRootAdaptor(MprisService* service);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool CanSetFullscreen() const { return false; }
  bool Fullscreen() const { return false; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Mirelune"); }
  QString DesktopEntry() const { return QStringLiteral("mirelune"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const;

 public Q_SLOTS:
  void Raise();
  void Quit();

 private:
  MprisService* service_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(QString LoopStatus READ LoopStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(bool Shuffle READ Shuffle)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  explicit MprisPlayerAdaptor(MprisService* service);
  QString PlaybackStatus() const { return State().status; }
  QString LoopStatus() const { return QStringLiteral("None"); }
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  bool Shuffle() const { return false; }
  QVariantMap Metadata() const { return MprisService::MetadataOf(State()); }
  double Volume() const { return State().volume; }
  void SetVolume(double volume);
  qlonglong Position() const;
  double MinimumRate() const { return 1.0; }
  double MaximumRate() const { return 1.0; }
  bool CanGoNext() const { return State().canGoNext; }
  bool CanGoPrevious() const { return State().canGoPrevious; }
  bool CanPlay() const { return State().canPlay; }
  bool CanPause() const { return State().canPause; }
  bool CanSeek() const { return State().canSeek; }
  bool CanControl() const { return true; }

 public Q_SLOTS:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong offset);
  void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
  void OpenUri(const QString& uri);

 Q_SIGNALS:
  void Seeked(qlonglong Position);

 private:
  MprisPlayer::State State() const { return service_->Player().Snapshot(); }
  MprisService* service_;
};

}  // namespace mirelune
