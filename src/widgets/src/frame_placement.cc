/*
 * Clamps a frame's top-left corner and a window's size to a screen's free area, with plain min/max
 * clamping.
 */
#include "widgets/frame_placement.h"

#include <algorithm>

namespace vantisol {

QPoint KeepWithin(const QPoint& corner, const QSize& size, const QRect& area) {
  // The outer max applies last, so it wins: x-area 100+1366 and width 1500 give min(400, -34) =
  // -34, then max(100, -34) = 100.
  return QPoint(
      std::max(area.left(), std::min(corner.x(), area.left() + area.width() - size.width())),
      std::max(area.top(), std::min(corner.y(), area.top() + area.height() - size.height())));
}

QSize SizeWithin(const QSize& size, const QMargins& frame, const QSize& minimum,
                 const QRect& area) {
  // expandedTo comes last, so the minimum beats the area: height 800 shrinks to 742-29 = 713, then
  // rises to the minimum 760.
  return size.boundedTo(area.size().shrunkBy(frame)).expandedTo(minimum);
}

}  // namespace vantisol
