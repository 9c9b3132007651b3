/*
 * Turns a typed line into a reply, and a reply into lines of text. Run splits the line, finds the
 * command by its first word and calls its handler; Lines later joins each record's fields with
 * tabs and puts the error last. The table is filled once, at construction, from the subsystems'
 * lists and this file's own help and quit. Handlers get their surroundings through the Context,
 * which also leads help back to the table.
 */
#include "node/commands/CommandTable.h"

#include <cstdlib>

#include "core/app/AppCore.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/transfers/TransferJobList.h"
#include "node/commands/Context.h"

namespace mirelune::node {

// The first word becomes the name, and the remaining text is kept twice: split into words and
// whole in rest. For example, "get  a  b " gives name "get", words "a" and "b", and rest "a  b ".
// Quotes have no special meaning.
Args Args::Parse(const std::string& line) {
  Args args;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    if (i == line.size()) break;
    size_t end = i;
    while (end < line.size() && !space(line[end])) ++end;
    std::string word = line.substr(i, end - i);
    if (args.name.empty()) {
      args.name = std::move(word);
      size_t from = end;
      while (from < line.size() && space(line[from])) ++from;
      args.rest = line.substr(from);
    } else {
      args.words.push_back(std::move(word));
    }
    i = end;
  }
  return args;
}

std::vector<std::string> Args::All() const {
  std::vector<std::string> all{name};
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

std::string Args::Trimmed(bool tabs) const {
  auto blank = [tabs](char c) { return c == ' ' || (tabs && c == '\t'); };
  size_t begin = 0;
  size_t end = rest.size();
  while (begin < end && blank(rest[begin])) ++begin;
  while (end > begin && blank(rest[end - 1])) --end;
  return rest.substr(begin, end - begin);
}

Reply Reply::Error(std::string text) {
  Reply r;
  r.error = std::move(text);
  return r;
}

// The detail waits in the error field until CommandTable::Run, which knows the command, puts the
// usage text in front of it.
Reply Reply::Usage(std::string detail) {
  Reply r;
  r.usage = true;
  r.error = std::move(detail);
  return r;
}

Reply& Reply::Add(std::vector<std::string> fields) {
  records.push_back(std::move(fields));
  return *this;
}

// Splits at every tab and keeps empty fields, so a line with two tabs in a row gives an empty
// field between them, and an empty line gives a record of one empty field.
Reply& Reply::AddLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    records.push_back(std::move(fields));
  }
  return *this;
}

std::string UsageText(const Command& command, const std::string& detail) {
  std::string text = "usage: " + command.name;
  if (!command.args.empty()) text += " " + command.args;
  if (!detail.empty()) text += " " + detail;
  return text;
}

namespace {

std::vector<Command> OwnEntries() {
  return {
      {"help", "", "these lines: each command's name, arguments and what it does",
       [](Context& context, const Args&) {
         Reply reply;
         for (const Command& c : context.table.Commands()) reply.Add({c.name, c.args, c.help});
         return reply;
       }},
      {"quit", "", "the orderly shutdown; its \".\" comes once it is done",
       [](Context&, const Args&) {
         Reply reply;
         reply.quit = true;
         return reply;
       }},
  };
}

}  // namespace

// The order here is the order help lists, and Find returns the first match, so an earlier entry
// wins over a later one of the same name.
CommandTable::CommandTable() {
  for (auto part : {GnutellaEntries, SearchEntries, TransfersEntries, TorrentEntries, HostsEntries,
                    WebEntries, RpcEntries, ToolsEntries, OwnEntries}) {
    for (Command& c : part()) commands_.push_back(std::move(c));
  }
}

// The pointer leads into commands_, so it holds only while the table exists and its vector is
// unchanged.
const Command* CommandTable::Find(const std::string& name) const {
  for (const Command& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Reply CommandTable::Run(Context& context, const std::string& line) const {
  const Args args = Args::Parse(line);
  // A blank line is no error: it gives a reply without records.
  if (args.name.empty()) return {};
  const Command* command = Find(args.name);
  // Handled ahead of the controller check, so that quit works without a controller. Everything
  // else, help and unknown names included, answers "no controller" then.
  if (command != nullptr && command->name == "quit") return command->handler(context, args);
  if (context.Doc() == nullptr) return Reply::Error("no controller");
  if (command == nullptr) return Reply::Error("unknown command " + args.name);
  Reply reply = command->handler(context, args);
  if (reply.usage) {
    reply.error = UsageText(*command, reply.error);
    // The error now holds the full usage text; clearing the flag marks it as an ordinary error.
    reply.usage = false;
  }
  return reply;
}

std::vector<std::string> CommandTable::Lines(const Reply& reply) {
  std::vector<std::string> lines;
  for (const std::vector<std::string>& fields : reply.records) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += '\t';
      out += fields[i];
    }
    lines.push_back(std::move(out));
  }
  if (!reply.error.empty()) lines.push_back("error\t" + reply.error);
  return lines;
}

Context::Context(EventLoop& l, AppCore& c, TransferJobList* t, TorrentList* torrentList,
                 const CommandTable& tab)
    : loop(l), core(c), transfers(t), torrents(torrentList), table(tab) {
  // Here opening a file only records its name in lastOpened. The callback holds this object's
  // address, so the Context must stay in place for as long as the list may call it.
  if (transfers != nullptr)
    transfers->SetOpener([this](const std::string& name) { lastOpened = name; });
}

CGnuDoc* Context::Doc() { return core.GnuDoc(); }

// Accepts plain decimal digits only and returns -1 for anything else or out of range, so min
// should not be negative. Nine digits at most (999999999) fit even a 32-bit long, so strtol cannot
// overflow; leading zeros count towards the nine. With a range of 1 to 65535, "080" gives 80 and
// "70000" gives -1.
long ParseNumber(const std::string& text, long min, long max) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v < min || v > max ? -1 : v;
}

std::string Printable(const std::string& text) { return SafeFileName::Readable(text); }

}  // namespace mirelune::node
