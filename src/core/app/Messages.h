// The window and thread messages exchanged inside the program, with their historic numbers, and
// helpers that build each one with the parameters it carries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace mirelune {

struct SearchHit;

constexpr uint32_t WM_USER = 1024;

enum class MessageId : uint32_t {
  WM_TRAY_NOTIFY = WM_USER + 150,         // 1174
  WM_SEARCH_HIT = WM_USER + 201,          // 1225
  WM_SEARCH_PAUSE = WM_USER + 207,        // 1231
  WM_SEARCH_STATUS = WM_USER + 209,       // 1233
  WM_SEARCH_CHECKED = WM_USER + 210,      // 1234
  WM_SEARCH_CLOSE_TAB = WM_USER + 211,    // 1235
  WM_ADD_DOWNLOAD = WM_USER + 212,        // 1236
  WM_DOWNLOAD_STATUS = WM_USER + 213,     // 1237
  WM_DOWNLOAD_STATE = WM_USER + 215,      // 1239
  WM_SEARCH_SOURCE_DONE = WM_USER + 216,  // 1240
  WM_P2P_SEARCH_DONE = WM_USER + 217,     // 1241
  WM_PLAYER_ADVANCE = WM_USER + 220,      // 1244
  WM_DOWNLOAD_HOSTS = WM_USER + 221,      // 1245
};

// The second parameter: nothing, a number, a text (travels by value), a search result record or
// three integers (both by address: owned by the sender, valid only while a sent message is
// handled; the receiver copies what it needs).
using MessageParam =
    std::variant<std::monostate, int64_t, std::string, const SearchHit*, std::array<int, 3>*>;

struct Message {
  MessageId id{};
  int64_t first = 0;
  MessageParam second;

  // Typed reads of the second parameter; a parameter of another kind reads as 0, "" or nullptr.
  int64_t Number() const {
    const int64_t* v = std::get_if<int64_t>(&second);
    return v ? *v : 0;
  }
  const std::string& Text() const {
    static const std::string kEmpty;
    const std::string* v = std::get_if<std::string>(&second);
    return v ? *v : kEmpty;
  }
  const SearchHit* Hit() const {
    const SearchHit* const* v = std::get_if<const SearchHit*>(&second);
    return v ? *v : nullptr;
  }
  std::array<int, 3>* Triple() const {
    std::array<int, 3>* const* v = std::get_if<std::array<int, 3>*>(&second);
    return v ? *v : nullptr;
  }
  // Job numbers travel in the first parameter; receivers use only its low 16 bits.
  int JobNumber() const { return static_cast<int>(first & 0xFFFF); }
};

// WM_PLAYER_ADVANCE's three integers.
enum PlayerAdvanceField { kAdvanceKind = 0, kAdvanceDirection = 1, kAdvanceIndex = 2 };

inline Message MakeMessage(MessageId id, int64_t first = 0, MessageParam second = {}) {
  return Message{id, first, std::move(second)};
}

// System tray → main window: icon number (1) and the mouse event.
inline Message MakeTrayNotify(int64_t icon, int64_t mouseEvent) {
  return MakeMessage(MessageId::WM_TRAY_NOTIFY, icon, mouseEvent);
}
// Sources → result list (sent): add a result row.
inline Message MakeSearchHit(const SearchHit* hit) {
  return MakeMessage(MessageId::WM_SEARCH_HIT, 0, hit);
}
// Search panel → coordinator (posted): 1 pause, 0 resume.
inline Message MakeSearchPause(bool pause) {
  return MakeMessage(MessageId::WM_SEARCH_PAUSE, pause ? 1 : 0, int64_t{0});
}
// Coordinator → search panel (sent): status text; "Done." ends the search.
inline Message MakeSearchStatus(std::string text) {
  return MakeMessage(MessageId::WM_SEARCH_STATUS, 0, std::move(text));
}
// Result list → search panel (sent): the number of checked rows.
inline Message MakeSearchChecked(int64_t checkedRows) {
  return MakeMessage(MessageId::WM_SEARCH_CHECKED, 1, checkedRows);
}
// Search panel → search view (sent): close the tab with this label.
inline Message MakeSearchCloseTab(std::string label) {
  return MakeMessage(MessageId::WM_SEARCH_CLOSE_TAB, 0, std::move(label));
}
// Result list → Transfers list (sent): add a job.
inline Message MakeAddDownload(const SearchHit* hit) {
  return MakeMessage(MessageId::WM_ADD_DOWNLOAD, 0, hit);
}
// Workers and P2P side → Transfers list (sent): the job's progress text.
inline Message MakeDownloadStatus(int64_t job, std::string progress) {
  return MakeMessage(MessageId::WM_DOWNLOAD_STATUS, job, std::move(progress));
}
// Schedulers and workers → Transfers list (sent): "start", "continue", "done" or "false".
inline Message MakeDownloadState(int64_t job, std::string state) {
  return MakeMessage(MessageId::WM_DOWNLOAD_STATE, job, std::move(state));
}
// Web source → coordinator (posted).
inline Message MakeSearchSourceDone() {
  return MakeMessage(MessageId::WM_SEARCH_SOURCE_DONE, 2, int64_t{0});
}
// Gnutella source → coordinator (posted).
inline Message MakeP2pSearchDone() {
  return MakeMessage(MessageId::WM_P2P_SEARCH_DONE, 2, int64_t{0});
}
// Players → Cinema view (sent): kind, direction and playlist index.
inline Message MakePlayerAdvance(std::array<int, 3>* advance) {
  return MakeMessage(MessageId::WM_PLAYER_ADVANCE, 0, advance);
}
// P2P side → Transfers list (sent): the job's host count.
inline Message MakeDownloadHosts(int64_t job, int64_t hosts) {
  return MakeMessage(MessageId::WM_DOWNLOAD_HOSTS, job, hosts);
}

inline const char* MessageName(MessageId id) {
  switch (id) {
    case MessageId::WM_TRAY_NOTIFY:
      return "WM_TRAY_NOTIFY";
    case MessageId::WM_SEARCH_HIT:
      return "WM_SEARCH_HIT";
    case MessageId::WM_SEARCH_PAUSE:
      return "WM_SEARCH_PAUSE";
    case MessageId::WM_SEARCH_STATUS:
      return "WM_SEARCH_STATUS";
    case MessageId::WM_SEARCH_CHECKED:
      return "WM_SEARCH_CHECKED";
    case MessageId::WM_SEARCH_CLOSE_TAB:
      return "WM_SEARCH_CLOSE_TAB";
    case MessageId::WM_ADD_DOWNLOAD:
      return "WM_ADD_DOWNLOAD";
    case MessageId::WM_DOWNLOAD_STATUS:
      return "WM_DOWNLOAD_STATUS";
    case MessageId::WM_DOWNLOAD_STATE:
      return "WM_DOWNLOAD_STATE";
    case MessageId::WM_SEARCH_SOURCE_DONE:
      return "WM_SEARCH_SOURCE_DONE";
    case MessageId::WM_P2P_SEARCH_DONE:
      return "WM_P2P_SEARCH_DONE";
    case MessageId::WM_PLAYER_ADVANCE:
      return "WM_PLAYER_ADVANCE";
    case MessageId::WM_DOWNLOAD_HOSTS:
      return "WM_DOWNLOAD_HOSTS";
  }
  return "WM_UNKNOWN";
}

}  // namespace mirelune
