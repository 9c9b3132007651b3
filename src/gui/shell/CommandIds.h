// Command numbers of the main window's bars, the tray menu, the Cinema tab's image commands and
// the Transfers list's menu.
#pragma once

namespace mirelune::cmd {

// Tab bar.
constexpr int kTabWeb = 1002;
constexpr int kTabSearch = 1005;
constexpr int kTabTransfers = 1007;
constexpr int kTabLibrary = 1008;
constexpr int kTabCinema = 1009;
constexpr int kOption = 32771;
constexpr int kTellFriend = 32772;
constexpr int kAbout = 57664;

// Player bar controls.
constexpr int kPositionSlider = 1011;
constexpr int kTimeLabel = 1012;
constexpr int kVolumeSlider = 1013;

// Player transport.
constexpr int kMoveToStart = 32812;
constexpr int kMoveToEnd = 32813;
constexpr int kRewind = 33010;
constexpr int kForward = 33011;
constexpr int kPause = 33012;
constexpr int kPlay = 33013;
constexpr int kStop = 33014;
constexpr int kLastOne = 33015;
constexpr int kNextOne = 33016;
constexpr int kVideoZoomIn = 32018;
constexpr int kVideoZoomOut = 32019;
constexpr int kVideoActualSize = 32020;

// Image toolbar and the surface's right-click menu.
constexpr int kImageZoomOut = 33021;
constexpr int kImageFitWindow = 33022;
constexpr int kImageActualSize = 33023;
constexpr int kImagePrevious = 33024;
constexpr int kImageNext = 33025;
constexpr int kImageZoomIn = 33026;

// The Transfers list's right-click menu.
constexpr int kDownloadPause = 32793;
constexpr int kDownloadResume = 32794;
constexpr int kDownloadCancel = 32779;
constexpr int kDownloadPauseAll = 32774;
constexpr int kDownloadResumeAll = 32776;
constexpr int kDownloadClearCompleted = 32795;
constexpr int kDownloadPreview = 32815;
constexpr int kDownloadFindMore = 32821;
constexpr int kDownloadOpenTorrent = 32805;
constexpr int kDownloadDetails = 32806;
constexpr int kDownloadOpenMagnet = 32831;
constexpr int kDownloadChooseFiles = 32832;

// Tray menu.
constexpr int kTrayPlay = 32827;
constexpr int kTrayShow = 32807;
constexpr int kTrayClose = 32808;

}  // namespace mirelune::cmd
