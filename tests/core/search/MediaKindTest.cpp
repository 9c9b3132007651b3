// MediaKindOf: the kind of a file name by its extension.
#include <gtest/gtest.h>

#include <string>

#include "core/search/MediaKind.h"

namespace mirelune {
namespace {

TEST(MediaKindTest, KindOfNames) {
  const struct {
    const char* name;
    MediaKind kind;
  } cases[] = {
      {"photo.jpg", kMediaImage},
      {"photo.JPEG", kMediaImage},
      {"scan.tif", kMediaImage},
      {"song.Mp3", kMediaAudio},  // extensions compare in capitals
      {"tune.midi", kMediaAudio},
      {"ring.rmi", kMediaAudio},
      {"clip.wmv", kMediaVideo},
      {"vcd.dat", kMediaVideo},
      {"notes.txt", kMediaDocument},
      {"sheet.xsl", kMediaDocument},
      {"setup.msi", kMediaApplication},
      {"archive.tar.gz", kMediaOther},  // only the last "." counts
      {"movie.mp4", kMediaVideo},
      {"show.MKV", kMediaVideo},
      {"clip.webm", kMediaVideo},
      {"home.mov", kMediaVideo},
      {"song.ogg", kMediaAudio},
      {"track.flac", kMediaAudio},
      {"voice.opus", kMediaAudio},
      {"album.m4a", kMediaAudio},
      {"shot.png", kMediaImage},
      {"photo.webp", kMediaImage},
      {"sheet.ods", kMediaOther},
      {"README", kMediaNone},
      {"trailing.", kMediaNone},
      {"song. mp3 ", kMediaAudio},        // the extension is trimmed
      {".gif", kMediaImage},              // an empty name still has an extension
      {"/music/a.b/README", kMediaNone},  // a dotted directory is no extension
      {"/music/a.b/x.wav", kMediaAudio},
      {"", kMediaNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaKindOf(c.name), c.kind) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace mirelune
