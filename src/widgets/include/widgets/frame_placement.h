#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vantisol {

// The top-left corner for a window's frame of `size` that is nearest to `corner` and keeps the
// whole frame within `area`, the free part of its screen. A frame larger than the area keeps its
// top-left corner on it: a window's title and its left side stay in view.
QPoint KeepWithin(const QPoint& corner, const QSize& size, const QRect& area);

}  // namespace vantisol
