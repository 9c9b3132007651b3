// "P2pConfig.ini" and "GnuServers.ini": defaults, number formats, Dir values, round trip.
#include <gtest/gtest.h>

#include "core/common/FileUtil.h"
#include "core/gnutella/P2pConfig.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Each test gets its own temporary folder, so a config file exists only if the test writes it.
class P2pConfigTest : public ::testing::Test {
 protected:
  // Ends in a slash because Load and Save take the folder as a text prefix.
  std::string Base() const { return dir_.path().string() + "/"; }
  void Write(const char* name, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(dir_ / name, text));
  }
  // A missing file reads as empty text, so the searches for expected lines then fail.
  std::string Read(const char* name) { return ReadFile(dir_ / name).value_or(""); }
  test::TempDir dir_{"p2pconfig"};
};

TEST_F(P2pConfigTest, DefaultsWithoutFiles) {
  P2pConfig c;
  std::vector<ShareDirectory> dirs;
  c.Load(Base(), &dirs);
  EXPECT_EQ(c.forcedAddress, 0u);
  EXPECT_EQ(c.forcedPort, 0);
  // With no forced port, the listening port is the random one, from 2500 up to 24999.
  EXPECT_EQ(c.ListenPort(), c.randomPort);
  EXPECT_GE(c.randomPort, 2500);
  EXPECT_LT(c.randomPort, 25000);
  EXPECT_EQ(c.networkModel, 1);
  EXPECT_EQ(c.lanPort, 5467);
  // The broadcast address 255.255.255.255.
  EXPECT_EQ(c.lanBroadcastAddress, 0xFFFFFFFFu);
  EXPECT_EQ(c.maxReplies, 64);
  EXPECT_TRUE(c.sendOnlyAvailable);
  EXPECT_FALSE(c.replyWithFilePath);
  EXPECT_EQ(c.maxDownloads, 1000);
  EXPECT_EQ(c.bandwidthUp, 0);
  EXPECT_EQ(c.minDownloadSpeed, -1);
  EXPECT_EQ(c.downloadPath, "");
  EXPECT_TRUE(dirs.empty());
  EXPECT_TRUE(c.connectServers.empty());
}

// Rounds to two decimals, without separators for thousands, and turns negative values into 0.00.
TEST_F(P2pConfigTest, TwoDecimalFormat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0, "0.00"},     {-3, "0.00"},       {0.004, "0.00"}, {0.005, "0.01"},
               {0.05, "0.05"},  {0.5, "0.50"},      {12.5, "12.50"}, {1000, "1000.00"},
               {2.999, "3.00"}, {123.456, "123.46"}};
  for (const Case& c : cases) EXPECT_EQ(FormatTwoDecimals(c.value), c.text) << c.value;
}

TEST_F(P2pConfigTest, ReadsWhatTheFileSays) {
  // Numbered keys are read until the first missing one: there is no Dir3, so Dir4 is not reached.
  // A bad value does not end the list, as Dir2 is still read after the unusable Dir1.
  Write("P2pConfig.ini",
        "[Local]\r\nForcedHost=10.1.2.3\r\nForcedPort=7000\r\n"
        "[LocalNetwork]\r\nNetworkModel=3\r\n"
        "[Share]\r\nDir0=D:\\Music, Recursive\r\nDir1=D:\\Recursive Songs\r\nDir2=/srv/share\r\n"
        "Dir4=/never/read\r\nReplyFilePath=1\r\nMaxReplies=abc\r\nSendOnlyAvail=0\r\n"
        "[Bandwidth]\r\nBandwidthUp=12.5\r\n"
        "[Transfer]\r\nMinDownloadSpeed=3.25\r\n"
        "[Number]\r\nMaxDownloadNumber=0\r\nMaxUploadNumber=1000.00\r\n"
        "[Search]\r\nDownloadPath=/home/u/lib\r\n");
  // The same holds for servers: Server2 has no colon and is skipped, while the missing Server4
  // ends the list before Server5.
  Write("GnuServers.ini",
        "[Connect Servers]\r\nServer1=gnu.example:6346\r\nServer2=nocolon\r\n"
        "Server3=1.2.3.4:7\r\nServer5=5.5.5.5:5\r\n");
  P2pConfig c;
  std::vector<ShareDirectory> dirs;
  c.Load(Base(), &dirs);
  EXPECT_EQ(c.forcedAddress, 0x0302010Au);
  // A forced port takes the place of the random one.
  EXPECT_EQ(c.ListenPort(), 7000);
  EXPECT_EQ(c.networkModel, 3);
  // "D:\Recursive Songs" names recursion but has no comma: its path is empty and it is skipped.
  EXPECT_EQ(dirs, (std::vector<ShareDirectory>{{"D:\\Music", true}, {"/srv/share", false}}));
  EXPECT_TRUE(c.replyWithFilePath);
  EXPECT_EQ(c.maxReplies, 0);  // unreadable numbers read as 0
  EXPECT_FALSE(c.sendOnlyAvailable);
  EXPECT_EQ(c.bandwidthUp, 12.5);
  EXPECT_EQ(c.minDownloadSpeed, 3.25);
  EXPECT_EQ(c.maxDownloads, 1000);  // 0 keeps the default
  EXPECT_EQ(c.maxUploads, 1000);    // 1000.00 reads as 1000
  EXPECT_EQ(c.downloadPath, "/home/u/lib");
  EXPECT_EQ(c.connectServers, (std::vector<ConnectServer>{{"gnu.example", 6346}, {"1.2.3.4", 7}}));
}

TEST_F(P2pConfigTest, WritesTheNumberFormatsAndReadsThemBack) {
  // An existing file is updated, not replaced: its comment and its unknown section must survive,
  // while its old Dir entries must go.
  Write("P2pConfig.ini", "; kept\r\n[Share]\r\nDir0=/old\r\nDir1=/older\r\n[Other]\r\nKey=1\r\n");
  P2pConfig c;
  c.forcedAddress = 0x0100007F;
  c.forcedPort = 6346;
  // A bandwidth of 0 is written as a bare 0, whereas the minimum upload speed of 0 below becomes
  // 0.00.
  c.bandwidthUp = 0;
  c.bandwidthDown = 12.5;
  // Written as -1, although the two-decimal format alone would turn a negative value into 0.00.
  c.minDownloadSpeed = -1;
  c.minUploadSpeed = 0;
  c.maxDownloads = 10000;
  c.maxUploads = -1;
  c.maxReplies = 10;
  c.downloadPath = "/lib";
  c.lanPort = 6000;
  c.lanBroadcastAddress = 0xFF00000Au;  // 10.0.0.255
  const std::vector<ShareDirectory> dirs = {{"/a", true}, {"/b b", false}};
  ASSERT_TRUE(c.Save(Base(), dirs));

  const std::string text = Read("P2pConfig.ini");
  // The carriage return after "BandwidthUp=0" makes the match cover the whole value; without it,
  // 0.00 would pass too.
  for (const char* line :
       {"ForcedHost=127.0.0.1", "ForcedPort=6346", "NetworkModel=1", "Dir0=/a, Recursive",
        "Dir1=/b b", "ReplyFilePath=0", "MaxReplies=10", "SendOnlyAvail=1", "BandwidthUp=0\r",
        "BandwidthDown=12.50", "MinDownloadSpeed=-1", "MinUploadSpeed=0.00",
        "MaxDownloadNumber=10000.00", "MaxUploadNumber=-1", "DownloadPath=/lib", "; kept",
        "[Other]", "LanPort=6000", "LanBroadcast=10.0.0.255"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // One search covers both former entries, since "/older" also begins with "/old".
  EXPECT_EQ(text.find("/old"), std::string::npos);

  // Loads into a fresh object, so values that differ from the defaults can only have come from the
  // file.
  P2pConfig back;
  std::vector<ShareDirectory> backDirs;
  back.Load(Base(), &backDirs);
  EXPECT_EQ(backDirs, dirs);
  EXPECT_EQ(back.forcedAddress, c.forcedAddress);
  EXPECT_EQ(back.forcedPort, 6346);
  EXPECT_EQ(back.bandwidthDown, 12.5);
  EXPECT_EQ(back.minDownloadSpeed, -1);
  EXPECT_EQ(back.maxDownloads, 10000);
  EXPECT_EQ(back.maxUploads, -1);
  EXPECT_EQ(back.maxReplies, 10);
  EXPECT_EQ(back.downloadPath, "/lib");
  EXPECT_EQ(back.lanPort, 6000);
  EXPECT_EQ(back.lanBroadcastAddress, c.lanBroadcastAddress);
}

// The flag is recognised in any letter case and cut off at the last comma, so "/x,y, RECURSIVE"
// keeps the path "/x,y". An empty path gives no result, whether the value is empty, holds only the
// flag, or names recursion without a comma.
TEST_F(P2pConfigTest, ShareDirectoryValues) {
  struct Case {
    const char* value;
    bool parsed;
    const char* path;
    bool recursive;
  } cases[] = {{"D:\\Music, Recursive", true, "D:\\Music", true},
               {"/x,y, RECURSIVE", true, "/x,y", true},
               {"D:\\Recursive Songs", false, "", false},
               {"/Mixed/Case", true, "/Mixed/Case", false},
               {"", false, "", false},
               {", recursive", false, "", false}};
  for (const Case& c : cases) {
    auto d = ParseShareDirectory(c.value);
    // Stops the test on a mismatch, so the fields below are read only from a value that was
    // expected to parse.
    ASSERT_EQ(d.has_value(), c.parsed) << c.value;
    if (!d) continue;
    EXPECT_EQ(d->path, c.path);
    EXPECT_EQ(d->recursive, c.recursive);
    // Compares parsed values rather than texts, because formatting need not keep the original
    // spelling of the flag.
    EXPECT_EQ(ParseShareDirectory(FormatShareDirectory(*d)), d);
  }
}

}  // namespace
}  // namespace mirelune
