// The video output follows what the display offers, unless the setting insists on one.
#include <gtest/gtest.h>

#include "core/media/VideoOutput.h"

namespace mirelune {
namespace {

TEST(VideoOutputTest, GpuOnlyWithARenderNodeOnALocalDisplay) {
  struct Case {
    const char* display;
    bool renderNode;
    const char* choice;
    const char* vo;
  };
  const Case cases[] = {
      {":0", true, "auto", "gpu,x11"},          // a desktop with a GPU
      {"unix:1", true, "", "gpu,x11"},          // the same, spelt out
      {":99", false, "auto", "x11"},            // a virtual X server: software OpenGL only
      {"host:0", true, "auto", "x11"},          // a display over the network
      {"localhost:10.0", true, "auto", "x11"},  // an ssh forward
      {":0", false, "gpu", "gpu,x11"},          // the setting insists
      {":0", true, "x11", "x11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display) + " " + c.choice);
    DisplayFacts facts{"xcb", c.display, c.renderNode, c.choice};
    const auto options = VideoOutputOptions(facts);
    EXPECT_EQ(options.at("vo"), c.vo);
    // Hardware decoding only goes with the GPU output.
    EXPECT_EQ(options.count("hwdec") == 1, std::string(c.vo) == "gpu,x11");
  }
}

}  // namespace
}  // namespace mirelune
