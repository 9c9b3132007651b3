// The program's icons. The application icon and the glyphs the standard styles lack are drawn
// here, so they look the same on every desktop; the others come from the icon theme, else the
// style.
#pragma once

#include <QIcon>
#include <QStyle>

namespace mirelune {

enum class ZoomGlyph { In, Out, ActualSize, FitWindow };
enum class TabGlyph { Cinema, Web, Option, TellFriend };

QIcon AppIcon();
QIcon ZoomIcon(ZoomGlyph glyph);
QIcon TabIcon(TabGlyph glyph);
// The theme's icon `themeName`, or the style's standard icon when the theme has none.
QIcon ThemedIcon(const char* themeName, QStyle::StandardPixmap fallback);

}  // namespace mirelune
