/*
 * Answers one command with a single reply line, whether it shows or changes a value. A page is
 * filled from the stored settings, overlaid with the words given and checked as a whole. It is
 * then applied to the running settings and copied back into the stored record, which is saved.
 */
#include "core/app/MailCommands.h"

#include "core/app/AppCore.h"
#include "core/app/OptionsApply.h"

namespace mirelune {

std::optional<std::vector<std::string>> MailCommands::Run(AppCore& app,
                                                          const std::vector<std::string>& words) {
  if (words.empty() || (words[0] != "mailserver" && words[0] != "homeserver")) return std::nullopt;
  const bool mail = words[0] == "mailserver";
  // What the store holds now, as the Tell-a-Friend mail reads it; the settings of this run (its
  // command-line choices) are left as they are.
  Settings stored;
  stored.Load(app.Store(), app.Secrets());
  MailPageValues page{stored.home_server, stored.mail_server, std::to_string(stored.mail_port),
                      stored.mail_username, stored.mail_password};
  // Only the mail half is overwritten, so the stored home server survives. Leaving out USER or
  // PASSWORD clears it: "mailserver HOST 25" empties both.
  if (mail && words.size() >= 3 && words.size() <= 5) {
    page.server = words[1];
    page.port = words[2];
    page.username = words.size() >= 4 ? words[3] : std::string();
    page.password = words.size() == 5 ? words[4] : std::string();
  } else if (!mail && words.size() == 2) {
    page.homeServer = words[1] == "none" ? std::string() : words[1];
  } else if (words.size() != 1) {
    return std::vector<std::string>{mail ? "error\tusage: mailserver [HOST PORT [USER [PASSWORD]]]"
                                         : "error\tusage: homeserver [URL | none]"};
  }
  if (words.size() > 1) {
    // The check covers the whole page, so a stored mail port that is out of range also refuses a
    // homeserver change. Nothing has been altered at this point.
    if (std::string error = CheckMailPage(page); !error.empty())
      return std::vector<std::string>{"error\t" + error};
    ApplyMailPage(app, page);
    const Settings& s = app.settings;
    // Just these five fields enter the record being saved, so other choices of this run do not
    // reach the store.
    stored.home_server = s.home_server;
    stored.mail_server = s.mail_server;
    stored.mail_port = s.mail_port;
    stored.mail_username = s.mail_username;
    stored.mail_password = s.mail_password;
    stored.Save(app.Store(), app.Secrets());
  }
  if (!mail) return std::vector<std::string>{"homeserver\t" + stored.home_server};
  return std::vector<std::string>{"mailserver\t" + stored.mail_server + "\t" +
                                  std::to_string(stored.mail_port) + "\t" + stored.mail_username +
                                  "\t" + (stored.mail_password.empty() ? "nopassword" : "password")};
}

}  // namespace mirelune
