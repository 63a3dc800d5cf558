#include "main_window/window_placement.h"

#include <QEvent>
#include <QGridLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>

#include "widgets/frame_placement.h"

namespace vantisol {
namespace {

constexpr Qt::WindowStates kNotNormal =
    Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;

QPoint FrameCorner(const QRect& window, const QMargins& frame) {
  return window.topLeft() - QPoint(frame.left(), frame.top());
}

}  // namespace

WindowPlacement::WindowPlacement(QWidget* window) : QObject(window), window_(window) {
  window_->installEventFilter(this);
}

QMargins WindowPlacement::Margins() const {
  const QRect frame = window_->frameGeometry();
  const QRect inner = window_->geometry();
  return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                  frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

QRect WindowPlacement::Area() const { return window_->screen()->availableGeometry(); }

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  QWindow* handle = window_->windowHandle();
  if (watched == window_ && type == QEvent::Show) {
    fitted_ = false;
    if (handle != nullptr && !watching_handle_) {
      handle->installEventFilter(this);
      watching_handle_ = true;
    }
  } else if (watched == handle && type == QEvent::Expose && handle->isExposed() && !fitted_) {
    // Framed and placed by the window manager, which may have made room for neither.
    fitted_ = true;
    if (window_->windowState() & kNotNormal) {
      // The window manager has it at the size it holds.
    } else if (taken_.isValid()) {
      // A window manager may place a window anew that was taller than the area when mapped.
      Put(taken_.size(), Margins(), taken_.topLeft());
    } else {
      // Where the window manager put it, which Qt may not know yet: only made smaller.
      Squeeze(Margins());
      const QSize fitted = SizeWithin(window_->size(), Margins(), window_->minimumSize(), Area());
      if (fitted != window_->size()) window_->resize(fitted);
    }
    taken_ = QRect();
  }
  if (watched == window_ && type == QEvent::WindowStateChange &&
      (static_cast<QWindowStateChangeEvent*>(event)->oldState() & kNotNormal) ==
          Qt::WindowMaximized &&
      !(window_->windowState() & kNotNormal)) {
    // Un-maximised by the user: a window manager may give a window taller than the free area
    // back with its title off the screen.
    restoring_ = !unmaximising_;
    unmaximising_ = false;
    return false;
  }
  if (watched == window_ && restoring_ && (type == QEvent::Move || type == QEvent::Resize) &&
      !(window_->windowState() & kNotNormal)) {
    const QRect frame = window_->frameGeometry();
    const QRect area = Area();
    const QMargins margins = Margins();
    if (!area.contains(QPoint(frame.left() + margins.left(), frame.top() + margins.left())) ||
        frame.height() > area.height()) {
      restoring_ = false;
      Put(window_->size(), margins, frame.topLeft());
    }
  }
  if (watched == window_ && fitted_ && window_->isVisible() &&
      !(window_->windowState() & kNotNormal) &&
      (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange)) {
    // Not before the window manager has framed the window: its frame's margins are unknown until
    // then. A window manager may tell the maximised size, or a step towards it, before the
    // maximised state: a frame as wide as the free area or with its title off it is no size to come
    // back to. (A frame's top border may lie off the screen.)
    const QRect frame = window_->frameGeometry();
    const QMargins margins = Margins();
    const QRect area = Area();
    if (area.contains(QPoint(frame.left() + margins.left(), frame.top() + margins.left())) &&
        frame.width() < area.width()) {
      normal_ = window_->geometry();
      normal_frame_ = Margins();
    }
  }
  return false;
}

void WindowPlacement::HidingPreview() {
  preview_maximised_ = window_->isMaximized();
  if (!preview_maximised_) {
    preview_ = window_->geometry();
    preview_frame_ = Margins();
    return;
  }
  // Maximised since it was shown: it comes back at the size it had before, or the start's.
  preview_ = normal_;
  preview_frame_ = normal_frame_;
  unmaximising_ = true;
  window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
}

void WindowPlacement::Squeeze(const QMargins& frame) {
  auto* grid = qobject_cast<QGridLayout*>(window_->layout());
  if (grid == nullptr) return;
  // Sizes as the style gives them, also before the first show.
  window_->ensurePolished();
  const bool fixed = grid->sizeConstraint() == QLayout::SetFixedSize;
  const int height = fixed ? grid->totalSizeHint().height() : grid->totalMinimumSize().height();
  int over = height + frame.top() + frame.bottom() - Area().height();
  if (over <= 0) return;
  // A window manager may keep a window taller than the free area only with its title off the
  // screen: the rows close up, then the margins, before the window overhangs.
  const int gaps = std::max(grid->rowCount() - 1, 1);
  const int was = std::max(grid->verticalSpacing(), 0);
  const int spacing = std::max(was - (over + gaps - 1) / gaps, 0);
  over -= (was - spacing) * gaps;
  grid->setVerticalSpacing(spacing);
  if (over > 0) {
    const QMargins margins = grid->contentsMargins();
    const int top = std::max(margins.top() - over / 2, 0);
    const int bottom = std::max(margins.bottom() - (over - (margins.top() - top)), 0);
    grid->setContentsMargins(margins.left(), top, margins.right(), bottom);
  }
  grid->activate();
}

QRect WindowPlacement::Put(const QSize& size, const QMargins& frame, const QPoint& corner) {
  const QRect area = Area();
  Squeeze(frame);
  const QSize fitted = SizeWithin(size, frame, window_->minimumSize(), area);
  const QPoint kept = KeepWithin(corner, fitted.grownBy(frame), area);
  // Where the window goes, not its frame: icewm takes a frame's place for a window taller than
  // the free area as its window's, and pushes the title off the screen.
  const QRect wanted(kept + QPoint(frame.left(), frame.top()), fitted);
  if (wanted != window_->geometry()) window_->setGeometry(wanted);
  return wanted;
}

void WindowPlacement::Place(bool preview, const QRect& old_frame) {
  // The window manager draws a changed frame only later, and openbox draws a foot only on a
  // window that can be resized: the frame the window had when it was last like this.
  const bool remembered = preview && preview_.isValid();
  const QMargins frame = remembered ? preview_frame_ : Margins();
  QSize size = window_->size();
  if (remembered) {
    size = preview_.size();
  } else if (preview) {
    // The layout alone would make the preview as large as its hint.
    window_->adjustSize();
    size = window_->size();
  }
  if (preview && preview_maximised_) {
    // Un-maximising gives back the size and place it had before it was maximised.
    // The layout's steps on the way were no size of the user's.
    normal_ = Put(size, frame, remembered ? FrameCorner(preview_, frame) : old_frame.topLeft());
    normal_frame_ = frame;
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    return;
  }
  // The buttons stay under the mouse: the right edge keeps its place, unless the frame would
  // then leave the free area.
  Squeeze(frame);
  const int width = SizeWithin(size, frame, window_->minimumSize(), Area()).grownBy(frame).width();
  Put(size, frame, QPoint(old_frame.x() + old_frame.width() - width, old_frame.y()));
}

WindowPlacement::Carried WindowPlacement::carried() const {
  const bool maximised = window_->isMaximized();
  return Carried{maximised ? normal_ : window_->geometry(),
                 maximised ? normal_frame_ : Margins(),
                 maximised,
                 preview_,
                 preview_frame_,
                 preview_maximised_};
}

void WindowPlacement::Take(const Carried& carried) {
  preview_ = carried.preview;
  preview_frame_ = carried.preview_frame;
  preview_maximised_ = carried.preview_maximised;
  if (carried.normal.isValid()) {
    normal_ = carried.normal;
    normal_frame_ = carried.frame;
    taken_ = QRect(FrameCorner(carried.normal, carried.frame), carried.normal.size());
    Put(taken_.size(), carried.frame, taken_.topLeft());
  }
  if (carried.maximised) window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

}  // namespace vantisol
