// The search-site scraper: its text rules as tables, and whole runs against a search site on
// 127.0.0.1 (result pages, download pages, further result pages, file size queries).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/Version.h"
#include "core/common/Worker.h"
#include "core/net/EventLoop.h"
#include "core/search/CEngine.h"
#include "core/search/CSearchspy.h"
#include "core/search/EnginePage.h"
#include "core/search/EngineSiteServer.h"
#include "core/search/EngineSource.h"
#include "core/search/SearchHitList.h"
#include "core/search/SearchSnapshot.h"
#include "core/settings/Settings.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
using test::EngineSiteServer;
using test::RunUntil;

// ---- Text rules ----

TEST(EnginePageTest, SiteRows) {
  // A row of the settings text and the site it yields, or nullopt when the text is rejected.
  struct Case {
    const char* text;
    std::optional<EngineSite> site;
  };
  const Case cases[] = {
      {"www.example.com:/cgi-bin/find.cgi?word=%s:0",
       EngineSite{"www.example.com", "/cgi-bin/find.cgi?word=%s", 0}},
      {"127.0.0.1:8080:/search/search.asp?key=%s&fmp3=1:1",
       EngineSite{"127.0.0.1:8080", "/search/search.asp?key=%s&fmp3=1", 1}},
      {":/index.asp?s=%s:0", EngineSite{"", "/index.asp?s=%s", 0}},  // kept; skipped when run
      {"host:/a?b=c:d&s=%s:1", EngineSite{"host", "/a?b=c:d&s=%s", 1}},
      {"host:/p?s=%s:2", std::nullopt},
      {"host:/p?s=%s:", std::nullopt},
      {"host:/p?s=%s", std::nullopt},  // the mode is taken from the path
      {"host:p?s=%s:0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEngineSite(c.text), c.site) << c.text;

  Settings settings;
  settings.search_site2 = "broken";
  settings.search_site4 = "a.example:/x?s=%s:1";
  const std::vector<EngineSite> sites = EngineSitesFromSettings(settings);
  // The broken row 2 is dropped and later rows move up, so row 4 is found at index 2. An index
  // here is not a settings number.
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_EQ(sites[0].pathTemplate, "/index.asp?ref=&page=results&resize=&s=%s&zoektype=or");
  EXPECT_EQ(sites[2], (EngineSite{"a.example", "/x?s=%s", 1}));
  EXPECT_EQ(sites[3].mode, 1);
}

TEST(EnginePageTest, KeywordAndPath) {
  // A space becomes %20 and not a plus sign, and a plus in the keyword is itself encoded, so the
  // two cannot be confused.
  EXPECT_EQ(EngineKeyword("rock & roll"), "rock%20%26%20roll");
  EXPECT_EQ(EngineKeyword("a/b?c=d#e%f+g"), "a%2Fb%3Fc%3Dd%23e%25f%2Bg");
  EXPECT_EQ(EngineKeyword("Café-1.0_~"), "Caf%C3%A9-1.0_~");
  // Cut to 31 bytes, never inside a UTF-8 sequence.
  EXPECT_EQ(EngineKeyword(std::string(40, 'x')), std::string(31, 'x'));
  // The é takes two bytes. After 30 x it would end at byte 32, so it is dropped whole; after 29 it
  // ends at 31 and stays. The cut comes before the encoding: %C3%A9 alone is six characters and
  // would not have fitted.
  EXPECT_EQ(EngineKeyword(std::string(30, 'x') + "é"), std::string(30, 'x'));
  EXPECT_EQ(EngineKeyword(std::string(29, 'x') + "é"), std::string(29, 'x') + "%C3%A9");

  EXPECT_EQ(FillPathTemplate("/m?word=%s&lm=0", "jazz"), "/m?word=jazz&lm=0");
  // Only the first %s is filled, and other percent sequences pass through unchanged, so the
  // template is not treated as a printf format.
  EXPECT_EQ(FillPathTemplate("/m?a=%d&w=%s&b=%s", "k"), "/m?a=%d&w=k&b=%s");
  EXPECT_EQ(FillPathTemplate("/fixed", "k"), "/fixed");
}

TEST(EnginePageTest, MarkerAndBase) {
  struct Case {
    const char* path;
    const char* marker;
    const char* base;
  };
  // The marker runs from after the last "/" through the "?", and the base is everything up to and
  // including that "/". When the path has no "?" after its last "/", or does not start with a
  // slash, a fixed fallback marker and the base "/" are returned.
  const Case cases[] = {
      {"/cgi-bin/sohump3.cgi?word=x", "sohump3.cgi?", "/cgi-bin/"},
      {"/search/search.asp?key=x&fmp3=1", "search.asp?", "/search/"},
      {"/m?tn=baidump3&word=x", "m?", "/"},
      {"/?word=x", "?", "/"},
      {"/a/b?x=/c", "nononoHahaha", "/"},  // the "?" before the last "/"
      {"/no/query", "nononoHahaha", "/"},
      {"noslash?x", "nononoHahaha", "/"},
  };
  for (const Case& c : cases) {
    const EngineMarker m = MarkerOf(c.path);
    EXPECT_EQ(m.marker, c.marker) << c.path;
    EXPECT_EQ(m.base, c.base) << c.path;
  }
}

TEST(EnginePageTest, HrefValues) {
  using V = std::vector<std::string>;
  struct Case {
    std::string page;
    V values;
  };
  // In the row with an empty value, the end search starts past the second quote, so that quote
  // becomes part of the value and the next one, after gap, closes it. A value of 255 bytes is
  // kept; one of 256 is dropped, but the scan goes on and still finds z. A value without an end
  // stops the scan.
  const Case cases[] = {
      {R"(<a href="a.mp3">x</a><a href='b.zip'>y</a><a href=c.html>z</a>)",
       V{"a.mp3", "b.zip", "c.html"}},
      {"href=\"at-start\" <a href=\"second\">", V{"second"}},  // the scan starts at byte 1
      {R"(<a href="x"> <a href="tail.mp3)", V{"x"}},           // no closing quote: the end
      {"<a href=\"x\"> <a href=\"\">gap\" <a href=\"y\">", V{"x", "\">gap", "y"}},
      {"<a href=>>", V{}},  // the end is looked for from the value's third byte
      {"<a href=ab>", V{"ab"}},
      {"<a href=\"", V{}},
      {"<a href=", V{}},
      {"<a href=\"" + std::string(255, 'k') + "\"><a href=\"" + std::string(256, 'l') +
           "\"><a href=\"z\">",
       V{std::string(255, 'k'), "z"}},
  };
  for (const Case& c : cases) {
    // The results are views into the page, so the page has to outlive them; here the table holds
    // it.
    const std::vector<std::string_view> got = HrefValues(c.page);
    // Must stop on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.values.size()) << c.page;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.values[i]) << c.page;
  }
  // The page's real length: bytes past it are never looked at, a zero byte is an ordinary byte.
  const std::string withTail = std::string("<a href=\"a.mp3\0\"><a href=\"b", 27) + "\">";
  using Views = std::vector<std::string_view>;
  const std::string_view zeroValue("a.mp3\0", 6);
  // The first 27 bytes end just after b. Its closing quote exists in the string but lies outside
  // the view, so b does not count until the whole string is passed.
  EXPECT_EQ(HrefValues(std::string_view(withTail).substr(0, 27)), Views{zeroValue});
  EXPECT_EQ(HrefValues(withTail), (Views{zeroValue, "b"}));
}

TEST(EnginePageTest, LinkKinds) {
  EXPECT_TRUE(IsFileLink("http://h/a.mp3"));
  EXPECT_TRUE(IsFileLink(".zip"));
  // The ending is compared with case and must be the very last thing in the link, so a query after
  // it also disqualifies.
  EXPECT_FALSE(IsFileLink("http://h/a.MP3"));
  EXPECT_FALSE(IsFileLink("http://h/a.mp3?x"));

  EXPECT_TRUE(IsDownloadPageLink("down.asp?id=1", "search.asp?"));
  // A link that carries the site's own marker leads to more results, not to a download page.
  EXPECT_FALSE(IsDownloadPageLink("search.asp?key=x&p=2", "search.asp?"));
  EXPECT_FALSE(IsDownloadPageLink("/down.asp?id=1", "search.asp?"));
  EXPECT_FALSE(IsDownloadPageLink("down.html", "search.asp?"));

  struct Case {
    const char* value;
    bool followUp;
  };
  // The link must contain the keyword as given or fully in capitals; Jazz matches neither. The
  // marker has to stand at the start, or right after a "/" if the link also names the host. In
  // xfind.cgi? the marker is present but has an x before it.
  const Case cases[] = {
      {"find.cgi?word=jazz&page=2", true},
      {"find.cgi?word=JAZZ&page=2", true},
      {"find.cgi?word=Jazz&page=2", false},
      {"other.cgi?word=jazz", false},
      {"x/find.cgi?word=jazz", false},                   // after a "/" but the host is not named
      {"http://site.example/find.cgi?word=jazz", true},  // after a "/" in a link naming the host
      {"http://site.example/xfind.cgi?word=jazz", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsFollowUpLink(c.value, "jazz", "find.cgi?", "site.example"), c.followUp) << c.value;
}

TEST(EnginePageTest, CrudeUnescapeAndRequestableParts) {
  EXPECT_EQ(CrudeUnescape("http://h/My%20Song.mp3"), "http://h/My Song.mp3");
  // Nothing is decoded: a percent sign and the two bytes after it become one space whatever they
  // are, so %41 does not turn into A. A sequence cut off by the end of the text is dropped.
  EXPECT_EQ(CrudeUnescape("a%41b%zzc"), "a b c");
  EXPECT_EQ(CrudeUnescape("abc%2"), "abc");
  EXPECT_EQ(CrudeUnescape("abc%"), "abc");

  for (const char* ok : {"www.example.com", "127.0.0.1:8080", "[::1]:80", "[::1]", "a_b.example"})
    EXPECT_TRUE(IsRequestableHost(ok)) << ok;
  // The host is written into a request, so a line break in it could start another header line. A
  // port needs at least one digit, digits alone, and no more than five of them.
  for (const char* bad : {"", "user@host", "host/x", "host:", "host:80x", "host:123456", "a b",
                          "[::1", "[::1]x", "host#x", "-host", "host\r\nX: y"})
    EXPECT_FALSE(IsRequestableHost(bad)) << bad;
  EXPECT_FALSE(IsRequestableHost(std::string(64, 'h')));
  // The path must start with "/" and contain no blanks or control characters, because a space
  // would end it early in the request line. An encoded space is fine.
  EXPECT_TRUE(IsRequestablePath("/a?b=c%20d"));
  for (const char* bad : {"", "a", "/a b", "/a\r\nX: y", "/a\tb"})
    EXPECT_FALSE(IsRequestablePath(bad)) << bad;
}

// ---- Whole runs ----

class EngineRunTest : public ::testing::Test {
 protected:
  // The short pause keeps runs with many pages fast, and the long timeout keeps a slow machine
  // from turning into a failed request.
  EngineOptions Options() const {
    EngineOptions options;
    options.pagePause = 1ms;
    options.timeout = 15s;
    return options;
  }

  // The engine keeps a pointer to list_ and a callback into this fixture, so it has to be gone
  // before the fixture is. The callback locks because it may run on the engine's thread.
  std::unique_ptr<CEngine> Make(std::string keyword, std::vector<EngineSite> sites) {
    return std::make_unique<CEngine>(
        &list_,
        [this](Message m) {
          std::lock_guard<std::mutex> lock(m_);
          done_.push_back(m);
        },
        std::move(keyword), std::move(sites), Options());
  }

  // Runs the table once and waits for its end.
  void RunToEnd(CEngine& engine) {
    engine.Thread().Start();
    // The wait runs loop_, to which list_ is bound; joining first would leave the loop unserved
    // for the whole run. The limit of 60 s is longer than usual because a run makes several
    // requests, each with its own 15 s timeout.
    ASSERT_TRUE(RunUntil(
        loop_, [&] { return DoneCount() > 0; }, 60s));
    engine.Thread().Join();
  }

  size_t DoneCount() {
    std::lock_guard<std::mutex> lock(m_);
    return done_.size();
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const SearchHit& h : list_.Hits()) names.push_back(h.name);
    return names;
  }

  static std::string Link(const std::string& url) { return "<a href=\"" + url + "\">x</a>\n"; }

  // loop_ is declared before list_, which is built on it and so is destroyed before it.
  EventLoop loop_;
  SearchHitList list_{loop_};
  EngineSiteServer site_;
  std::mutex m_;
  std::vector<Message> done_;
};

TEST_F(EngineRunTest, ResultPageFileLinks) {
  const std::string q = "/find?q=rock%20%26%20roll";
  site_.Page(q, "<html>\n" + Link(site_.Url("/f/one.mp3")) + "<a href='" + site_.Url("/f/two.zip") +
                    "'>y</a>\n" + "<a href=" + site_.Url("/f/small.mp3") + ">z</a>\n" +
                    Link("/f/relative.mp3") + Link(site_.Url("/f/My%20Song.mp3")) +
                    Link(site_.Url("/f/upper.MP3")) + Link(site_.Url("/f/gone.mp3")) +
                    Link("ftp://" + site_.Host() + "/f/ftp.mp3") +
                    Link("http://user@" + site_.Host() + "/f/login.mp3") + "<a href=\"" +
                    site_.Url("/f/unclosed.mp3") + " and more\n");
  site_.File("/f/one.mp3", 2048000);
  site_.File("/f/two.zip", 5000);
  site_.File("/f/small.mp3", 50);
  site_.File("/f/My%20Song.mp3", 4096);
  site_.File("/f/ftp.mp3", 4096);
  site_.File("/f/login.mp3", 4096);
  site_.File("/f/unclosed.mp3", 4096);

  auto engine = Make("rock & roll", {{"", "/empty-host?q=%s", 0},
                                     {"bad/host", "/find?q=%s", 0},
                                     {site_.Host(), "/find?q=%s", 0}});
  RunToEnd(*engine);

  ASSERT_EQ(list_.Hits().size(), 3u);
  const SearchHit& one = list_.Hits()[0];
  EXPECT_EQ(one.kind, SearchHit::kWebLink);
  EXPECT_EQ(one.name, "one.mp3");
  EXPECT_EQ(one.location, site_.Url("/f/one.mp3"));
  EXPECT_EQ(one.sizeKb, 2000u);
  EXPECT_TRUE(one.detail1.empty() && one.hash.empty() && one.peerAddress.empty());
  EXPECT_EQ(list_.Hits()[1].name, "two.zip");
  EXPECT_EQ(list_.Hits()[1].sizeKb, 4u);
  EXPECT_EQ(list_.Hits()[2].name, "My Song.mp3");
  EXPECT_EQ(list_.Hits()[2].location, site_.Url("/f/My Song.mp3"));

  // Only the row with a usable host was asked; the keyword went out encoded; the small file,
  // the missing one and the refused links were queried or not as the rules say.
  EXPECT_EQ(site_.Paths(), (std::vector<std::string>{q, "/f/one.mp3", "/f/two.zip", "/f/small.mp3",
                                                     "/f/My%20Song.mp3", "/f/gone.mp3"}));
  const auto requests = site_.Requests();
  EXPECT_EQ(requests[0].agent, kProductToken);
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[1].agent, kProductToken);
  EXPECT_EQ(requests[1].version, "HTTP/1.0");

  std::lock_guard<std::mutex> lock(m_);
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_EQ(done_[0].id, MessageId::WM_SEARCH_SOURCE_DONE);
  EXPECT_EQ(done_[0].first, 2);
}

TEST_F(EngineRunTest, PageLengthLimits) {
  // A link whose closing quote is the byte at `at`: found only when that byte is read.
  auto pageWithQuoteAt = [this](size_t at, const std::string& name, size_t total) {
    std::string link = "<a href=\"" + site_.Url("/f/" + name);
    // Pads the front so that the closing quote lands exactly at index at, which therefore must not
    // be smaller than the link's length.
    std::string page(at - link.size(), ' ');
    page += link;
    page += "\"";
    page.resize(total, ' ');
    // The file exists for every page, so a missing hit can only mean that the quote was not read.
    site_.File("/f/" + name, 10240);
    return page;
  };
  // Without a stated length, index 61439 is still read and 61440 is not: the limit is 61440 bytes,
  // 60 times 1024. In the two larger pages below, 102398 is read and 102399 is not, so there it is
  // 102399 bytes, one less than 100 times 1024.
  site_.Page("/nolen-in?q=k", pageWithQuoteAt(61439, "nolen-in.mp3", 70000), false);
  site_.Page("/nolen-out?q=k", pageWithQuoteAt(61440, "nolen-out.mp3", 70000), false);
  site_.Page("/big-in?q=k", pageWithQuoteAt(102398, "big-in.mp3", 200 * 1024));
  site_.Page("/big-out?q=k", pageWithQuoteAt(102399, "big-out.mp3", 200 * 1024));
  std::vector<EngineSite> sites;
  for (const char* path : {"/nolen-in?q=%s", "/nolen-out?q=%s", "/big-in?q=%s", "/big-out?q=%s"})
    sites.push_back({site_.Host(), path, 0});
  auto engine = Make("k", sites);
  RunToEnd(*engine);
  EXPECT_EQ(Names(), (std::vector<std::string>{"nolen-in.mp3", "big-in.mp3"}));
}

TEST_F(EngineRunTest, FurtherResultPages) {
  // Six stored further pages: five are fetched (all but the last), and what they link to as
  // further pages is not followed. Twelve links: ten are stored, nine fetched.
  std::string six, twelve;
  for (int n = 1; n <= 6; ++n) six += Link("find.cgi?word=jazz&page=" + std::to_string(n));
  for (int n = 1; n <= 12; ++n) twelve += Link("list.cgi?word=JAZZ&p=" + std::to_string(n));
  // The first link has the marker but not the keyword and must not take up a stored place. If it
  // did, seven would be stored and page 6 would be fetched as well.
  site_.Page("/cgi-bin/find.cgi?word=jazz", Link("find.cgi?nokeyword") + six);
  site_.Page("/cgi-bin/list.cgi?word=jazz", twelve);
  // Each further page offers a file of its own, which shows that it was read, and a link to page
  // 99, which shows that links to further pages are not followed from there.
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "p" + std::to_string(n) + ".mp3";
    site_.Page("/cgi-bin/find.cgi?word=jazz&page=" + std::to_string(n),
               Link(site_.Url("/f/" + name)) + Link("find.cgi?word=jazz&page=99"));
    site_.File("/f/" + name, 2048);
  }
  auto engine = Make("jazz", {{site_.Host(), "/cgi-bin/find.cgi?word=%s", 0},
                              {site_.Host(), "/cgi-bin/list.cgi?word=%s", 0}});
  RunToEnd(*engine);

  EXPECT_EQ(Names(), (std::vector<std::string>{"p1.mp3", "p2.mp3", "p3.mp3", "p4.mp3", "p5.mp3"}));
  std::vector<std::string> listPages;
  for (const std::string& p : site_.Paths()) {
    EXPECT_EQ(p.find("page=99"), std::string::npos);
    EXPECT_EQ(p.find("page=6"), std::string::npos);
    // The prefix is 30 characters long, so substr leaves just the page number.
    if (p.rfind("/cgi-bin/list.cgi?word=JAZZ&p=", 0) == 0) listPages.push_back(p.substr(30));
  }
  // Links 11 and 12 find no place, and the last stored one, 10, is not fetched.
  EXPECT_EQ(listPages, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(EngineRunTest, DownloadPages) {
  site_.Page("/search/search.asp?key=blues&fmp3=1",
             Link("down.asp?id=1") + Link("down.asp?id=2") + Link("down.asp?id=3") +
                 Link("search.asp?key=blues&p=2") + Link(site_.Url("/f/direct.mp3")));
  site_.Page("/search/down.asp?id=1",
             Link("cover.jpg") + Link(site_.Url("/f/d1.mp3")) + Link(site_.Url("/f/second.mp3")));
  site_.Page("/search/down.asp?id=2", Link(site_.Url("/f/unsized.zip")));  // size unknown
  // id=3 is missing: an ordinary link then (it names no keyword, so nothing follows).
  site_.File("/f/d1.mp3", 3 * 1024 * 1024);
  site_.File("/f/direct.mp3", 20480);
  auto engine = Make("blues", {{site_.Host(), "/search/search.asp?key=%s&fmp3=1", 1}});
  RunToEnd(*engine);

  ASSERT_EQ(Names(), (std::vector<std::string>{"d1.mp3", "unsized.zip", "direct.mp3"}));
  EXPECT_EQ(list_.Hits()[0].sizeKb, 3072u);
  EXPECT_EQ(list_.Hits()[1].sizeKb, 0u);
  EXPECT_EQ(list_.Hits()[2].sizeKb, 20u);
  EXPECT_EQ(site_.Paths(),
            (std::vector<std::string>{"/search/search.asp?key=blues&fmp3=1",
                                      "/search/down.asp?id=1", "/f/d1.mp3", "/search/down.asp?id=2",
                                      "/f/unsized.zip", "/search/down.asp?id=3", "/f/direct.mp3"}));
  EXPECT_EQ(site_.Requests()[1].agent, kProductToken);
}

TEST_F(EngineRunTest, PauseResumeAndStop) {
  site_.Page("/s?q=k", Link(site_.Url("/f/a.mp3")));
  site_.File("/f/a.mp3", 4096);
  const std::vector<EngineSite> sites{{site_.Host(), "/s?q=%s", 0}};

  // Paused while its first page is on the way: nothing more is asked until it is resumed.
  site_.Hold("/s?q=k");
  auto paused = Make("k", sites);
  paused->Thread().Start();
  // Waits until the request has reached the site, so that the pause falls while the answer is
  // still held back.
  ASSERT_TRUE(RunUntil(loop_, [&] { return site_.Paths().size() == 1; }));
  // Has to come before Release, or the engine could already have gone on to the file.
  paused->Thread().Pause();
  site_.Release();
  // Forty rounds of up to 5 ms give a wrongly running engine time to show itself.
  test::Spin(loop_, 40);
  EXPECT_EQ(site_.Paths().size(), 1u);
  EXPECT_TRUE(list_.Hits().empty());
  EXPECT_EQ(DoneCount(), 0u);
  paused->Thread().Resume();
  ASSERT_TRUE(RunUntil(loop_, [&] { return DoneCount() == 1; }));
  paused->Thread().Join();
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});

  // Stopped while a page is on the way: it ends without asking more and without "done".
  site_.Hold("/s?q=k");
  auto stopped = Make("k", sites);
  stopped->Thread().Start();
  // Two requests were made by the first run, the page and its file, so the third is the page now
  // held.
  ASSERT_TRUE(RunUntil(loop_, [&] { return site_.Paths().size() == 3; }));
  stopped->Thread().RequestStop();
  // The page is still held here, so the join can return promptly only if the stop request breaks
  // off the wait for the answer. Releasing it first would hide that.
  stopped->Thread().Join();
  site_.Release();
  test::Spin(loop_, 10);
  EXPECT_EQ(site_.Paths().size(), 3u);
  // The hit and the "done" counted here are those of the first run; the stopped one added neither.
  EXPECT_EQ(list_.Hits().size(), 1u);
  EXPECT_EQ(DoneCount(), 1u);
}

TEST_F(EngineRunTest, SourceWorkerOwnsItsScraper) {
  site_.Page("/s?q=k", Link(site_.Url("/f/a.mp3")));
  site_.File("/f/a.mp3", 4096);
  // Starts at -1 so that any reported value of 0 or more ends the wait. It is atomic because the
  // callback may run on another thread.
  std::atomic<int64_t> first{-1};
  std::unique_ptr<Worker> source = CEngine::MakeSource(
      &list_, [&first](Message m) { first = m.first; }, "k", {{site_.Host(), "/s?q=%s", 0}},
      Options());
  source->Start();
  ASSERT_TRUE(RunUntil(loop_, [&] { return first.load() >= 0; }));
  // Destroying the worker must also end the scraper inside it. The hits remain, as they belong to
  // list_.
  source.reset();
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
}

// The panel's side of a search: the status texts it is sent.
TEST_F(EngineRunTest, CoordinatorRunsTheSitesOfItsSettings) {
  site_.Page("/s?q=blue%20moon", Link(site_.Url("/f/a.mp3")));
  site_.File("/f/a.mp3", 4096);
  auto snapshot = std::make_unique<SearchSnapshot>();
  snapshot->settings.search_site3 = site_.Host() + ":/s?q=%s:0";
  snapshot->criteria.Set(5, "blue moon");
  SearchRequest request;
  request.keyword = "blue moon";
  request.flags[SearchRequest::kWebFlag] = true;
  std::vector<std::string> texts;
  SearchEvents events;
  events.hit = [this](const SearchHit& hit) { list_.Send(MakeSearchHit(&hit)); };
  events.status = [&texts](const std::string& text) { texts.push_back(text); };
  CSearchspy coordinator(request, std::move(events), std::move(snapshot), nullptr, loop_,
                         EngineSourceFactory(Options()));
  coordinator.Start();
  ASSERT_TRUE(RunUntil(loop_, [&] { return !texts.empty(); }));
  EXPECT_EQ(texts, std::vector<std::string>{"Done."});
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
  EXPECT_FALSE(coordinator.HasWebSource());
}

}  // namespace
}  // namespace mirelune
