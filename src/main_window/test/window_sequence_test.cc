// The main window under real window managers, driven as a user drives it: the preview's arrow,
// maximise and un-maximise, minimise and the tray icon, a drag by the title, a resize by the
// frame's corner and "Reset Pipeline", in several orders, with what must hold checked after every
// step.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_limit.h"
#include "http_test_server/http_test_server.h"
#include "main_window/advanced_settings_widget.h"
#include "main_window/main_window.h"
#include "own_test.h"
#include "program_test_support.h"
#include "test_folder.h"
#include "watchdog.h"
#include "x11_windows.h"

namespace vantisol {
namespace {

using test::Settles;
using test::Text;

// What a user does to the window.
enum class Act {
  kArrow,
  kMaximise,
  kUnmaximise,
  kMinimise,
  kTray,
  // Two clicks on the tray icon in quick succession.
  kTrayTwice,
  kDrag,
  kResize,
  kReset,
};

const char* Name(Act act) {
  static constexpr const char* kNames[] = {"arrow",    "maximise", "un-maximise",
                                           "minimise", "tray",     "tray twice",
                                           "drag",     "resize",   "reset"};
  return kNames[static_cast<int>(act)];
}

// Orders a user takes, each from where the one before left the window.
constexpr std::initializer_list<Act> kSequences[] = {
    // Maximised, then the arrow twice and back to the normal size.
    {Act::kMaximise, Act::kArrow, Act::kArrow, Act::kUnmaximise},
    // A compact window dragged low, shown, made larger, minimised and brought back, reset.
    {Act::kArrow, Act::kDrag, Act::kArrow, Act::kResize, Act::kMinimise, Act::kTray, Act::kReset},
    // Maximised, reset, hidden and dragged, shown maximised again, minimised, quickly back.
    {Act::kMaximise, Act::kReset, Act::kArrow, Act::kDrag, Act::kArrow, Act::kMinimise,
     Act::kTrayTwice, Act::kUnmaximise},
    // Compact through a reset, shown and minimised; made larger, maximised, minimised and back.
    {Act::kArrow, Act::kReset, Act::kArrow, Act::kMinimise, Act::kTray, Act::kResize,
     Act::kMaximise, Act::kMinimise, Act::kTray, Act::kUnmaximise},
};

// How many times the sequences do `act`, or anything at all.
constexpr int Count(std::optional<Act> act = std::nullopt) {
  int count = 0;
  for (const auto& sequence : kSequences)
    for (const Act each : sequence) count += !act || each == *act;
  return count;
}

// The child's waits. The window's start and its close at the end. Every step: the window manager's
// catching up and Qt's following it before the act, the act's own wait (a drag's steps count once)
// and what must hold after it (each look a catching up), with the un-maximised size's. A reset
// besides: the new window's start, the panel's showing, catching up, the old window's end, the new
// one managed and still, its place and the panel open.
constexpr test::ChildRuns kSequenceRuns{test::Waits()
                                            .Starts(1 + Count(Act::kReset))
                                            .Frames(1)
                                            .AtOnce(1 + 6 * Count() + 7 * Count(Act::kReset)),
                                        1, test::Waits().AtOnce(2)};

class WindowSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseOwnStores(folder_.str(), server_);
    QSettings().setValue("background_path", VANTISOL_BACKGROUND);
    QSettings().setValue("show_welcome", false);
  }

  // On a display of its own with a window manager: `manager` ("icewm") at `size` ("1024x600").
  void RunsOn(const std::string& manager, const std::string& size) {
    const test::FramedScreen screen(manager, size);
    ASSERT_FALSE(screen.variable().empty()) << "scripts/setup installs it: " << screen.output();
    std::vector<std::string> variables{screen.variable()};
    if (manager == "icewm") variables.push_back("VANTISOL_TEST_TRAY=1");
    test::PassesInAProcessOfItsOwn<kSequenceRuns>("WindowSequenceTest.DISABLED_OnAFramedScreen",
                                                  variables);
  }

  test::TemporaryFolder folder_;
  test::HttpTestServer server_;
};

// The user's side of the screen: acts on the window as the starter has it, and checks after each
// act what must hold.
class User {
 public:
  User(test::X11Windows* x11, MainWindowStarter* starter, bool tray)
      : x11_(x11),
        starter_(starter),
        tray_(tray),
        area_(QGuiApplication::primaryScreen()->availableGeometry()) {
    Follow();
  }

  void Do(Act act) {
    SCOPED_TRACE(Name(act));
    // The advanced panel may lie over the window: the user brings the window to the front first.
    if (!minimised_) x11_->Raise(id_);
    Still();
    switch (act) {
      case Act::kArrow: {
        QAbstractButton* arrow = window_->video_preview_button_;
        const QPoint at = Client().topLeft() + arrow->mapTo(window_, arrow->rect().center());
        x11_->Click(at);
        const bool hiding = preview_;
        ASSERT_TRUE(Settles([&] { return window_->preview_enabled() != hiding; }))
            << "not pressed at " << at.x() << "," << at.y() << ": window "
            << Text(window_->geometry()) << " on the screen " << Text(Client());
        if (hiding) {
          remembered_maximised_ = maximised_;
          maximised_ = false;
        } else {
          maximised_ = remembered_maximised_;
        }
        preview_ = !hiding;
        break;
      }
      case Act::kMaximise:
        ASSERT_TRUE(preview_ && !maximised_) << "no maximise button to press";
        before_maximised_ = x11_->Frame(id_);
        x11_->SetMaximised(id_, true);
        maximised_ = true;
        break;
      case Act::kUnmaximise:
        ASSERT_TRUE(maximised_) << "not maximised";
        x11_->SetMaximised(id_, false);
        maximised_ = false;
        break;
      case Act::kMinimise:
        ASSERT_TRUE(preview_) << "no minimise button to press";
        x11_->Minimise(id_);
        minimised_ = true;
        break;
      case Act::kTray:
      case Act::kTrayTwice:
        ActivateTray(act == Act::kTrayTwice ? 2 : 1);
        minimised_ = false;
        break;
      case Act::kDrag: {
        // By the title to the free area's lower left corner.
        const QRect frame = x11_->Frame(id_);
        const QPoint from((frame.left() + frame.right()) / 2, (frame.top() + Client().top()) / 2);
        x11_->Drag(from, from + QPoint(area_.left() - frame.left(),
                                       std::max(area_.top(), area_.bottom() + 1 - frame.height()) -
                                           frame.top()));
        break;
      }
      case Act::kResize: {
        // By the frame's lower right corner toward the free area's, short of its edges.
        const QPoint from = x11_->Frame(id_).bottomRight() - QPoint(1, 1);
        const QPoint to = area_.bottomRight() - QPoint(40, 40);
        x11_->Drag(from, from + QPoint(std::max(to.x() - from.x(), 0) * 2 / 3,
                                       std::max(to.y() - from.y(), 0) * 2 / 3));
        break;
      }
      case Act::kReset:
        PressReset();
        break;
    }
    ExpectHolds(act);
  }

 private:
  QRect Client() { return x11_->Geometry(id_); }

  void Follow() {
    window_ = starter_->window();
    id_ = window_->winId();
    x11_->WatchWithdrawals(id_);
  }

  // The window manager has done all it was asked, and Qt has the window where the screen has it.
  void Still() {
    EXPECT_TRUE(x11_->WindowManagerCaughtUp());
    if (!minimised_) Settles([&] { return window_->geometry() == Client(); });
  }

  void ActivateTray(int clicks) {
    QSystemTrayIcon* icon = window_->tray_icon();
    if (!tray_) {
      // openbox has no tray: the icon is activated as a click would.
      for (int i = 0; i < clicks; ++i) emit icon->activated(QSystemTrayIcon::Trigger);
      return;
    }
    ASSERT_TRUE(Settles([&] { return !icon->geometry().isEmpty(); }))
        << "the window manager's tray shows no icon";
    for (int i = 0; i < clicks; ++i) x11_->Click(icon->geometry().center());
  }

  // Alt+A opens the advanced panel; the user scrolls to its button and clicks it.
  void PressReset() {
    const bool panel_open = window_->advanced_settings()->isVisible();
    if (!panel_open) x11_->PressKey(id_, "a", true);
    AdvancedSettingsWidget* panel = window_->advanced_settings();
    ASSERT_TRUE(Settles([&] {
      return panel->windowHandle() && panel->windowHandle()->isExposed();
    })) << "Alt+A opened no panel";
    panel->scroll_area->ensureWidgetVisible(panel->reset_pipeline_button);
    x11_->Raise(panel->winId());
    ASSERT_TRUE(x11_->WindowManagerCaughtUp());
    const QRect before = x11_->Frame(id_);
    QPointer<MainWindow> old = window_;
    QAbstractButton* button = panel->reset_pipeline_button;
    const QPoint at =
        x11_->Geometry(panel->winId()).topLeft() + button->mapTo(panel, button->rect().center());
    x11_->Click(at);
    ASSERT_TRUE(Settles([&] { return old.isNull(); })) << "the reset button was not pressed";
    Follow();
    ASSERT_TRUE(Settles([&] { return x11_->Managed(id_); })) << "the rebuilt window is not shown";
    Still();
    // In the old one's place, at its size, maximised as it was; the panel open.
    if (!maximised_) {
      EXPECT_TRUE(Settles([&] { return x11_->Frame(id_) == before; }))
          << "rebuilt at " << Text(x11_->Frame(id_)) << ", was " << Text(before);
    }
    EXPECT_TRUE(Settles([&] { return window_->advanced_settings()->isVisible(); }))
        << "the advanced panel is closed";
    advanced_open_ = true;
  }

  // What is wrong with the window now; empty when all holds.
  std::string Wrong() {
    const QRect frame = x11_->Frame(id_);
    const QRect client = Client();
    std::string wrong;
    auto add = [&](bool fault, const std::string& text) {
      if (fault) wrong += text + "; ";
    };
    add(minimised_ != x11_->Iconic(id_), minimised_ ? "not minimised" : "minimised");
    add(!minimised_ && !x11_->Managed(id_), "not managed");
    add(window_->preview_enabled() != preview_ ||
            window_->preview_container()->isVisible() != preview_,
        preview_ ? "preview hidden" : "preview shown");
    add(x11_->Maximised(id_) != maximised_, maximised_ ? "not maximised" : "maximised");
    if (!minimised_) {
      // The title bar: between the frame's top border, as thick as its side, and the window.
      const int border = client.left() - frame.left();
      const QRect title(QPoint(client.left(), frame.top() + border),
                        QPoint(client.right(), client.top() - 1));
      add(!area_.contains(title), "title bar " + Text(title) + " off the free area");
      const QSize least = window_->minimumSize().grownBy(
          QMargins(border, client.top() - frame.top(), frame.right() - client.right(),
                   frame.bottom() - client.bottom()));
      const QSize largest = area_.size().expandedTo(least);
      // A maximised window's frame may reach past the screen: the window itself fills the area.
      const QSize size = maximised_ ? client.size() : frame.size();
      add(size.width() > largest.width() || size.height() > largest.height(),
          "larger than the free area");
    }
    if (!wrong.empty()) {
      wrong += "frame " + Text(frame) + ", window " + Text(client) + ", free area " + Text(area_);
    }
    return wrong;
  }

  void ExpectHolds(Act act) {
    std::string wrong;
    const bool holds = Settles([&] {
      x11_->WindowManagerCaughtUp();
      wrong = Wrong();
      return wrong.empty();
    });
    EXPECT_TRUE(holds) << wrong;
    EXPECT_EQ(x11_->Withdrawals(), 0) << "the window was withdrawn and mapped again";
    if (act == Act::kUnmaximise && before_maximised_.isValid()) {
      // The size it had before it was maximised, and its place give or take the frame's borders:
      // a window manager may put a border off the screen, and under load openbox has given one
      // back a pixel off.
      EXPECT_TRUE(Settles([&] {
        const QRect frame = x11_->Frame(id_);
        const int slack = 2 * (Client().left() - frame.left()) + 2;
        return frame.size() == before_maximised_.size() &&
               (frame.topLeft() - before_maximised_.topLeft()).manhattanLength() <= slack;
      })) << "un-maximised to "
          << Text(x11_->Frame(id_)) << ", was " << Text(before_maximised_);
    }
    EXPECT_EQ(window_->advanced_settings()->isVisible(), advanced_open_);
  }

  test::X11Windows* x11_;
  MainWindowStarter* starter_;
  const bool tray_;
  const QRect area_;
  MainWindow* window_ = nullptr;
  WId id_ = 0;
  // What the user left.
  bool preview_ = true;
  bool maximised_ = false;
  bool remembered_maximised_ = false;
  bool minimised_ = false;
  bool advanced_open_ = false;
  QRect before_maximised_;
};

// Run by the tests below on a display of their own with a window manager. With VANTISOL_TEST_TRAY
// set, the window manager's tray must show the icon and the clicks go to it.
TEST_F(WindowSequenceTest, DISABLED_OnAFramedScreen) {
  test::X11Windows x11;
  std::unique_ptr<MainWindowStarter> starter;
  test::Bounded(
      "the window's GL set-up (the render thread's start-up hand-shake)",
      [&] {
        starter = std::make_unique<MainWindowStarter>();
        test::WaitFor([&] { return starter->window()->isValid(); },
                      int(test::kStartLimit.count()) * 1000);
      },
      test::kStartLimit);
  const WId id = starter->window()->winId();
  ASSERT_TRUE(Settles([&] { return x11.Managed(id) && x11.Frame(id) != x11.Geometry(id); }))
      << "no window manager framed the main window";
  User user(&x11, starter.get(), std::getenv("VANTISOL_TEST_TRAY") != nullptr);
  int number = 0;
  for (const auto& sequence : kSequences) {
    SCOPED_TRACE("sequence " + std::to_string(++number));
    for (const Act act : sequence) {
      user.Do(act);
      if (HasFatalFailure()) return;
    }
  }
  test::Bounded(
      "closing the window (the render thread's end)", [&] { starter.reset(); }, test::kFrameLimit);
}

TEST_F(WindowSequenceTest, OpenboxAt1366x768) { RunsOn("openbox --sm-disable", "1366x768"); }
TEST_F(WindowSequenceTest, OpenboxAt1024x600) { RunsOn("openbox --sm-disable", "1024x600"); }
TEST_F(WindowSequenceTest, IcewmAt1366x768) { RunsOn("icewm", "1366x768"); }
TEST_F(WindowSequenceTest, IcewmAt1024x600) { RunsOn("icewm", "1024x600"); }

}  // namespace
}  // namespace vantisol
