// The icons of the Transfers tab: the kinds' images, the jobs' state images and the host states
// of the details window. The state glyphs are drawn here so they read the same on every desktop.
#pragma once

#include <QIcon>
#include <QSize>

namespace mirelune {

// The size of one row's combined icon: the state image, a gap, the kind's image.
QSize TransferRowIconSize();
// The combined icon of kind image `kindImage` (0..8) and state image `stateImage` (0..5; 1
// waiting, 2 running, 4 completed, 5 failed, others none).
QIcon TransferRowIcon(int kindImage, int stateImage);
// A host of a download: 1 downloading, 2 trying, anything else idle.
QIcon HostStatusIcon(int status);

}  // namespace mirelune
