// The file dialog of "add files" (Ctrl+O): several files at once (media, pictures, playlists),
// and folders too: "Add" on a selected folder takes the folder instead of opening it.
#pragma once

#include <QStringList>

class QWidget;

namespace mirelune {

// The chosen paths; empty when cancelled.
QStringList ChooseMediaFiles(QWidget* parent);

}  // namespace mirelune
