// Message boxes with the program's fixed texts. The text is also written to stderr; with
// MIRELUNE_NONINTERACTIVE=1 (tests, scripts) no box waits for a click.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace mirelune {

bool NonInteractive();
void ShowUserMessage(QWidget* parent, const QString& text);

// A question a user answers with Yes or No (No is the default); in tests a fake stands in.
using Asker = std::function<bool(QWidget* parent, const QString& text)>;
// Asks with a box; false at once when nobody can answer (nothing is then deleted or dropped).
bool AskYesNo(QWidget* parent, const QString& text);

}  // namespace mirelune
