/*
 * Passes a message to the supplied callback, or shows it to the user when there is none.
 */
#include "gui/search/CSearchContext.h"

#include "gui/dialogs/UserMessage.h"

namespace mirelune {

void SearchContext::Inform(QWidget* parent, const QString& text) const {
  if (inform) {
    inform(text);
  } else {
    ShowUserMessage(parent, text);
  }
}

}  // namespace mirelune
