// Message boxes with the program's fixed texts. The text is also written to stderr; with
// MIRELUNE_NONINTERACTIVE=1 (tests, scripts) no box waits for a click.
#pragma once

#include <QString>

class QWidget;

namespace mirelune {

bool NonInteractive();
void ShowUserMessage(QWidget* parent, const QString& text);

}  // namespace mirelune
