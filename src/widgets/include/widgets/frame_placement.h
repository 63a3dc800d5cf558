#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vantisol {

// The top-left corner for a window's frame of `size` that is nearest to `corner` and keeps the
// whole frame within `area`, the free part of its screen. A frame larger than the area keeps its
// top-left corner on it: a window's title and its left side stay in view.
QPoint KeepWithin(const QPoint& corner, const QSize& size, const QRect& area);

// The window's `size`, made smaller where its frame (`frame` around it) would not fit `area`, but
// never below the window's `minimum`: a window that cannot be smaller overhangs the area.
QSize SizeWithin(const QSize& size, const QMargins& frame, const QSize& minimum, const QRect& area);

}  // namespace vantisol
