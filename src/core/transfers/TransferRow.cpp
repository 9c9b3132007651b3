/*
 * Turns one transfer row into what a list view shows: the text of each column, a state picture, a
 * kind icon and a percentage. Cell is the entry for text and draws on LengthBytes and HostsText,
 * while ProgressText builds the wording for a state and Percent reads a number back out of such
 * wording. Nothing here changes the row, so calls may come in any order.
 */
#include "core/transfers/TransferRow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/transfers/TransferFormat.h"

namespace mirelune {

std::string TransferRow::Cell(int column) const {
  switch (column) {
    case kColName:
      return name;
    case kColLocation:
      return location;
    case kColSize: {
      const uint64_t length = LengthBytes();
      // Blank only when neither the byte length nor the kilobyte size is known.
      return length == 0 && sizeKb == 0 ? std::string() : FormatBytes(length);
    }
    case kColHash:
      return kind == kTorrent ? infoHash : hash;
    case kColProgress: {
      // A torrent's own state text, once there is one, hides the stored progress.
      const std::string& text = kind == kTorrent && !torrentState.empty() ? torrentState : progress;
      // Pausing is a flag beside the state, so a paused running row still keeps its text: "42%"
      // shows as "paused (42%)".
      if (!Running() || !paused) return text;
      return text.empty() ? "paused" : "paused (" + text + ")";
    }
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
      return kind == kTorrent && hasFigures ? FormatBytes(uploaded) : std::string();
    case kColRatio: {
      // Until figures have arrived the ratio stays blank instead of showing 0.00.
      if (kind != kTorrent || !hasFigures) return {};
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", ratio);
      return text;
    }
    case kColSpeed:
      return Running() && !paused ? FormatRate(downRate) : std::string();
    case kColUpSpeed:
      return kind == kTorrent ? FormatRate(upRate) : std::string();
    case kColTimeLeft:
      return Running() && !paused ? FormatTimeLeft(secondsLeft) : std::string();
    default:
      return {};
  }
}

uint64_t TransferRow::LengthBytes() const {
  // An exact byte count wins over the rounded kilobytes. Without it, sizeKb 5 gives 5120 for a web
  // link and 5000 for other kinds, multiplied in 64 bits.
  if (totalBytes != 0) return totalBytes;
  // Web links count kilobytes of 1024 bytes, the P2P side of 1000.
  return static_cast<uint64_t>(sizeKb) * (kind == kWebLink ? 1024u : 1000u);
}

std::string TransferRow::HostsText() const {
  if (kind != kTorrent || !hasFigures || Failed()) return hosts;
  // The text counts as a number only if it is all digits; the empty check is needed because all_of
  // is true for an empty string. With 3 in and 4 out, "12" gives "12 (3 in, 4 out)" and "" gives
  // "7 (3 in, 4 out)".
  const bool count = !hosts.empty() && std::all_of(hosts.begin(), hosts.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!count && !hosts.empty()) return hosts;  // a message
  // The connections the P2P side reports, and how many of them came in and went out.
  return (count ? hosts : std::to_string(peersIn + peersOut)) + " (" + std::to_string(peersIn) +
         " in, " + std::to_string(peersOut) + " out)";
}

int TransferRow::StateImage() const {
  switch (state) {
    case State::kWaiting:
    case State::kResuming:
      return kWaiting;
    case State::kStarting:
    case State::kRunning:
    case State::kFinishing:
      return kRunning;
    case State::kCompleted:
      return kCompleted;
    case State::kFailed:
      return kFailed;
  }
  return kWaiting;
}

std::string TransferRow::ProgressText(State state, const std::string& report) {
  switch (state) {
    case State::kWaiting:
      return report;
    case State::kResuming:
      return report.empty() ? "continue" : report;
    case State::kStarting:
      return report.empty() ? "start..." : report;
    case State::kRunning:
    case State::kFinishing:
      return report;
    case State::kCompleted:
      // The report is dropped here, unlike for a failure, which appends it.
      return "completed";
    case State::kFailed:
      return report.empty() ? "failed" : "failed: " + report;
  }
  return report;
}

int TransferRow::Percent() const {
  if (Completed()) return 100;
  // The number just before the last '%': "42%", "1234 kBytes(42%)", "100%".
  const size_t sign = progress.rfind('%');
  // -1 means no percentage can be read, as distinct from 0.
  if (sign == std::string::npos || sign == 0) return -1;
  size_t begin = sign;
  while (begin > 0 && progress[begin - 1] >= '0' && progress[begin - 1] <= '9') --begin;
  // Refuses a sign without digits before it, and runs over six digits, so strtol cannot overflow;
  // "150%" passes and is clamped to 100.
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
