// The console: command lines on standard input, each answered with zero or more lines of
// tab-separated fields and a line "." (the commands themselves are in commands/).
#pragma once

#include <string>
#include <thread>

#include "node/commands/CommandTable.h"
#include "node/commands/Context.h"

namespace mirelune::node {

class Console {
 public:
  // `transfers` and `torrents` (the session's) may be null (no controller); so may `session`.
  Console(EventLoop& loop, AppCore& core, TransferJobList* transfers, TorrentList* torrents,
          EngineSession* session = nullptr);
  ~Console();

  // quit was typed (its "." follows the shutdown).
  bool QuitCommanded() const { return quitCommanded_; }

 private:
  void ReadAll();
  void OnInput();
  void RunPending();
  void Run(const std::string& line);
  // Runs blocking work on a thread of its own (the loop goes on meanwhile); its reply and the
  // closing "." are printed on the loop when it is done.
  void RunLater(std::function<Reply()> work);
  // A reply that came later: printed with its ".", and the lines held back go on.
  void Finish(const Reply& reply);
  static void Print(const Reply& reply);
  static void End();

  EventLoop& loop_;
  CommandTable table_;
  Context context_;
  int watch_ = -1;
  bool ended_ = false;
  bool quitCommanded_ = false;
  bool busy_ = false;  // a slow command's reply is not out yet
  std::thread slow_;
  std::string pending_;
};

}  // namespace mirelune::node
