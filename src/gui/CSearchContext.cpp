/*
 * Hands a message to the inform callback if one is set, otherwise to ShowUserMessage.
 */
#include "gui/CSearchContext.h"

#include "gui/UserMessage.h"

namespace mirelune {

void SearchContext::Inform(QWidget* parent, const QString& text) const {
  if (inform) {
    inform(text);
  } else {
    ShowUserMessage(parent, text);
  }
}

}  // namespace mirelune
