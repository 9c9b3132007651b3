// Messages: the historic numbers and names, and what each builder puts in the two parameters.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/app/Messages.h"

namespace mirelune {
namespace {

TEST(MessagesTest, NumbersAndNames) {
  // The numbers are written out because they have gaps, such as 1237 followed by 1239, so a value
  // cannot be derived from its neighbour.
  const struct {
    MessageId id;
    uint32_t number;
    const char* name;
  } kTable[] = {
      {MessageId::WM_TRAY_NOTIFY, 1174, "WM_TRAY_NOTIFY"},
      {MessageId::WM_SEARCH_HIT, 1225, "WM_SEARCH_HIT"},
      {MessageId::WM_SEARCH_PAUSE, 1231, "WM_SEARCH_PAUSE"},
      {MessageId::WM_SEARCH_STATUS, 1233, "WM_SEARCH_STATUS"},
      {MessageId::WM_SEARCH_CHECKED, 1234, "WM_SEARCH_CHECKED"},
      {MessageId::WM_SEARCH_CLOSE_TAB, 1235, "WM_SEARCH_CLOSE_TAB"},
      {MessageId::WM_ADD_DOWNLOAD, 1236, "WM_ADD_DOWNLOAD"},
      {MessageId::WM_DOWNLOAD_STATUS, 1237, "WM_DOWNLOAD_STATUS"},
      {MessageId::WM_DOWNLOAD_STATE, 1239, "WM_DOWNLOAD_STATE"},
      {MessageId::WM_SEARCH_SOURCE_DONE, 1240, "WM_SEARCH_SOURCE_DONE"},
      {MessageId::WM_P2P_SEARCH_DONE, 1241, "WM_P2P_SEARCH_DONE"},
      {MessageId::WM_PLAYER_ADVANCE, 1244, "WM_PLAYER_ADVANCE"},
      {MessageId::WM_DOWNLOAD_HOSTS, 1245, "WM_DOWNLOAD_HOSTS"},
  };
  for (const auto& row : kTable) {
    EXPECT_EQ(row.number, static_cast<uint32_t>(row.id)) << row.name;
    EXPECT_STREQ(row.name, MessageName(row.id));
  }
  // No row uses 1024, so the cast makes a value without a name. The lookup still returns a
  // printable string for it.
  EXPECT_STREQ("WM_UNKNOWN", MessageName(static_cast<MessageId>(1024)));
}

TEST(MessagesTest, BuildersFillBothParameters) {
  // Serves only as a recognisable pointer value. There is no SearchHit at this address, so a
  // builder may store the pointer but must not read through it.
  const auto* hit = reinterpret_cast<const SearchHit*>(static_cast<uintptr_t>(0x1000));
  std::array<int, 3> advance = {2, 0, 11};
  const struct {
    Message m;
    MessageId id;
    int64_t first;
    // As the rows show, 1 is a number, 2 a text, 3 a SearchHit pointer and 4 a pointer to three
    // ints.
    size_t secondKind;  // index in MessageParam
    int64_t number;
    const char* text;
  } kTable[] = {
      {MakeTrayNotify(1, 517), MessageId::WM_TRAY_NOTIFY, 1, 1, 517, ""},
      {MakeSearchHit(hit), MessageId::WM_SEARCH_HIT, 0, 3, 0, ""},
      {MakeSearchPause(true), MessageId::WM_SEARCH_PAUSE, 1, 1, 0, ""},
      {MakeSearchPause(false), MessageId::WM_SEARCH_PAUSE, 0, 1, 0, ""},
      {MakeSearchStatus("Done."), MessageId::WM_SEARCH_STATUS, 0, 2, 0, "Done."},
      {MakeSearchChecked(12), MessageId::WM_SEARCH_CHECKED, 1, 1, 12, ""},
      {MakeSearchCloseTab("mp3"), MessageId::WM_SEARCH_CLOSE_TAB, 0, 2, 0, "mp3"},
      {MakeAddDownload(hit), MessageId::WM_ADD_DOWNLOAD, 0, 3, 0, ""},
      {MakeDownloadStatus(7, "12%"), MessageId::WM_DOWNLOAD_STATUS, 7, 2, 0, "12%"},
      {MakeDownloadState(7, "continue"), MessageId::WM_DOWNLOAD_STATE, 7, 2, 0, "continue"},
      {MakeSearchSourceDone(), MessageId::WM_SEARCH_SOURCE_DONE, 2, 1, 0, ""},
      {MakeP2pSearchDone(), MessageId::WM_P2P_SEARCH_DONE, 2, 1, 0, ""},
      {MakePlayerAdvance(&advance), MessageId::WM_PLAYER_ADVANCE, 0, 4, 0, ""},
      {MakeDownloadHosts(7, 3), MessageId::WM_DOWNLOAD_HOSTS, 7, 1, 3, ""},
  };
  // Every accessor is called on every row, also where the message holds another kind; the answer
  // is then 0, an empty text or a null pointer. MakeDownloadStatus(7, "12%") has first 7 and kind
  // 2, so Text() gives "12%" while Number() is 0 and both pointers are null.
  for (const auto& row : kTable) {
    SCOPED_TRACE(MessageName(row.id));
    EXPECT_EQ(row.id, row.m.id);
    EXPECT_EQ(row.first, row.m.first);
    EXPECT_EQ(row.secondKind, row.m.second.index());
    EXPECT_EQ(row.number, row.m.Number());
    EXPECT_EQ(row.text, row.m.Text());
    EXPECT_EQ(row.secondKind == 3 ? hit : nullptr, row.m.Hit());
    EXPECT_EQ(row.secondKind == 4 ? &advance : nullptr, row.m.Triple());
  }
}

TEST(MessagesTest, JobNumberUsesTheLow16Bits) {
  // 0x30005 keeps only 0x0005, so the 3 in the upper half is lost. 0xFFFF must come back as 65535
  // and not as -1, which a signed 16-bit conversion would give.
  EXPECT_EQ(5, MakeDownloadStatus(0x30005, "x").JobNumber());
  EXPECT_EQ(0xFFFF, MakeDownloadHosts(0xFFFF, 1).JobNumber());
}

}  // namespace
}  // namespace mirelune
