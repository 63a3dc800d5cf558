#include "widgets/frame_placement.h"

#include <gtest/gtest.h>

namespace vantisol {
namespace {

// The free area of a 1366x768 screen with a panel 26 px high at its foot, off the origin as a
// second screen's is.
const QRect kArea(100, 50, 1366, 742);

TEST(FramePlacementTest, MovesAFrameJustEnoughToLieWithinTheArea) {
  const struct {
    const char* what;
    QPoint corner;
    QSize size;
    QPoint expected;
  } cases[] = {
      {"inside", {300, 100}, {920, 619}, {300, 100}},
      {"on every edge", {100, 50}, {1366, 742}, {100, 50}},
      {"past the left edge", {-120, 100}, {920, 619}, {100, 100}},
      {"past the right edge", {700, 100}, {920, 619}, {546, 100}},
      {"above the top", {300, 20}, {920, 619}, {300, 50}},
      {"below the foot", {300, 300}, {920, 619}, {300, 173}},
      {"past the lower left corner", {-5, 400}, {920, 619}, {100, 173}},
      // Larger than the area: its top-left corner stays in view.
      {"wider than the area", {400, 200}, {1500, 619}, {100, 173}},
      {"taller than the area", {300, 0}, {920, 800}, {300, 50}},
  };
  for (const auto& c : cases) {
    const QPoint placed = KeepWithin(c.corner, c.size, kArea);
    EXPECT_EQ(placed, c.expected) << c.what << ": " << placed.x() << "," << placed.y();
  }
}

}  // namespace
}  // namespace vantisol
