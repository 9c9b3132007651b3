// The torrent's own files in the temporary directory: the copy of its torrent file and its seed
// record beside it, named by the info hash so that two torrents of the same name keep theirs
// apart. Copies from before were named after the torrent ("NAME.torrent", "NAME.seed").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/Sha1.h"

namespace mirelune {

// 40 lower-case hex digits.
std::string InfoHashHex(const Sha1Digest& hash);
// text is 40 hex digits (either case).
bool IsInfoHashHex(std::string_view text);

// directory/HEX.torrent for the info hash hex (lower-cased).
std::filesystem::path CopyPathOf(const std::filesystem::path& directory, std::string_view hex);

// The copy named after the torrent (`name` + ".torrent" or ".Torrent") gets its info-hash name
// too, and its seed record moves to the new name. When infoHash is given the old copy must have
// it. The old name stays as a second link until the torrent is found by its hash (see
// DropNamedCopy), so a job that did not get to record the hash before a kill finds it again.
// The copy's new path, or empty when there is no such copy (or it is another torrent's).
std::filesystem::path AdoptNamedCopy(const std::filesystem::path& directory,
                                     const std::string& name, std::string_view infoHash);

// The old-named link of `copy` goes, once its job knows the torrent by its hash.
void DropNamedCopy(const std::filesystem::path& directory, const std::string& name,
                   const std::filesystem::path& copy);

}  // namespace mirelune
