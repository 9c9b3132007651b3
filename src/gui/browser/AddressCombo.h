// The Web tab's address box: an editable drop-down of visited addresses. Enter goes to exactly
// what was typed; the history only suggests (a list under the box) and is taken when the user
// picks a suggestion or an entry of the drop-down.
#pragma once

#include <QComboBox>
#include <QString>

class QCompleter;

namespace mirelune {

class AddressCombo : public QComboBox {
  Q_OBJECT

 public:
  explicit AddressCombo(QWidget* parent = nullptr);

  QCompleter* Suggestions() const { return suggestions_; }

 Q_SIGNALS:
  // The user asked to go to `address` (Enter, a picked suggestion or a drop-down entry).
  void Go(const QString& address);

 private:
  void Request(const QString& address);

  QCompleter* suggestions_;
  QString lastRequest_;  // what this turn of the event loop already asked for
};

}  // namespace mirelune
