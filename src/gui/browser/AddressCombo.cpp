#include "gui/browser/AddressCombo.h"

#include <QCompleter>
#include <QLineEdit>
#include <QTimer>

namespace mirelune {

AddressCombo::AddressCombo(QWidget* parent) : QComboBox(parent), suggestions_(nullptr) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // Suggestions in a list under the box, never written into it while typing; matched with case
  // (paths differ by case), which also keeps the box from swapping the typed text for an entry
  // that differs only in case.
  suggestions_ = new QCompleter(model(), this);
  suggestions_->setCompletionMode(QCompleter::PopupCompletion);
  suggestions_->setCaseSensitivity(Qt::CaseSensitive);
  suggestions_->setFilterMode(Qt::MatchContains);
  setCompleter(suggestions_);
  // The box's own handling of Enter and of leaving the line would look the text up among the
  // entries and choose one: the typed text is what counts here.
  QObject::disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
  QObject::disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
  connect(lineEdit(), &QLineEdit::returnPressed, this, [this] { Request(lineEdit()->text()); });
  connect(this, &QComboBox::activated, this, [this](int index) { Request(itemText(index)); });
}

void AddressCombo::Request(const QString& address) {
  // A picked suggestion arrives both as the box's choice and as the Enter that picked it.
  if (!lastRequest_.isNull() && address == lastRequest_) return;
  lastRequest_ = address;
  QTimer::singleShot(0, this, [this] { lastRequest_ = QString(); });
  setEditText(address);
  Q_EMIT Go(address);
}

}  // namespace mirelune
