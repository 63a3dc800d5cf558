#pragma once
// Top-level windows on this X display, seen as a user's desktop sees them: found by title (another
// process's), typed into, scrolled with the mouse wheel, closed through the window manager's
// protocol, measured with the window manager's frame, photographed from the screen.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

struct _XDisplay;

namespace vantisol::test {

// A rectangle as a failure message shows it: "x,y wxh".
std::string Text(const QRect& rect);

class X11Windows {
 public:
  // On this process's display, or on the one named (":3").
  explicit X11Windows(const char* display = nullptr);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // Mapped top-level windows with exactly this title that belong to the process `pid` (tests run
  // side by side on one display).
  std::vector<unsigned long> Find(const QString& title, long long pid);
  // Asks the window to close, as a click on its frame's close button does.
  void Close(unsigned long window);
  // Types the key named `key` ("a", "F1"), with Alt held when `alt`, into the window, as the X
  // server hands on a keyboard's.
  void PressKey(unsigned long window, const char* key, bool alt);
  // Turns the mouse wheel one notch up with the pointer at `point` on the screen, as a mouse does:
  // Qt takes no wheel that another program sends.
  void WheelUp(const QPoint& point);
  // Presses and releases the left mouse button with the pointer at `point` on the screen.
  void Click(const QPoint& point);
  // Moves the mouse with its left button held from `from` to `to`, as a user drags a window by
  // its title; returns once the window manager has taken the whole drag.
  void Drag(const QPoint& from, const QPoint& to);
  // Has the X server show the whole window again, as when a window that covered it goes away.
  void Uncover(unsigned long window);
  // Puts the window above the others (tests share the display).
  void Raise(unsigned long window);
  // The window's rectangle on the screen.
  QRect Geometry(unsigned long window);
  // The rectangle of what the window manager put around the window (the window's own when it has
  // not framed it).
  QRect Frame(unsigned long window);
  // What the screen shows in that rectangle.
  QImage Grab(const QRect& rect);
  // Mapped, and held by the window manager in its normal state: a window the user can see.
  bool Managed(unsigned long window);
  // Unmaps the window and tells the window manager to let it go, behind its program's back, as a
  // window manager that loses a window leaves it.
  void Withdraw(unsigned long window);
  // What the window manager lets the user do with the window ("_NET_WM_ACTION_MAXIMIZE_HORZ"...).
  QStringList AllowedActions(unsigned long window);
  // The 32-bit items of the window's property `name`, of any type; none when it has none.
  std::vector<long> Property(unsigned long window, const char* name);
  // The pictures the window gives the window manager for its title bar and task bar, one for
  // each size; none when it gives none, and the window manager shows its own placeholder.
  std::vector<QImage> Icons(unsigned long window);
  // Counts the times the window is unmapped from now on.
  void WatchUnmaps(unsigned long window);
  int Unmaps();
  // Counts the times from now on that the window's program asks the window manager to let the
  // window go (ICCCM's withdrawal), as Qt does when it hides a window.
  void WatchWithdrawals(unsigned long window);
  int Withdrawals();
  // Asks the window manager to maximise the window or to give it back its normal size, as its
  // title's button and a pager do.
  void SetMaximised(unsigned long window, bool maximised);
  // Maximised in both directions, as the window manager holds it.
  bool Maximised(unsigned long window);
  // Asks the window manager to minimise the window, as its title's button does.
  void Minimise(unsigned long window);
  // Held by the window manager as minimised.
  bool Iconic(unsigned long window);
  // Whether a window manager has taken over the screen and said how much of it is free.
  bool WindowManagerRunning();
  // Returns once the window manager has handled all the input and requests that came before the
  // call (a drag's last motions, a move it was asked for), or false after the wait limit: a busy
  // machine can stall it long enough that its windows look settled half-way.
  bool WindowManagerCaughtUp();

 private:
  long long WindowPid(unsigned long window);

  ::_XDisplay* display_;
  // Never mapped: the window manager answers its frame extents request in turn.
  unsigned long probe_ = 0;
  // Sends the window manager a client message about `window`.
  void ToWindowManager(unsigned long window, const char* type, std::vector<long> items);

  unsigned long watched_ = 0;
  int unmaps_ = 0;
  unsigned long withdrawing_ = 0;
  int withdrawals_ = 0;
};

// An X server of its own at `size` ("1366x768") with a window manager running on it, started by
// the command `manager` ("openbox --sm-disable", "icewm"), for windows seen as a user's desktop
// shows them.
class FramedScreen {
 public:
  FramedScreen(const std::string& manager, const std::string& size);
  // "DISPLAY=:N", for a child's environment; empty when the screen could not be set up.
  const std::string& variable() const { return variable_; }
  // What went wrong, when it did.
  std::string output() const;

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
  std::string variable_;
};

}  // namespace vantisol::test
