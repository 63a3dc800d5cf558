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
      // The window tests drag frames past the left, right and lower edges; these they cannot.
      {"above the top", {300, 20}, {920, 619}, {300, 50}},
      // Larger than the area: its top-left corner stays in view.
      {"wider than the area", {400, 100}, {1500, 619}, {100, 100}},
      {"taller than the area", {300, 0}, {920, 800}, {300, 50}},
  };
  for (const auto& c : cases) {
    const QPoint placed = KeepWithin(c.corner, c.size, kArea);
    EXPECT_EQ(placed, c.expected) << c.what << ": " << placed.x() << "," << placed.y();
  }
}

TEST(FramePlacementTest, ASizeShrinksToTheAreaButNotBelowTheWindowsMinimum) {
  const QMargins frame(4, 24, 4, 5);
  const struct {
    const char* what;
    QSize size, minimum, expected;
  } cases[] = {
      {"fits", {910, 590}, {300, 400}, {910, 590}},
      // Remembered on a larger screen, or maximised.
      {"wider and taller", {1600, 900}, {300, 400}, {1358, 713}},
      {"its minimum taller than the area", {700, 800}, {300, 760}, {700, 760}},
  };
  for (const auto& c : cases) {
    const QSize fitted = SizeWithin(c.size, frame, c.minimum, kArea);
    EXPECT_EQ(fitted, c.expected) << c.what << ": " << fitted.width() << "x" << fitted.height();
  }
}

}  // namespace
}  // namespace vantisol
