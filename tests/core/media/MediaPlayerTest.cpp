// The players over libmpv, with null audio and video outputs, on media made by ffmpeg for the
// test: loading and length, files that cannot be played, playing to the end, the transport and
// the video layout. The event loop runs in the test thread, as the window thread would run it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/media/MediaPlayer.h"
#include "core/media/PlayerBarView.h"
#include "core/net/EventLoop.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps the advance requests it receives (the three integers are only lent during the send).
class AdvanceRecorder : public MessageTarget {
 public:
  using MessageTarget::MessageTarget;
  // Each entry is the kind of player, 1 for the previous row or 0 for the next, and the playlist
  // row that was open.
  std::vector<std::array<int, 3>> advances;

 protected:
  intptr_t OnMessage(Message& m) override {
    if (m.id == MessageId::WM_PLAYER_ADVANCE && m.Triple() != nullptr) {
      advances.push_back(*m.Triple());
    }
    return 0;
  }
};

class RecordingBar : public PlayerBarView {
 public:
  std::string text;
  SliderRange range;
  uint32_t position = 0;
  bool enabled = false;

  void SetTimeText(const std::string& t) override { text = t; }
  void SetPositionRange(const SliderRange& r) override { range = r; }
  void SetPosition(uint32_t p) override { position = p; }
  void EnablePosition(bool e) override { enabled = e; }
};

// The output path goes last, as ffmpeg expects. The size is looked at only after an exit status of
// 0, because file_size throws when the file is missing; an empty file counts as a failure too.
bool Generate(const std::vector<std::string>& ffmpegArgs, const fs::path& out,
              const fs::path& logs) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), ffmpegArgs.begin(), ffmpegArgs.end());
  argv.push_back(out.string());
  test::Subprocess ffmpeg(argv, {}, logs);
  return ffmpeg.Wait(60s) == 0 && fs::file_size(out) > 0;
}

class MediaPlayerTest : public ::testing::Test {
 protected:
  // The media are made once for all tests, since each file needs a run of ffmpeg. A failure is
  // only noted in generated_, and SetUp then fails each test with a message before it touches a
  // missing file.
  static void SetUpTestSuite() {
    media_ = new test::TempDir("media");
    const fs::path dir = media_->path();
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=d=1"};
    // One second of 64x48 pixels; the layout test computes with this size.
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=d=1:s=64x48"};
    std::vector<std::string> mp4 = picture;
    mp4.insert(mp4.end(), {"-pix_fmt", "yuv420p"});
    generated_ = Generate(tone, dir / "tone.wav", dir) && Generate(tone, dir / "tone.mp3", dir) &&
                 Generate({"-f", "lavfi", "-i", "sine=d=10", "-ac", "1"}, dir / "long.wav", dir) &&
                 Generate(picture, dir / "clip.avi", dir) && Generate(mp4, dir / "clip.mp4", dir);
    if (!generated_) return;
    // Half an mp4 whose index sits at its end; a text file with a media name.
    std::ifstream whole(dir / "clip.mp4", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(dir / "notmedia.mp3") << "this is not a sound\n";
    fs::create_directory(dir / "folder.wav");
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(generated_) << "ffmpeg could not make the test media"; }

  static std::string Media(const std::string& name) { return (media_->path() / name).string(); }

  // Neither a window nor a sound card is needed. The null audio output still plays in real time;
  // its simulated buffer is cut to 0.01 s, so the end of a file is reached with little delay.
  static PlayerOptions NullOutputs() {
    PlayerOptions o;
    o.mpv = {{"vo", "null"}, {"ao", "null"}, {"ao-null-buffer", "0.01"}};
    return o;
  }

  template <class Player>
  std::unique_ptr<Player> Make() {
    // The player gets pointers to the fixture's target and bar, and its listener captures the
    // fixture, so it must not outlive the test body; the returned unique_ptr, held in a local,
    // sees to that.
    auto p = std::make_unique<Player>(loop_, &target_, &bar_, NullOutputs());
    p->SetStateListener([this] { ++stateChanges_; });
    return p;
  }

  // Runs the loop until `done` holds; false when it never did within the (generous) limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      loop_.RunOnce(10ms);
    }
    return true;
  }

  // Runs the loop with the 100 ms player timer until an advance request arrives.
  bool PollUntilAdvance(MediaPlayer& player) {
    const int timer = loop_.AddTimer(100ms, [&] { player.Poll(); });
    const bool got = RunUntil([&] { return !target_.advances.empty(); });
    // Must be removed before returning: the callback holds a reference to the caller's player and
    // would run with a dead one in later loop turns.
    loop_.RemoveTimer(timer);
    return got;
  }

  // Open only starts a load, and a load that fails also ends IsLoading(), so the result comes from
  // IsOpen() afterwards.
  bool OpenAndWait(MediaPlayer& player, const std::string& name, int index = 0) {
    if (!player.Open(Media(name), index)) return false;
    return RunUntil([&] { return !player.IsLoading(); }) && player.IsOpen();
  }

  static test::TempDir* media_;
  static bool generated_;
  EventLoop loop_;
  AdvanceRecorder target_{loop_};
  RecordingBar bar_;
  int stateChanges_ = 0;
};

test::TempDir* MediaPlayerTest::media_ = nullptr;
bool MediaPlayerTest::generated_ = false;

TEST_F(MediaPlayerTest, OpensMediaAndReadsItsLength) {
  for (const char* name : {"tone.wav", "tone.mp3", "clip.avi", "clip.mp4"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<MediaPlayer> player;
    if (std::string(name).starts_with("tone")) {
      player = Make<AudioPlayer>();
    } else {
      player = Make<VideoPlayer>();
    }
    stateChanges_ = 0;
    // One fixture serves four files, so the bar's leftovers from the previous file have to go, or
    // a load that never touched the bar could pass.
    bar_ = RecordingBar{};
    ASSERT_TRUE(player->Open(Media(name), 3));
    EXPECT_TRUE(player->IsLoading());
    EXPECT_FALSE(player->IsOpen());
    ASSERT_TRUE(RunUntil([&] { return !player->IsLoading(); }));
    ASSERT_TRUE(player->IsOpen());
    // The source is 1000 ms long; the margins allow for what the containers and codecs add or cut.
    EXPECT_GE(player->Length(), 900u);
    EXPECT_LE(player->Length(), 1200u);
    EXPECT_EQ(bar_.range, SliderRangeFor(player->Length()));
    EXPECT_TRUE(bar_.enabled);
    EXPECT_GE(stateChanges_, 1);
    EXPECT_EQ(player->FileName(), Media(name));
    EXPECT_EQ(player->PlaylistIndex(), 3);
  }
}

TEST_F(MediaPlayerTest, FilesThatCannotBePlayedLeaveThePlayerClosed) {
  // A listener on loopback stands in for any host a disguised playlist could point at.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The bind left the port at 0, so the kernel chose one; it is read back here for the playlist's
  // address.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.mp3";
  std::ofstream(media_->path() / "playlist.mp3") << "#EXTM3U\n" << url << "\n";

  auto audio = Make<AudioPlayer>();
  auto video = Make<VideoPlayer>();
  // loadStarts separates two ways to fail. A missing file or a folder is refused by Open itself,
  // while wrong contents come to light only during the load. Both leave the player closed and the
  // listener uncalled.
  const struct {
    MediaPlayer* player;
    const char* name;
    bool loadStarts;
  } cases[] = {
      {video.get(), "truncated.mp4", true}, {audio.get(), "notmedia.mp3", true},
      {audio.get(), "playlist.mp3", true},  {audio.get(), "missing.wav", false},
      {audio.get(), "folder.wav", false},   {audio.get(), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stateChanges_ = 0;
    EXPECT_EQ(c.player->Open(c.name[0] ? Media(c.name) : "", 0), c.loadStarts);
    ASSERT_TRUE(RunUntil([&] { return !c.player->IsLoading(); }));
    EXPECT_FALSE(c.player->IsOpen());
    EXPECT_EQ(stateChanges_, 0);
    c.player->Poll();
    c.player->Next();
    EXPECT_TRUE(target_.advances.empty());
  }
  // Give a stray fetch time to show up; none may.
  const auto settle = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < settle) loop_.RunOnce(10ms);
  // The listener is non-blocking, so accept fails at once when nobody connected. A descriptor here
  // would mean the playlist's address was fetched.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  ::close(listener);
}

TEST_F(MediaPlayerTest, PlayingToTheEndAsksForTheNextRow) {
  auto player = Make<AudioPlayer>();
  ASSERT_TRUE(OpenAndWait(*player, "tone.wav", 7));
  ASSERT_TRUE(PollUntilAdvance(*player));
  EXPECT_EQ(target_.advances.front(), (std::array<int, 3>{MediaPlayer::kAudio, 0, 7}));
  EXPECT_EQ(player->Position(), player->Length());
  EXPECT_EQ(bar_.text, FormatDisplay(player->Length(), player->Length()));
  EXPECT_EQ(bar_.position, player->Length());
}

TEST_F(MediaPlayerTest, MoveToEndAsksForTheNextRow) {
  auto player = Make<VideoPlayer>();
  ASSERT_TRUE(OpenAndWait(*player, "clip.mp4", 2));
  player->MoveToEnd();
  // The loop has not run since the move, so the request rests on the position the player keeps
  // itself and not on an event from libmpv.
  player->Poll();
  ASSERT_EQ(target_.advances.size(), 1u);
  EXPECT_EQ(target_.advances.front(), (std::array<int, 3>{MediaPlayer::kVideo, 0, 2}));
  // libmpv then reaches the end itself, and the end stays the end.
  ASSERT_TRUE(RunUntil([&] { return player->Paused(); }));
  EXPECT_EQ(player->Position(), player->Length());
}

TEST_F(MediaPlayerTest, TransportFollowsTheTenthsOfTheLength) {
  auto player = Make<AudioPlayer>();
  ASSERT_TRUE(OpenAndWait(*player, "long.wav"));
  const uint32_t length = player->Length();
  ASSERT_GE(length, 9000u);

  player->SeekTo(length - 1000);
  EXPECT_FALSE(player->Paused());  // a seek resumes playing
  player->Forward();               // within the last tenth: the end itself
  // With a length of 10000 ms a step is 1000, so from 9000 the end is reached. The position is
  // checked without running the loop, so the player must report the target of a seek at once.
  EXPECT_EQ(player->Position(), length);
  player->Poll();
  ASSERT_EQ(target_.advances.size(), 1u);

  player->SeekTo(length / 10 - 500);
  player->Rewind();  // within the first tenth: the start
  EXPECT_EQ(player->Position(), 0u);
  ASSERT_TRUE(RunUntil([&] { return player->Position() > 0; }));  // and it plays on from there
  EXPECT_LT(player->Position(), length / 2);

  player->SeekTo(length / 2);
  player->Rewind();
  // 5000 - 1000 = 4000 for a length of 10000; Forward then takes it back to 5000.
  EXPECT_EQ(player->Position(), length / 2 - length / 10);
  player->Forward();
  EXPECT_EQ(player->Position(), length / 2);

  player->Stop();
  EXPECT_TRUE(player->Paused());
  EXPECT_EQ(player->Position(), 0u);
  player->Play();
  EXPECT_FALSE(player->Paused());
  player->Pause();
  EXPECT_TRUE(player->Paused());
  player->MoveToStart();
  EXPECT_FALSE(player->Paused());
  EXPECT_EQ(player->Position(), 0u);
  EXPECT_TRUE(player->IsOpen());  // transport never closes
  // Still the one request from the Forward to the end; stopping, rewinding and starting over sent
  // none.
  EXPECT_EQ(target_.advances.size(), 1u);
}

TEST_F(MediaPlayerTest, PreviousAndNextAskForTheNeighbourRows) {
  auto player = Make<AudioPlayer>();
  player->Previous();
  player->Next();
  EXPECT_TRUE(target_.advances.empty());  // nothing while closed
  ASSERT_TRUE(OpenAndWait(*player, "long.wav", 4));
  player->Previous();
  player->Next();
  EXPECT_EQ(target_.advances, (std::vector<std::array<int, 3>>{{1, 1, 4}, {1, 0, 4}}));
}

TEST_F(MediaPlayerTest, VideoIsLaidOutCentredAndZoomed) {
  auto player = Make<VideoPlayer>();
  ASSERT_TRUE(OpenAndWait(*player, "clip.avi"));
  // The size of the picture is known once the first frame is out; the listener says when.
  ASSERT_TRUE(RunUntil([&] { return player->Layout(640, 480).width > 0; }));
  // It opens fitted to the window, with its shape.
  EXPECT_TRUE(player->Fitted());
  EXPECT_EQ(player->Layout(640, 480), (Rect{0, 0, 640, 480}));
  EXPECT_EQ(player->Layout(640, 400), (Rect{53, 0, 533, 400}));
  EXPECT_EQ(player->NativeWidth(), 64);
  EXPECT_EQ(player->NativeHeight(), 48);
  // Actual size, and the steps from there.
  const int before = stateChanges_;
  player->Zoom(0);
  EXPECT_EQ(stateChanges_, before + 1);
  EXPECT_FALSE(player->Fitted());
  EXPECT_EQ(player->Layout(640, 480), (Rect{288, 216, 64, 48}));
  player->Zoom(+1);
  EXPECT_EQ(player->Layout(640, 480), (Rect{282, 211, 76, 57}));
  for (int i = 0; i < 7; ++i) player->Zoom(-1);
  EXPECT_GT(player->ZoomFactor(), 0.0f);
  player->Zoom(0);
  EXPECT_EQ(player->Layout(640, 480), (Rect{288, 216, 64, 48}));
  // Actual size again: fitted again; a step goes on from the fitted size.
  player->Zoom(0);
  EXPECT_TRUE(player->Fitted());
  EXPECT_EQ(player->Layout(640, 400), (Rect{53, 0, 533, 400}));
  player->Zoom(+1);
  EXPECT_EQ(player->Layout(640, 400), VideoLayout(640, 400, 64, 48, 533.0f / 64.0f + 0.2f));
  // Full screen fits whatever the zoom.
  EXPECT_EQ(player->FitLayout(1920, 1080), (Rect{240, 0, 1440, 1080}));

  player->Close();
  EXPECT_FALSE(player->IsOpen());
  EXPECT_TRUE(player->Fitted());
  EXPECT_EQ(player->ZoomFactor(), 1.0f);
  EXPECT_EQ(player->NativeWidth(), 0);
  EXPECT_EQ(player->Length(), 0u);
  EXPECT_EQ(bar_.text, "00:00:00  00:00:00");
  EXPECT_EQ(bar_.position, 0u);
}

TEST_F(MediaPlayerTest, CloseAndReopen) {
  auto player = Make<AudioPlayer>();
  ASSERT_TRUE(OpenAndWait(*player, "long.wav", 1));
  player->Poll();
  // The text is the position, two spaces and the length; eight characters and the gap make the
  // length start at 10.
  EXPECT_EQ(bar_.text.substr(10), "00:00:10");
  stateChanges_ = 0;
  player->Close();
  EXPECT_FALSE(player->IsOpen());
  EXPECT_EQ(stateChanges_, 1);
  EXPECT_EQ(bar_.text, "00:00:00  00:00:00");
  player->Poll();
  player->Play();
  EXPECT_TRUE(target_.advances.empty());

  // Opening while another file is open or still loading: only the last one counts.
  ASSERT_TRUE(OpenAndWait(*player, "long.wav", 1));
  // Opening replaces the open file at once: IsOpen() is false until the new load succeeds.
  ASSERT_TRUE(player->Open(Media("tone.wav"), 2));
  EXPECT_FALSE(player->IsOpen());
  // This file cannot be played, and its late failure must not be taken for that of tone.mp3,
  // opened right after it.
  ASSERT_TRUE(player->Open(Media("notmedia.mp3"), 3));
  ASSERT_TRUE(player->Open(Media("tone.mp3"), 4));
  ASSERT_TRUE(RunUntil([&] { return !player->IsLoading(); }));
  ASSERT_TRUE(player->IsOpen());
  EXPECT_EQ(player->FileName(), Media("tone.mp3"));
  EXPECT_EQ(player->PlaylistIndex(), 4);
  EXPECT_LE(player->Length(), 1200u);
  // Nothing from the files left behind ends this one early.
  const auto settle = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < settle) loop_.RunOnce(10ms);
  EXPECT_TRUE(player->IsOpen());
}

TEST_F(MediaPlayerTest, DestroyedPlayerIgnoresLateEvents) {
  for (int i = 0; i < 3; ++i) {
    // Each player dies at the end of its pass: the first with a load just started, the second with
    // one that is bound to fail, the third once it is open or the wait has run out.
    auto player = Make<VideoPlayer>();
    player->Open(Media(i == 1 ? "notmedia.mp3" : "clip.avi"), 0);
    if (i == 2) RunUntil([&] { return player->IsOpen(); });
  }
  // Wake-ups queued for the players that are gone run into nothing.
  const auto settle = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < settle) loop_.RunOnce(10ms);
  EXPECT_TRUE(target_.advances.empty());
}

}  // namespace
}  // namespace mirelune
