// The player as a citizen of the desktop: what plays shows in the window title, status bar and
// tray; the session bus can see and drive it; files dropped on the window or named at a start
// (also a later start, handed over) are played, and torrents opened.
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include "gui/cinema/MediaDrop.h"
#include "gui/shell/MprisService.h"
#include "gui/cinema/NowPlaying.h"

namespace mirelune {

class CMainFrame;
class FileHandover;

class DesktopSession : public QObject, public MprisPlayer {
  Q_OBJECT

 public:
  explicit DesktopSession(CMainFrame& frame, QObject* parent = nullptr);
  ~DesktopSession() override;

  // Takes the files of later starts from the local socket at `socketPath`.
  bool ListenForHandover(const QString& socketPath);
  // Puts the player on the session bus when there is one.
  bool RegisterOnBus() { return mpris_.Register(); }

  // What a start named: media files (folders and ".m3u" lists expanded) go to the default
  // playlist and the first of them plays with the Cinema tab in front; torrents and magnet links
  // open in the Transfers tab; other addresses are reported in the status bar. The window comes
  // to the front.
  void Open(const QStringList& items);
  // What a drop brought: media appended to the current playlist, torrents and magnet links
  // opened.
  void AddDropped(const DroppedItems& items);

  NowPlaying& Now() { return now_; }
  MprisService& Mpris() { return mpris_; }
  FileHandover* Handover() const { return handover_; }

  // MprisPlayer
  State Snapshot() const override;
  qint64 PositionUs() const override;
  void Run(Command command) override;
  void SeekTo(qint64 positionUs) override;
  void SetVolume(double volume) override;
  void OpenUri(const QString& uri) override;
  void Raise() override;
  void Quit() override;

 private:
  // Appends to the playlist; the first new row, or -1 when none was added.
  int AppendMedia(const QStringList& media);
  void OpenTorrents(const QStringList& torrents, bool showTab);
  // Magnet links open in the Transfers tab; other addresses are reported in the status bar.
  void OpenAddresses(const QStringList& addresses, bool showTab);
  void Message(const QString& text);

  CMainFrame& frame_;
  NowPlaying now_;
  MprisService mpris_;
  FileHandover* handover_ = nullptr;
  // Set by a Stop (which leaves the file paused at its start) until it plays again, so the bus
  // can tell stopped from paused.
  bool stopped_ = false;
  // The bus names a track by a path; a new one for every track played.
  mutable QString trackKey_;
  mutable quint64 trackSerial_ = 0;
};

}  // namespace mirelune
