#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

namespace vantisol {

// The main window's size and place as the user hides and shows the preview, maximises the window
// through the window manager and has it rebuilt: the buttons stay under the mouse, a maximised
// window comes back maximised, and the program never leaves the window larger than the screen's
// free area or its title off it.
class WindowPlacement : public QObject {
 public:
  // What a rebuilt window takes over from the one it replaces.
  struct Carried {
    // The window's geometry when not maximised, and its frame's margins then.
    QRect normal;
    QMargins frame;
    bool maximised = false;
    // How the preview comes back.
    QRect preview;
    QMargins preview_frame;
    bool preview_maximised = false;
  };

  explicit WindowPlacement(QWidget* window);

  // Before the preview is hidden: remembers how it comes back, and un-maximises the window, which
  // a window of fixed size cannot stay.
  void HidingPreview();
  // Once the layout is the new one: sizes the window and places its frame by the arrow's rule (the
  // right edge and top of `old_frame` kept, inside the free area), or maximises it as it was.
  void Place(bool preview, const QRect& old_frame);

  Carried carried() const;
  // Before the window is first shown.
  void Take(const Carried& carried);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMargins Margins() const;
  QRect Area() const;
  // Closes up the window's layout as far as it must for the window to fit the free area with
  // `frame` around it; for good, as the screen stays as small.
  void Squeeze(const QMargins& frame);
  // The window at `size` made to fit the free area with `frame` around it, the frame's corner
  // nearest `corner` that keeps the frame there; returns the window's geometry then.
  QRect Put(const QSize& size, const QMargins& frame, const QPoint& corner);

  QWidget* window_;
  QRect normal_;
  QMargins normal_frame_;
  QRect preview_;
  QMargins preview_frame_;
  bool preview_maximised_ = false;
  // Where a rebuilt window's frame goes and the window's size; invalid once it is shown there.
  QRect taken_;
  // The preview is being hidden: the window comes out of its maximised state compact.
  bool unmaximising_ = false;
  // Un-maximised by the window manager, which may not keep the window in view.
  bool restoring_ = false;
  // Fitted to the free area since last shown.
  bool fitted_ = false;
  bool watching_handle_ = false;
};

}  // namespace vantisol
