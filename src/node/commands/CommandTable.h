// Every console command of the node in one table; `help` lists it.
#pragma once

#include <string>
#include <vector>

#include "node/commands/Command.h"

namespace mirelune::node {

class CommandTable {
 public:
  // The commands of every subsystem, then help and quit.
  CommandTable();

  const std::vector<Command>& Commands() const { return commands_; }
  const Command* Find(const std::string& name) const;

  // Runs one command line. Its reply's usage error is spelled out; an empty line answers nothing,
  // a name the table lacks "unknown command NAME", and every command but quit needs the
  // controller.
  Reply Run(Context& context, const std::string& line) const;

  // The reply as the console prints it: one line per record, its fields joined with tabs, then
  // "error<TAB>TEXT" when there is an error.
  static std::vector<std::string> Lines(const Reply& reply);

 private:
  std::vector<Command> commands_;
};

}  // namespace mirelune::node
