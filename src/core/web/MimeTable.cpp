/*
 * Finds a MIME type from the end of a file name by scanning a constant table, ignoring case. The
 * scan does not stop at a match, so if two rows held the same extension the later one would win.
 * The result points to a string literal and stays valid after the name is gone.
 */
#include "core/web/MimeTable.h"

#include <strings.h>

#include <array>

namespace mirelune {
namespace {

// Slots without an extension are empty views, which the lookup skips.
struct MimeRow {
  std::array<std::string_view, 3> extensions;
  std::string_view type;
};

// Peers have long seen ".shar" as "appliation/x-shar"; the misspelling stays.
constexpr MimeRow kRows[] = {
    {{".htm", ".html", ".mdl"}, "text/html"},
    {{".txt"}, "text/plain"},
    {{".gif"}, "image/gif"},
    {{".gz"}, "application/x-gzip"},
    {{".z"}, "application/x-compress"},
    {{".pac"}, "application/x-ns-proxy-autoconfig"},
    {{".jf", ".ls", ".mocha"}, "application/x-javascript"},
    {{".tcl"}, "application/x-tcl"},
    {{".csh"}, "application/x-csh"},
    {{".ai", ".eps", ".PS"}, "application/postscript"},
    {{".exe", ".bin"}, "application/octet-stream"},
    {{".cpio"}, "application/x-cpio"},
    {{".gtar"}, "application/x-gtar"},
    {{".tar"}, "application/x-tar"},
    {{".shar"}, "appliation/x-shar"},
    {{".zip"}, "application/x-zip-compressed"},
    {{".sit"}, "application/x-stuffit"},
    {{".hqx"}, "application/mac-binhex40"},
    {{".avi"}, "video/x-msvideo"},
    {{".qt", ".mov"}, "video/quicktime"},
    {{".mpeg", ".mpg", ".mpe"}, "video/mpeg"},
    {{".wav"}, "audio/x-wav"},
    {{".aif", ".aiff", ".aifc"}, "audio/x-aiff"},
    {{".au", ".snd"}, "audio/basic"},
    {{".fif"}, "application/fractals"},
    {{".ief"}, "image/ief"},
    {{".bmp"}, "image/x-MS-bmp"},
    {{".rgb"}, "image/x-rgb"},
    {{".ppm"}, "image/x-portable-pixmap"},
    {{".pbm"}, "image/x-portable-bitmap"},
    {{".pnm"}, "image/x-portable-anymap"},
    {{".xwd"}, "image/xwindowdump"},
    {{".xpm"}, "image/x-pixmap"},
    {{".xbm"}, "image/x-bitmap"},
    {{".ras"}, "image/x-cmu-raster"},
    {{".tiff", ".tif"}, "image/tiff"},
    {{".texi", ".texinfo"}, "application/x-texinfo"},
    {{".dvi"}, "application/x-dvi"},
    {{".latex"}, "application/x-latex"},
    {{".tex"}, "application/x-tex"},
    {{".rtf"}, "application/rtf"},
    {{".jpg", ".jpeg"}, "image/jpeg"},
};
// Adding or removing a row fails to compile until this count is changed with it.
static_assert(std::size(kRows) == 42);

}  // namespace

std::string_view MimeTypeFor(std::string_view name) {
  // Only the last extension counts: "a.tar.gz" is looked up as ".gz" and gives
  // "application/x-gzip". In "dir.d/readme" the text from the dot is ".d/readme", which matches no
  // row and leaves "text/plain".
  const size_t dot = name.rfind('.');
  std::string_view type = "text/plain";
  if (dot == std::string_view::npos) return type;
  const std::string_view ext = name.substr(dot);
  for (const MimeRow& row : kRows) {
    for (std::string_view e : row.extensions) {
      // The views need not end in a zero byte, so equal sizes are required before strncasecmp
      // reads that many characters from both. Since case is ignored, the row's ".PS" also matches
      // ".ps".
      if (!e.empty() && e.size() == ext.size() &&
          strncasecmp(e.data(), ext.data(), e.size()) == 0) {
        type = row.type;
      }
    }
  }
  return type;
}

}  // namespace mirelune
