// What the playlist and the library need from the Cinema tab's player surface: playing a file,
// stopping, and showing library images.
#pragma once

#include <string>

namespace mirelune {

class PlayerSurface {
 public:
  // The row of a file played from outside the playlist in front (a preview, or a playlist left
  // since): its end finds no next row.
  static constexpr int kNotInPlaylist = 1 << 30;

  virtual ~PlayerSurface() = default;
  // Plays `path` through the audio player; an image on screen stays.
  virtual void PlayAudio(const std::string& path, int playlistIndex) = 0;
  // Leaves image mode and plays `path` through the video player.
  virtual void PlayVideo(const std::string& path, int playlistIndex) = 0;
  // Leaves image mode and closes both players.
  virtual void StopAll() = 0;
  // Closes the audio and the video player (image mode is left alone).
  virtual void ClosePlayers() = 0;
  // Shows library file `name` (relative to the library directory).
  virtual bool ShowImage(const std::string& name) = 0;
  // Shows the picture at `path`, wherever it is; previous/next then walk its folder.
  virtual bool ShowImageFile(const std::string& /*path*/) { return false; }
  // Re-reads the library's images for the image previous/next commands.
  virtual void RebuildImageList() = 0;
  // The playlist row the open (or loading) player plays; -1 when none.
  virtual int PlayingRow() const { return -1; }
  // The file the open (or loading) player plays; "" when none.
  virtual std::string PlayingPath() const { return {}; }
  // That file is now row `row` (rows above it were removed or the rows were sorted), or
  // kNotInPlaylist.
  virtual void SetPlayingRow(int /*row*/) {}
};

}  // namespace mirelune
