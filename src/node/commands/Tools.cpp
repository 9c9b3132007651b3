// The upgrade check, the recommendation mail and the mail and home server settings.
#include "core/app/AppCore.h"
#include "core/app/MailCommands.h"
#include "core/settings/Settings.h"
#include "core/tools/MailSender.h"
#include "core/tools/UpgradeCheck.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// checkupgrade: the upgrade check against the home server of the settings.
Reply CheckUpgradeCommand(Context& c, const Args&) {
  Settings settings;
  // The settings are loaded from the store for this command, not taken from c.core.settings, so a
  // value changed only there is not used.
  settings.Load(c.core.Store(), c.core.Secrets());
  const UpgradeCheckInput input = UpgradeCheckInput::FromSettings(settings);
  Reply r;
  // The handler returns without running the check; the work waits in `later`. The input is
  // captured by value because the locals here are gone by the time it is called.
  r.later = [input] {
    const UpgradeResult u = CheckUpgrade(input, true);
    return Reply()
        .Add({"reachable", u.homeServerReachable ? "1" : "0"})
        .Add({"version", Printable(u.announced.version)})
        .Add({"features", Printable(u.announced.features)})
        .Add({"newer", u.newerVersion ? "1" : "0"});
  };
  return r;
}

// tellfriend FROM TO: the recommendation mail through the mail server of the settings.
Reply TellFriend(Context& c, const Args& a) {
  if (a.words.size() != 2 || !IsMailAddress(a.words[0]) || !IsMailAddress(a.words[1]))
    return Reply::Usage("(two mail addresses)");
  Settings settings;
  settings.Load(c.core.Store(), c.core.Secrets());
  MailRequest mail;
  mail.server = settings.mail_server;
  mail.port = settings.mail_port;
  mail.user = settings.mail_username;
  mail.password = settings.mail_password;
  mail.from = a.words[0];
  mail.to = a.words[1];
  mail.subject = kRecommendationSubject;
  mail.body = RecommendationBody(settings.home_server);
  Reply r;
  // The whole request, login included, is copied into the closure, so sending needs neither the
  // context nor the settings loaded above.
  r.later = [mail] {
    const MailResult m = SendMail(mail);
    if (m.ok) return Reply().Add({"sent"});
    // A failure comes back as a record named "error" and not in the reply's error field; printed,
    // both read "error", a tab and the text.
    return Reply().Add({"error", Printable(m.error)});
  };
  return r;
}

Reply Mail(Context& c, const Args& a) {
  // One handler serves mailserver and homeserver: the line from a.All() is what tells Run which is
  // meant. An empty result means that Run did not know the command.
  auto lines = MailCommands::Run(c.core, a.All());
  if (!lines) return Reply::Error("unknown command " + a.name);
  return Reply().AddLines(*lines);
}

}  // namespace

std::vector<Command> ToolsEntries() {
  return {
      {"checkupgrade", "", "reachable, version, features, newer: the upgrade check",
       CheckUpgradeCommand},
      {"tellfriend", "FROM TO", "the recommendation mail through the settings' mail server",
       TellFriend},
      {"mailserver", "[HOST PORT [USER [PASSWORD]]]",
       "the mail server (the password is never shown), set and kept with arguments", Mail},
      {"homeserver", "[URL | none]", "the home server, set and kept with an argument", Mail},
  };
}

}  // namespace mirelune::node
