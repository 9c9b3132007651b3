/*
 * Exposes a player on the D-Bus session bus as an MPRIS media player. Calls and property reads
 * from the bus reach two adaptors, which keep no player state and go through the service to the
 * MprisPlayer. In the other direction, Refresh compares a fresh snapshot with last_ and sends the
 * differences in one signal, while EmitSeeked reports jumps in position. service_ holds the bus
 * name that was obtained and doubles as the registered flag, so both do nothing until Register has
 * succeeded.
 */
#include "gui/shell/MprisService.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>

#include "core/common/Trace.h"

namespace mirelune {

namespace {

// Must equal the "D-Bus Interface" class info of MprisPlayerAdaptor, because clients match the
// change signal to the interface by this text.
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A session bus is there to be reached: named in the environment, or the per-user socket that
// the usual session managers make. Without either Qt would try to start one of its own.
bool SessionBusConfigured() {
  // A set address is taken at its word here; whether a bus answers there shows only in Register's
  // isConnected check.
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

// The player is held by reference and must outlive the service. Both adaptors are children of the
// service: Qt deletes them with it, and ExportAdaptors finds them through that parentage.
MprisService::MprisService(MprisPlayer& player, QObject* parent)
    : QObject(parent), player_(player), playerAdaptor_(new MprisPlayerAdaptor(this)) {
  new MprisRootAdaptor(this);
}

MprisService::~MprisService() {
  // Without this check a service that never registered would make Qt open a session bus connection
  // just to tear down nothing.
  if (!Registered()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(QString::fromLatin1(kObjectPath));
  bus.unregisterService(service_);
}

// May be called again after a failure, since service_ is set only once everything has worked.
// SessionBusConfigured has to come before sessionBus(), which already tries to connect.
bool MprisService::Register() {
  if (Registered()) return true;
  if (!SessionBusConfigured()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The object goes up before the name, so a client that sees the name appear can call the object
  // at once.
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                          QDBusConnection::ExportAdaptors)) {
    return false;
  }
  QString name = QString::fromLatin1(kServiceName);
  if (!bus.registerService(name)) {
    // The name is taken already; with process id 4242 the second try is
    // "org.mpris.MediaPlayer2.mirelune.instance4242".
    name += QStringLiteral(".instance") + QString::number(::getpid());
    if (!bus.registerService(name)) {
      Trace("mpris: no name on the session bus: %s",
            bus.lastError().message().toUtf8().constData());
      // Undoes the export, so that a later Register can export the object again.
      bus.unregisterObject(QString::fromLatin1(kObjectPath));
      return false;
    }
  }
  service_ = name;
  // The baseline for Refresh: only what changes after this point is signalled, and clients read
  // the starting values as properties.
  last_ = player_.Snapshot();
  Trace("mpris: registered as %s", service_.toUtf8().constData());
  return true;
}

// Builds the map for both the Metadata property and the change signal. Entries with no known value
// are left out instead of being sent empty.
QVariantMap MprisService::MetadataOf(const MprisPlayer::State& state) {
  QVariantMap map;
  if (!state.hasTrack) {
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                    "/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
    return map;
  }
  // Wrapped so that it travels as a D-Bus object path and not as a plain string.
  map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(state.trackId)));
  map.insert(QStringLiteral("xesam:title"), state.title);
  if (!state.artist.isEmpty())
    map.insert(QStringLiteral("xesam:artist"), QStringList{state.artist});
  if (state.lengthUs > 0) map.insert(QStringLiteral("mpris:length"), state.lengthUs);
  if (!state.url.isEmpty()) map.insert(QStringLiteral("xesam:url"), state.url);
  return map;
}

void MprisService::Refresh() {
  if (!Registered()) return;
  const MprisPlayer::State now = player_.Snapshot();
  QVariantMap changed;
  auto note = [&changed](const char* name, bool differs, const QVariant& value) {
    if (differs) changed.insert(QString::fromLatin1(name), value);
  };
  note("PlaybackStatus", now.status != last_.status, now.status);
  // Metadata is a single property, so a change in any one field sends the whole map again.
  note("Metadata",
       now.hasTrack != last_.hasTrack || now.trackId != last_.trackId || now.title != last_.title ||
           now.artist != last_.artist || now.lengthUs != last_.lengthUs || now.url != last_.url,
       MetadataOf(now));
  note("Volume", now.volume != last_.volume, now.volume);
  note("CanPlay", now.canPlay != last_.canPlay, now.canPlay);
  note("CanPause", now.canPause != last_.canPause, now.canPause);
  note("CanSeek", now.canSeek != last_.canSeek, now.canSeek);
  note("CanGoNext", now.canGoNext != last_.canGoNext, now.canGoNext);
  note("CanGoPrevious", now.canGoPrevious != last_.canGoPrevious, now.canGoPrevious);
  last_ = now;
  if (changed.isEmpty()) return;
  // Qt does not send PropertiesChanged for adaptor properties by itself, so the signal is built by
  // hand.
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // The empty last list names properties that changed without a value; here each one carries its
  // new value.
  signal << kPlayerInterface << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

void MprisService::EmitSeeked(qint64 positionUs) {
  // Emitting the adaptor's signal is enough, as Qt relays signals of exported adaptors to the bus.
  if (Registered()) Q_EMIT playerAdaptor_->Seeked(positionUs);
}

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

QStringList MprisRootAdaptor::SupportedMimeTypes() const {
  // What the desktop entry offers to open, less playlists and torrents.
  QStringList types;
  for (const char* type :
       {"audio/mpeg",       "audio/ogg",     "audio/flac",       "audio/x-flac",
        "audio/x-wav",      "audio/mp4",     "audio/aac",        "audio/opus",
        "audio/x-ms-wma",   "audio/midi",    "audio/x-matroska", "video/mp4",
        "video/x-matroska", "video/webm",    "video/quicktime",  "video/x-msvideo",
        "video/mpeg",       "video/ogg",     "video/x-flv",      "video/3gpp",
        "video/x-ms-wmv",   "video/x-ms-asf"}) {
    types.push_back(QString::fromLatin1(type));
  }
  return types;
}

void MprisRootAdaptor::Raise() { service_->Player().Raise(); }

void MprisRootAdaptor::Quit() { service_->Player().Quit(); }

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void MprisPlayerAdaptor::SetVolume(double volume) {
  // Limits the request to 0..1 (1.5 becomes 1.0, -0.2 becomes 0.0). The Refresh that follows
  // announces the volume the player then reports, which need not be the one requested.
  service_->Player().SetVolume(volume < 0 ? 0.0 : volume > 1 ? 1.0 : volume);
  service_->Refresh();
}

qlonglong MprisPlayerAdaptor::Position() const { return service_->Player().PositionUs(); }

// These commands are passed on without a look at canGoNext and its like, so Run can be reached
// while the snapshot says otherwise.
void MprisPlayerAdaptor::Next() { service_->Player().Run(MprisPlayer::Command::Next); }

void MprisPlayerAdaptor::Previous() { service_->Player().Run(MprisPlayer::Command::Previous); }

void MprisPlayerAdaptor::Pause() { service_->Player().Run(MprisPlayer::Command::Pause); }

void MprisPlayerAdaptor::PlayPause() { service_->Player().Run(MprisPlayer::Command::PlayPause); }

void MprisPlayerAdaptor::Stop() { service_->Player().Run(MprisPlayer::Command::Stop); }

void MprisPlayerAdaptor::Play() { service_->Player().Run(MprisPlayer::Command::Play); }

// The offset is relative, in microseconds. In a track of 180 s, +15 s from 170 s gives 185 s and
// runs Next, while -10 s from 5 s seeks to 0. With an unknown length (0) there is no end check.
void MprisPlayerAdaptor::Seek(qlonglong offset) {
  const MprisPlayer::State state = State();
  if (!state.canSeek) return;
  const qint64 target = service_->Player().PositionUs() + offset;
  // Past the end is the next track; before the start is the start.
  if (state.lengthUs > 0 && target > state.lengthUs) {
    service_->Player().Run(MprisPlayer::Command::Next);
    return;
  }
  service_->Player().SeekTo(target < 0 ? 0 : target);
}

// The position is absolute. Comparing track ids drops a request made for a track that has since
// been replaced; unlike in Seek, a position past the end does not move to the next track.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
  const MprisPlayer::State state = State();
  // A request for another track than the one playing, or outside it, is ignored.
  if (!state.canSeek || trackId.path() != state.trackId || position < 0 ||
      (state.lengthUs > 0 && position > state.lengthUs)) {
    return;
  }
  service_->Player().SeekTo(position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri) { service_->Player().OpenUri(uri); }

}  // namespace mirelune
