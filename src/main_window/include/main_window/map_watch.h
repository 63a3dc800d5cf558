#pragma once

#include <QObject>

class QWidget;

namespace vantisol {

// Tells a window that was unmapped behind its program's back (a window manager that lets it go)
// from one that is minimised or still on its way to the screen.
class MapWatch : public QObject {
 public:
  explicit MapWatch(QWidget* window);

  // Qt holds the window shown and not minimised, and the screen showed it since it was last asked
  // for but no longer does.
  bool Lost() const;
  // The window is asked onto the screen (shown, or no longer minimised): it is not lost until the
  // screen has shown it.
  void Mapping();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  bool mapping_ = true;
  bool watching_handle_ = false;
};

}  // namespace vantisol
