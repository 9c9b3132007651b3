// The node's console commands as a table: each entry has a name, its arguments, a help line and a
// handler. Handlers take parsed arguments and return records, so that any front end (the console
// today) can print or send them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirelune::node {

struct Context;

// A command line split: the command's name, the words after it, and the text after it (for a
// command that takes a name with spaces).
struct Args {
  std::string name;
  std::vector<std::string> words;
  // The line after the name, its leading spaces and tabs removed (its end kept as typed).
  std::string rest;

  // Split on spaces and tabs; an empty name when the line has no word.
  static Args Parse(const std::string& line);
  // The name followed by the words (the form the engine's command modules take).
  std::vector<std::string> All() const;
  // `rest` without the spaces (and tabs, when asked) at either end.
  std::string Trimmed(bool tabs = false) const;
};

// What a command answers: lines of fields, then perhaps an error; or work that blocks, run away
// from the event loop, whose reply comes later.
struct Reply {
  std::vector<std::vector<std::string>> records;
  std::string error;  // empty: none
  // The error is the command's usage: "usage: NAME ARGS", then this text when there is one.
  bool usage = false;
  std::function<Reply()> later;
  // Or the reply comes on the loop when the engine is done: this gets what to hand it to.
  std::function<void(std::function<void(Reply)>)> awaited;
  bool quit = false;

  static Reply Error(std::string text);
  static Reply Usage(std::string detail = "");
  Reply& Add(std::vector<std::string> fields);
  // Lines already joined with tabs (from the engine's command modules).
  Reply& AddLines(const std::vector<std::string>& lines);
};

struct Command {
  std::string name;
  std::string args;  // "HOST:PORT", "[off | DIR [PORT]]"; empty for none
  std::string help;
  std::function<Reply(Context&, const Args&)> handler;
};

// "usage: NAME ARGS" of `command`.
std::string UsageText(const Command& command, const std::string& detail);

// Each subsystem's commands.
std::vector<Command> GnutellaEntries();
std::vector<Command> SearchEntries();
std::vector<Command> TransfersEntries();
std::vector<Command> TorrentEntries();
std::vector<Command> HostsEntries();
std::vector<Command> WebEntries();
std::vector<Command> RpcEntries();
std::vector<Command> ToolsEntries();

}  // namespace mirelune::node
