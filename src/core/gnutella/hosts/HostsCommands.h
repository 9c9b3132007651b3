// The headless node's host commands, the same as the options' Hosts page: "hosts" (the known
// hosts), "hosts add HOST:PORT", "hosts remove HOST[:PORT]", "hosts connect [HOST:PORT]",
// "servers" and "bootstrap [default | none | ENTRY...]"; each returns the lines to print.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelune {

class CGnuDoc;

class HostsCommands {
 public:
  // nullopt when words[0] is not a host command. A refused one gives "error<TAB>reason".
  static std::optional<std::vector<std::string>> Run(CGnuDoc& doc,
                                                     const std::vector<std::string>& words);
};

}  // namespace mirelune
