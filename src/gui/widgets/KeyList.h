// The keyboard shortcuts, as the About box lists them.
#pragma once

#include <array>

namespace mirelune {

// Fixed pairs of key text and description for display only: both pointers refer to string
// literals, so they stay valid for the whole run, and nothing here binds a key to an action.
struct KeyHelp {
  const char* keys;
  const char* action;
};

// The count 12 is part of the type, so a row beyond it does not compile.
inline constexpr std::array<KeyHelp, 12> kKeyList{{
    {"Space", "Play / pause (Cinema tab)"},
    {"Left / Right", "Seek 5 s back / forward (Shift: 60 s)"},
    {"Up / Down", "Volume up / down (player area)"},
    {"M", "Mute"},
    {"F, double click on the video", "Full screen"},
    {"Esc", "Leave full screen"},
    {"Enter, double click", "Play the selected playlist row"},
    {"Delete", "Remove the selected playlist row"},
    {"Ctrl+O", "Add files to the playlist"},
    {"Ctrl+F", "Search"},
    {"Enter (search box)", "Start the search"},
    {"Ctrl+F4", "Close the tab in front"},
}};

}  // namespace mirelune
