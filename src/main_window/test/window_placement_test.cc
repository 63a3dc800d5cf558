// A size the main window remembers, from a larger screen or from before a rebuild, comes back at
// most as large as the screen's free area, so that its buttons on the right stay in reach.

#include "main_window/window_placement.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "http_test_server/http_test_server.h"
#include "watchdog.h"
#include "x11_windows.h"

namespace vantisol {
namespace {

class WindowPlacementTest : public ::testing::Test {
 protected:
  WindowPlacementTest() : window_(std::make_unique<QWidget>()), placement_(window_.get()) {
    auto* grid = new QGridLayout(window_.get());
    grid->addWidget(new QWidget, 0, 0);
    window_->setMinimumSize(200, 150);
  }

  // The window on the screen as the X server has it, within the free area.
  void ExpectWithinTheArea(const std::string& what) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const bool shown = test::WaitFor(
        [&] { return window_->isVisible() && area.contains(window_->frameGeometry()); },
        int(std::chrono::milliseconds(test::kWaitLimit).count()));
    EXPECT_TRUE(shown) << what << ": frame " << test::Text(window_->frameGeometry())
                       << ", free area " << test::Text(area);
  }

  // Larger than any screen the tests run on, with its corner past the free area's.
  const QRect larger_ =
      QGuiApplication::primaryScreen()->availableGeometry().adjusted(40, 30, 1000, 800);
  std::unique_ptr<QWidget> window_;
  WindowPlacement placement_;
};

TEST_F(WindowPlacementTest, ARebuiltWindowTakesAtMostTheFreeArea) {
  WindowPlacement::Carried carried;
  carried.normal = larger_;
  placement_.Take(carried);
  window_->show();
  ExpectWithinTheArea("taken");
}

TEST_F(WindowPlacementTest, ThePreviewComesBackAtMostAsLargeAsTheFreeArea) {
  window_->show();
  for (const bool maximised : {false, true}) {
    SCOPED_TRACE(maximised ? "maximised before" : "not maximised before");
    WindowPlacement::Carried carried;
    carried.preview = larger_;
    carried.preview_maximised = maximised;
    placement_.Take(carried);
    placement_.Place(true, window_->frameGeometry());
    window_->showNormal();
    ExpectWithinTheArea("shown again");
  }
}

}  // namespace
}  // namespace vantisol
