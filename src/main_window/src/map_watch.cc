/*
 * Tells whether a shown window has stopped being exposed. A Show marks it as mapping and hooks its
 * native window once, and an exposing Expose clears that mark. Lost() then counts only visible,
 * unminimised windows past mapping.
 */
#include "main_window/map_watch.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace vantisol {

MapWatch::MapWatch(QWidget* window) : window_(window) { window_->installEventFilter(this); }

bool MapWatch::Lost() const {
  const QWindow* handle = window_->windowHandle();
  return !mapping_ && window_->isVisible() && !window_->isMinimized() && handle != nullptr &&
         !handle->isExposed();
}

void MapWatch::Mapping() { mapping_ = true; }

bool MapWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Show) {
    mapping_ = true;
    QWindow* handle = window_->windowHandle();
    if (!watching_handle_ && handle != nullptr) {
      handle->installEventFilter(this);
      watching_handle_ = true;
    }
  } else if (watched != window_ && event->type() == QEvent::Expose &&
             static_cast<QWindow*>(watched)->isExposed()) {
    mapping_ = false;
  }
  // Events are only observed, never consumed.
  return false;
}

}  // namespace vantisol
