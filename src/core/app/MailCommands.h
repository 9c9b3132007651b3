// The headless node's commands for what the options' "Mail" page sets: "mailserver [HOST PORT
// [USER [PASSWORD]]]" and "homeserver [URL | none]". Each shows the value afterwards (never the
// password: only whether one is set) and keeps a change in the store, the password protected.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelune {

class AppCore;

class MailCommands {
 public:
  // nullopt when words[0] is not one of them; a refused value gives "error<TAB>reason".
  static std::optional<std::vector<std::string>> Run(AppCore& app,
                                                     const std::vector<std::string>& words);
};

}  // namespace mirelune
