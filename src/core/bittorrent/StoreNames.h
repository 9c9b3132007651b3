// Where a torrent keeps its pieces until it is complete: files named after the info hash, so
// two torrents whose content has the same name never share them.
#pragma once

#include <filesystem>

namespace mirelune {

class TorrentMetainfo;

struct StorePaths {
  std::filesystem::path data;       // the verified pieces (.BT)
  std::filesystem::path index;      // their order (.nfo)
  std::filesystem::path selection;  // the files chosen (.files)
};

// The store files of `meta` in `directory`, named by its info hash in hexadecimal.
StorePaths StorePathsOf(const TorrentMetainfo& meta, const std::filesystem::path& directory);

// A store from before, named after the content ("NAME.BT", "NAME.nfo", "NAME.files"), is taken
// over under the new names when those hold no piece yet and it fits `meta`: every index line names
// a piece of it, the data holds exactly the listed pieces and the first of them checks against its
// hash. Another torrent's store of the same name stays where it is. True when taken over.
bool AdoptNamedStore(const TorrentMetainfo& meta, const std::filesystem::path& directory,
                     const StorePaths& paths);

}  // namespace mirelune
