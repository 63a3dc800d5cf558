/*
 * Drives top-level windows on an X display from a test, through one Xlib connection that the
 * constructor opens and the destructor closes. It finds windows by title and owner process, reads
 * their properties, geometry and frames, sends them client messages, synthetic keys and XTest
 * pointer input, and copies pixels off the screen. Most reads go through Property, which returns
 * any property as 32-bit items. The watch methods select events on the connection and the counting
 * methods drain its one queue, so Withdrawals runs Unmaps's drain. FramedScreen starts Xvfb and a
 * window manager as child processes and sets its display variable only once the manager has
 * announced itself.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vantisol::test {
namespace {

// Another process's window may go away between two requests; that is no failure here.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// What another process does on the display comes in its own time: true once `condition` holds,
// false after the wait limit.
bool PollUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  // The condition is checked again after each sleep, so one that comes true during the last sleep
  // before the deadline still returns true.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// A null name makes XOpenDisplay use the DISPLAY environment variable.
X11Windows::X11Windows(const char* display) : display_(XOpenDisplay(display)) {
  if (display_ == nullptr) throw std::runtime_error("no X display");
  // The handler is process-wide, so requests on windows that have gone return failure values
  // instead of ending the process.
  XSetErrorHandler(IgnoreError);
}

X11Windows::~X11Windows() {
  // The probe exists only after WindowManagerCaughtUp has run once.
  if (probe_ != 0) XDestroyWindow(display_, probe_);
  XCloseDisplay(display_);
}

std::vector<unsigned long> X11Windows::Find(const QString& title, long long pid) {
  std::vector<unsigned long> found;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only the root's direct children are listed, so deeper windows never match; a failed query
  // gives an empty result.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // Windows whose attributes cannot be read, such as ones destroyed meanwhile, are skipped like
    // unmapped ones.
    if (!XGetWindowAttributes(display_, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name != nullptr) {
      if (QString::fromUtf8(name) == title && WindowPid(children[i]) == pid) {
        found.push_back(children[i]);
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

long long X11Windows::WindowPid(unsigned long window) {
  const std::vector<long> pid = Property(window, "_NET_WM_PID");
  // Anything but exactly one item, including a missing property, gives -1.
  return pid.size() == 1 ? static_cast<long long>(pid[0]) : -1;
}

void X11Windows::Close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // ICCCM's close request: WM_PROTOCOLS naming WM_DELETE_WINDOW, with a timestamp in the second
  // item.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Windows::PressKey(unsigned long window, const char* key, bool alt) {
  XEvent event{};
  event.xkey.display = display_;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display_);
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  // An unknown key name yields NoSymbol and then keycode 0.
  event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(key));
  event.xkey.state = alt ? Mod1Mask : 0;
  // Press and then release, reusing the same event with only its type changed; propagation lets an
  // ancestor receive it when the window selects neither mask.
  for (const auto& [type, mask] :
       {std::pair{KeyPress, KeyPressMask}, {KeyRelease, KeyReleaseMask}}) {
    event.xkey.type = type;
    XSendEvent(display_, window, True, mask, &event);
  }
  XFlush(display_);
}

void X11Windows::WheelUp(const QPoint& point) {
  // Screen -1 tells XTest to use the screen the pointer is on; Button4 is the wheel's upward
  // notch.
  XTestFakeMotionEvent(display_, -1, point.x(), point.y(), CurrentTime);
  XTestFakeButtonEvent(display_, Button4, True, CurrentTime);
  XTestFakeButtonEvent(display_, Button4, False, CurrentTime);
  XFlush(display_);
}

void X11Windows::Click(const QPoint& point) {
  XTestFakeMotionEvent(display_, -1, point.x(), point.y(), CurrentTime);
  XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
  XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
  XFlush(display_);
}

void X11Windows::Drag(const QPoint& from, const QPoint& to) {
  // In steps, as a hand moves: a window manager starts a move only past a few pixels, and
  // follows the pointer from one motion to the next. A hand waits for the window to follow; a
  // window manager that is held up and then takes the whole drag at once may not take it as one.
  XTestFakeMotionEvent(display_, -1, from.x(), from.y(), CurrentTime);
  XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
  // The window manager must have seen the press before the first motion.
  WindowManagerCaughtUp();
  const int steps = 20;
  for (int i = 1; i <= steps; ++i) {
    // Each step moves a twentieth of the way: from (100,100) to (300,100), step 1 is (110,100) and
    // step 20 lands exactly on `to`.
    const QPoint at = from + (to - from) * i / steps;
    XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
    WindowManagerCaughtUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
  WindowManagerCaughtUp();
}

void X11Windows::Uncover(unsigned long window) {
  // A zero width and height from (0,0) cover the whole window, and exposures make the server send
  // Expose events so its owner redraws.
  XClearArea(display_, window, 0, 0, 0, 0, True);
  XFlush(display_);
}

void X11Windows::Raise(unsigned long window) {
  XRaiseWindow(display_, window);
  // XSync, not XFlush, so the server has handled the raise before the test looks.
  XSync(display_, False);
}

// QRect(10,20,300,200) gives "10,20 300x200".
std::string Text(const QRect& rect) {
  return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
         std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

QRect X11Windows::Geometry(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return QRect();
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translates the window's own origin into root coordinates, giving where its inside starts on
  // the screen.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return QRect(x, y, attributes.width, attributes.height);
}

QRect X11Windows::Frame(unsigned long window) {
  // A reparenting window manager's frame is the window's ancestor just below the root.
  Window top = window;
  // Walks up the parents until the next one is the root; a window that is already a root child
  // stays itself.
  for (;;) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, top, &root, &parent, &children, &count)) return QRect();
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  return Geometry(top);
}

QImage X11Windows::Grab(const QRect& rect) {
  // Read from the root window, so the rectangle is in screen coordinates and shows whatever covers
  // it.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x(), rect.y(), rect.width(),
                            rect.height(), AllPlanes, ZPixmap);
  if (image == nullptr) return QImage();
  QImage result(rect.width(), rect.height(), QImage::Format_RGB32);
  for (int y = 0; y < rect.height(); ++y) {
    for (int x = 0; x < rect.width(); ++x) {
      // The pixel value is taken as the RGB triple, and the top byte is set so the QRgb is opaque.
      result.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) | 0xff000000u));
    }
  }
  XDestroyImage(image);
  return result;
}

bool X11Windows::Managed(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  const std::vector<long> state = Property(window, "WM_STATE");
  // WM_STATE is written by the window manager; its first item is the state.
  return !state.empty() && state[0] == NormalState;
}

void X11Windows::Withdraw(unsigned long window) {
  // XWithdrawWindow unmaps the window and also sends the root the synthetic UnmapNotify that
  // Unmaps counts as a withdrawal.
  XWithdrawWindow(display_, window, DefaultScreen(display_));
  XSync(display_, False);
}

QStringList X11Windows::AllowedActions(unsigned long window) {
  QStringList actions;
  for (const long atom : Property(window, "_NET_WM_ALLOWED_ACTIONS")) {
    char* name = XGetAtomName(display_, static_cast<Atom>(atom));
    if (name != nullptr) {
      actions << QString::fromLatin1(name);
      XFree(name);
    }
  }
  return actions;
}

std::vector<long> X11Windows::Property(unsigned long window, const char* name) {
  std::vector<long> items;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // As long as an icon of several sizes, in 32-bit items.
  const long length = 1 << 20;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, length, False,
                         AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    if (format == 32)
      items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return items;
}

std::vector<QImage> X11Windows::Icons(unsigned long window) {
  // Each picture is its width, its height and then its pixels as ARGB, row by row.
  const std::vector<long> items = Property(window, "_NET_WM_ICON");
  std::vector<QImage> pictures;
  // An entry needs at least its two size items to be read.
  for (size_t at = 0; at + 2 <= items.size();) {
    const int width = static_cast<int>(items[at]);
    const int height = static_cast<int>(items[at + 1]);
    at += 2;
    // A bad or truncated entry ends the reading, keeping the pictures before it: items 16,16 then
    // 256 pixels then 32,32 with only 100 pixels left give one picture.
    if (width <= 0 || height <= 0 || items.size() - at < size_t(width) * height) break;
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) picture.setPixel(x, y, static_cast<QRgb>(items[at++]));
    }
    pictures.push_back(picture);
  }
  return pictures;
}

void X11Windows::WatchUnmaps(unsigned long window) {
  watched_ = window;
  unmaps_ = 0;
  // Replaces this connection's earlier selection on that window.
  XSelectInput(display_, window, StructureNotifyMask);
  // Synced so the selection is in place before the test acts.
  XSync(display_, False);
}

int X11Windows::Unmaps() {
  // After the sync, every event caused by earlier requests is in the queue.
  XSync(display_, False);
  // The whole queue is drained; events other than unmaps are dropped.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != UnmapNotify) continue;
    // A withdrawal is an unmap sent to the root window (ICCCM 4.1.4).
    if (event.xunmap.send_event && event.xunmap.event == DefaultRootWindow(display_)) {
      withdrawals_ += event.xunmap.window == withdrawing_;
    } else if (event.xunmap.window == watched_ && event.xunmap.event == watched_) {
      ++unmaps_;
    }
  }
  return unmaps_;
}

void X11Windows::WatchWithdrawals(unsigned long window) {
  withdrawing_ = window;
  withdrawals_ = 0;
  // Watches every child of the root, where synthetic withdrawal unmaps arrive.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

int X11Windows::Withdrawals() {
  // Also updates the unmap count as a side effect.
  Unmaps();
  return withdrawals_;
}

void X11Windows::ToWindowManager(unsigned long window, const char* type, std::vector<long> items) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, type, False);
  event.xclient.format = 32;
  // A client message holds five longs; extra items are dropped, missing ones stay zero.
  for (size_t i = 0; i < items.size() && i < 5; ++i) event.xclient.data.l[i] = items[i];
  // EWMH requests go to the root with these masks, so the window manager receives them.
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// The first item 1 adds both maximised states, 0 removes them.
void X11Windows::SetMaximised(unsigned long window, bool maximised) {
  // The source 2 is a user's tool, such as a pager (EWMH).
  ToWindowManager(
      window, "_NET_WM_STATE",
      {maximised ? 1 : 0,
       static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
       static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
}

bool X11Windows::Maximised(unsigned long window) {
  int found = 0;
  for (const long atom : Property(window, "_NET_WM_STATE")) {
    found +=
        static_cast<Atom>(atom) == XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    found +=
        static_cast<Atom>(atom) == XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  }
  // Counts matches of either atom, so both directions must be present.
  return found == 2;
}

void X11Windows::Minimise(unsigned long window) {
  // ICCCM's request to iconify a window.
  ToWindowManager(window, "WM_CHANGE_STATE", {IconicState});
}

bool X11Windows::Iconic(unsigned long window) {
  const std::vector<long> state = Property(window, "WM_STATE");
  return !state.empty() && state[0] == IconicState;
}

bool X11Windows::WindowManagerRunning() {
  const Window root = DefaultRootWindow(display_);
  // EWMH: the check property holds one window, and the work area four items per desktop.
  return Property(root, "_NET_SUPPORTING_WM_CHECK").size() == 1 &&
         Property(root, "_NET_WORKAREA").size() >= 4;
}

bool X11Windows::WindowManagerCaughtUp() {
  const Window root = DefaultRootWindow(display_);
  // One pixel off the screen's corner, created once and reused.
  if (probe_ == 0) probe_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
  // Deleting the old answer keeps a previous call's reply from counting.
  XDeleteProperty(display_, probe_, extents);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = probe_;
  event.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  // The window manager answers by setting four extents on the probe; taking requests in order, it
  // has by then handled everything sent before.
  XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  return PollUntil([&] { return Property(probe_, "_NET_FRAME_EXTENTS").size() == 4; });
}

FramedScreen::FramedScreen(const std::string& manager, const std::string& size) {
  // Xvfb writes its display number on descriptor 1 once ready; the size goes in as $0, so
  // "1366x768" becomes "1366x768x24".
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 \"$0\" 2>/dev/null",
      size + "x24"});
  // An empty line means the server did not start, and variable_ stays empty.
  const std::string number = server_->ReadLine();
  if (number.empty()) return;
  const std::string display = ":" + number;
  // $1 is unquoted so "openbox --sm-disable" splits into the command and its arguments.
  manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec env \"$0\" $1 2>/dev/null", "DISPLAY=" + display, manager});
  // Ready once it has taken the screen over and set out its free area, the part its panel leaves:
  // a window it has not yet taken over stays unframed, and a program started earlier reads the
  // whole screen as free.
  X11Windows screen(display.c_str());
  // This connection closes when the constructor returns.
  if (!PollUntil([&] { return screen.WindowManagerRunning(); })) return;
  variable_ = "DISPLAY=" + display;
}

std::string FramedScreen::output() const {
  // The server's output comes first, then the manager's.
  return (server_ ? server_->output() : "") + (manager_ ? manager_->output() : "");
}

}  // namespace vantisol::test
