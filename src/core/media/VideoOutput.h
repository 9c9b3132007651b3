// Which libmpv video output suits the display the program runs on. The GPU output pays only with
// hardware OpenGL: on a software renderer (a virtual X server, a VM, a remote display) it costs
// several times the CPU of plain X11 output, which scales in software anyway.
#pragma once

#include <map>
#include <string>

namespace mirelune {

struct DisplayFacts {
  std::string platform;     // the GUI's windowing platform: "xcb", "wayland", "offscreen", ...
  std::string display;      // $DISPLAY
  bool renderNode = false;  // a GPU render node (/dev/dri/renderD*) that this user can open
  std::string choice;       // the `video_output` setting: "auto" (or empty), "gpu" or "x11"
};

// What this machine offers, read from the environment and /dev/dri.
DisplayFacts ReadDisplayFacts(std::string platform, std::string choice);

// libmpv options for the video player on such a display: {"vo", ...} and, with a GPU, hardware
// decoding where it is safe.
std::map<std::string, std::string> VideoOutputOptions(const DisplayFacts& facts);

}  // namespace mirelune
