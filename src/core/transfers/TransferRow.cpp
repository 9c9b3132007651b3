/*
 * Turns one stored row into what the list displays: column texts, a percentage and an icon number.
 * Nothing is cached or changed, so a new value in the row shows up at the next call. Cell leaves
 * column 5 to HostsText, while Percent parses the progress text alone and takes no account of the
 * torrent state that Cell may show in its place.
 */
#include "core/transfers/TransferRow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mirelune {

std::string TransferRow::Cell(int column) const {
  switch (column) {
    case kColName:
      return name;
    case kColLocation:
      return location;
    case kColSize:
      return std::to_string(sizeKb);
    case kColHash:
      return hash;
    case kColProgress:
      return kind == kTorrent && !torrentState.empty() ? torrentState : progress;
    case kColHosts:
      return HostsText();
    case kColDetail2:
      return detail2;
    case kColDetail3:
      return detail3;
    case kColKind:
      return std::to_string(kind);
    case kColJob:
      return std::to_string(job);
    case kColUploaded:
      // Stays empty until figures have come, which tells a torrent without a report from one that
      // has sent 0 bytes.
      return kind == kTorrent && hasFigures ? std::to_string(uploaded) : std::string();
    case kColRatio: {
      if (kind != kTorrent || !hasFigures) return {};
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", ratio);
      return text;
    }
    default:
      return {};
  }
}

std::string TransferRow::HostsText() const {
  if (kind != kTorrent || !hasFigures || stateImage == kFailed) return hosts;
  // all_of is true for an empty text, hence the separate emptiness test. With 3 peers in and 4
  // out, hosts "12" gives "12 (3 in, 4 out)" and empty hosts give "7 (3 in, 4 out)".
  const bool count = !hosts.empty() && std::all_of(hosts.begin(), hosts.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!count && !hosts.empty()) return hosts;  // a message
  // The connections the P2P side reports, and how many of them came in and went out.
  return (count ? hosts : std::to_string(peersIn + peersOut)) + " (" + std::to_string(peersIn) +
         " in, " + std::to_string(peersOut) + " out)";
}

int TransferRow::Percent() const {
  if (progress == "completed" || progress == "seeding") return 100;
  // The number just before the last '%': "42%", "1234 kBytes(42%)", "100%".
  const size_t sign = progress.rfind('%');
  if (sign == std::string::npos || sign == 0) return -1;
  size_t begin = sign;
  while (begin > 0 && progress[begin - 1] >= '0' && progress[begin - 1] <= '9') --begin;
  // No digits before the sign, or more than six, means no percentage; the limit keeps strtol in
  // range. "250%" still passes and is clamped to 100.
  if (begin == sign || sign - begin > 6) return -1;
  const long value = std::strtol(progress.substr(begin, sign - begin).c_str(), nullptr, 10);
  return static_cast<int>(std::clamp(value, 0L, 100L));
}

int TransferRow::IconImage() const {
  switch (kind) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 7;
    case kWebLink:
      return 6;
    case kGnutella:
      return 5;
    case kTorrent:
      return 8;
    default:
      return -1;
  }
}

}  // namespace mirelune
