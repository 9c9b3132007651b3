/*
 * Shows messages and questions in modal boxes that return once answered. A message reaches stderr
 * before its box opens, so it can be read there while the box waits.
 */
#include "gui/dialogs/UserMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QMessageBox>

namespace mirelune {

bool NonInteractive() {
  const char* v = std::getenv("MIRELUNE_NONINTERACTIVE");
  // Only the exact value "1" counts; "true" or "01" still shows boxes.
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void ShowUserMessage(QWidget* parent, const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  if (NonInteractive()) return;
  QMessageBox::information(parent, QStringLiteral("Mirelune"), text);
}

bool AskYesNo(QWidget* parent, const QString& text) {
  if (NonInteractive()) return false;
  return QMessageBox::question(parent, QStringLiteral("Mirelune"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace mirelune
