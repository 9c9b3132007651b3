/*
 * Checks the command table from parsing a typed line to the text printed for its reply. The first
 * tests use the table, Args and Reply alone; the fixture's tests run whole lines against a started
 * AppCore with a transfer list, and the last test uses a core that was never started. Lines go
 * through CommandTable::Run, and CommandTable::Lines turns the Reply into tab-separated text, so
 * the expectations are exact output. The fixture's Context refers to the loop, core, list and
 * table, which therefore have to outlive it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "core/app/AppCore.h"
#include "core/net/EventLoop.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "node/commands/CommandTable.h"
#include "node/commands/Context.h"
#include "support/TempDir.h"

namespace mirelune::node {
namespace {

using Lines = std::vector<std::string>;

TEST(CommandTableTest, EveryCommandHasAUniqueNameAHelpLineAndAHandler) {
  CommandTable table;
  std::set<std::string> names;
  for (const Command& c : table.Commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.name.empty());
    // A line's first word is taken as the command name, so a name containing a blank could never
    // be matched.
    EXPECT_EQ(c.name.find_first_of(" \t"), std::string::npos);
    EXPECT_FALSE(c.help.empty());
    EXPECT_TRUE(c.handler);
    // insert reports false when the name is already in the set.
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
  }
  // The commands every subsystem brings, the engine's own command modules among them.
  for (const char* name : {"status", "search", "jobs", "torrent", "dht", "hosts", "bootstrap",
                           "webserver", "mailserver", "tellfriend", "help", "quit"})
    EXPECT_NE(table.Find(name), nullptr) << name;
}

// The line is kept in two forms: words splits at every run of blanks, while rest starts at the
// first argument and keeps inner and trailing blanks. Here rest still has the double space before
// "recursive", and Trimmed drops only the blank at the end.
TEST(CommandTableTest, ArgsKeepTheRestOfTheLineForNamesWithSpaces) {
  const Args a = Args::Parse("  share \t My Music  recursive ");
  EXPECT_EQ(a.name, "share");
  EXPECT_EQ(a.words, (Lines{"My", "Music", "recursive"}));
  EXPECT_EQ(a.rest, "My Music  recursive ");
  EXPECT_EQ(a.Trimmed(), "My Music  recursive");
  EXPECT_EQ(a.All(), (Lines{"share", "My", "Music", "recursive"}));
  EXPECT_TRUE(Args::Parse(" \t ").name.empty());
  EXPECT_EQ(Args::Parse("jobs").rest, "");
}

// An empty last field still gets its tab, so a reader can count on the number of fields, and lines
// given to AddLines pass through unchanged. A reply with neither records nor an error prints
// nothing.
TEST(CommandTableTest, RecordsPrintAsTabSeparatedLinesWithTheErrorLast) {
  Reply r;
  r.Add({"job", "3", ""}).AddLines({"a\t\tb", "c"});
  r.error = "late";
  EXPECT_EQ(CommandTable::Lines(r), (Lines{"job\t3\t", "a\t\tb", "c", "error\tlate"}));
  EXPECT_TRUE(CommandTable::Lines(Reply()).empty());
}

// A started engine with a Transfers list, in a home and working directory of its own.
class CommandRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("MIRELUNE_HOME")) saved_ = home;
    // Set before the engine starts, so that it works in the temporary home and not in the user's.
    setenv("MIRELUNE_HOME", home_.path().c_str(), 1);
    ASSERT_EQ(core_.Start(work_.path().string()), AppCore::StartResult::Started);
    // Its controller is not on the loop: no torrents run.
    controller_ = std::make_unique<GnuDocTransfers>(*core_.GnuDoc(), nullptr);
    // The two folders are read from the core, so the list can only be built after Start.
    transfers_ = std::make_unique<TransferJobList>(
        loop_, controller_.get(), TransferPaths{core_.temporaryDirectory, core_.libraryDirectory},
        5);
    context_ = std::make_unique<Context>(loop_, core_, transfers_.get(), nullptr, table_);
  }
  // Takes things down in the reverse order of SetUp: the context points to the list, the list to
  // the controller, and the controller uses the core's GnuDoc, so the core stops last.
  void TearDown() override {
    context_.reset();
    transfers_.reset();
    controller_.reset();
    core_.Stop();
    setenv("MIRELUNE_HOME", saved_.c_str(), 1);
  }

  // Gives the printed form of a reply; flags such as quit do not show in it, so a test of those
  // calls the table directly.
  Lines Run(const std::string& line) { return CommandTable::Lines(table_.Run(*context_, line)); }

  test::TempDir home_{"home"};
  test::TempDir work_{"work"};
  std::string saved_;
  EventLoop loop_;
  AppCore core_;
  std::unique_ptr<GnuDocTransfers> controller_;
  std::unique_ptr<TransferJobList> transfers_;
  CommandTable table_;
  std::unique_ptr<Context> context_;
};

// A valid word followed by another is refused as well, and a refused line changes nothing: the
// last query still answers "require".
TEST_F(CommandRunTest, EncryptionIsToldAndSet) {
  EXPECT_EQ(Run("encryption"), Lines{"encryption\tprefer"});
  EXPECT_EQ(Run("encryption require"), Lines{"encryption\trequire"});
  EXPECT_EQ(core_.settings.bt_encryption, "require");
  for (const char* bad : {"encryption sometimes", "encryption off now"})
    EXPECT_EQ(Run(bad), Lines{"error\tencryption takes prefer, require or off"}) << bad;
  EXPECT_EQ(Run("encryption"), Lines{"encryption\trequire"});
}

// The expected lines are built from the table itself, so help must list its commands in table
// order, and a new command needs no change here.
TEST_F(CommandRunTest, HelpListsEveryCommandWithItsArgumentsAndHelpLine) {
  Lines expected;
  for (const Command& c : table_.Commands())
    expected.push_back(c.name + "\t" + c.args + "\t" + c.help);
  EXPECT_EQ(Run("help"), expected);
}

// Some lines are malformed, such as a host without a port or a job count of 0 where 1 to 1000 is
// allowed. Others are well formed but name something a fresh engine does not have, such as search
// result 7 or job 3; both kinds get the usage line.
TEST_F(CommandRunTest, BadArgumentsAnswerWithTheCommandsUsage) {
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {"connect nohost", "usage: connect HOST:PORT"},
      {"connect :6346", "usage: connect HOST:PORT"},
      {"proxy socks5 127.0.0.1", "usage: proxy none|socks5|http [HOST PORT [USER PASSWORD]]"},
      {"maxuploads -1", "usage: maxuploads N (0: no limit)"},
      {"downloadhosts 99", "usage: downloadhosts JOB (a job that downloads lists)"},
      {"share a,b", "usage: share DIR [recursive] (DIR without commas)"},
      {"unshare", "usage: unshare DIR (a directory that share added)"},
      {"query", "usage: query WORDS"},
      {"search", "usage: search WORDS [TYPE]"},
      {"results 7", "usage: results ID (an id that search printed)"},
      {"download 1 1", "usage: download SEARCHID N (a result that results SEARCHID lists)"},
      {"get ftp://127.0.0.1/a.txt", "usage: get URL (http:// or https:// ending in a file name)"},
      {"pausejob x", "usage: pausejob JOB (a job that jobs lists)"},
      {"canceldownload 3", "usage: canceldownload JOB (a job that jobs lists)"},
      {"maxjobs 0", "usage: maxjobs N (1 to 1000 jobs at once)"},
      {"opentorrent", "usage: opentorrent PATH (a torrent file the list does not hold yet)"},
      {"resumedownload", "usage: resumedownload NAME"},
      {"webserver /no/such/folder", "usage: webserver [off | DIR [PORT]] (DIR an existing folder)"},
      {"tellfriend me you", "usage: tellfriend FROM TO (two mail addresses)"},
      {"hosts drop", "usage: hosts [add HOST:PORT | remove HOST[:PORT] | connect [HOST:PORT]]"},
      {"mailserver 127.0.0.1", "usage: mailserver [HOST PORT [USER [PASSWORD]]]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), Lines{std::string("error\t") + c.error});
  }
}

TEST_F(CommandRunTest, UnknownNamesAndEmptyLines) {
  EXPECT_EQ(Run("frobnicate now"), Lines{"error\tunknown command frobnicate"});
  EXPECT_TRUE(Run("   ").empty());
  EXPECT_TRUE(table_.Run(*context_, "quit").quit);
}

// The context has no list and its core was not started. Even help is refused then, while quit
// still works, so a user can leave.
TEST(CommandTableNoControllerTest, OnlyQuitRunsWithoutTheController) {
  EventLoop loop;
  AppCore core;  // never started
  CommandTable table;
  Context context(loop, core, nullptr, nullptr, table);
  EXPECT_EQ(CommandTable::Lines(table.Run(context, "help")), Lines{"error\tno controller"});
  EXPECT_TRUE(table.Run(context, "quit").quit);
}

}  // namespace
}  // namespace mirelune::node
