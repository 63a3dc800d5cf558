// The main window in this process: settings and toggles against the pipeline, the store and
// analytics; the welcome overlay, the preview switch, calibration and the advanced panel's size
// handling. Cross-process behaviour is in program_test.cc.

#include "main_window/main_window.h"

#include <glbinding/AbstractFunction.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "face_tracking/face_tracker.h"
#include "frame_limit.h"
#include "leak_check.h"
#include "main_window/advanced_settings_widget.h"
#include "main_window/calib_widget.h"
#include "main_window/gl_version.h"
#include "opengl_qt/texture_render_widget.h"
#include "own_test.h"
#include "plugin_interface/plugin_interface.h"
#include "program_test_support.h"
#include "release_borrower.h"
#include "soak.h"
#include "test_folder.h"
#include "utils/sanitizers.h"
#include "utils/shared_memory_image.h"
#include "utils/signal.h"
#include "vantisol_pipeline/vantisol_pipeline.h"
#include "watchdog.h"
#include "widgets/welcome_widget.h"
#include "x11_windows.h"

namespace vantisol {
namespace {

using test::BoxCloser;
using test::ChildRuns;
using test::Describe;
using test::Hits;
using test::HttpTestServer;
using test::PassesInAProcessOfItsOwn;
using test::Settles;
using test::Text;
using test::Waits;

// A wait ends as soon as its condition holds. Most conditions here come with the window's frames:
// its preview and frame rate, a client's size, which the render thread reads from the channel, an
// old window that goes once its render thread has finished its frame. Without a limit of its own,
// a wait gives them as long as a frame may take. A limit in milliseconds is for a plain build; the
// sanitizer builds run the window and its pipeline several times slower.
bool WaitFor(const std::function<bool()>& condition, int limit_ms) {
  return test::WaitFor(condition, limit_ms * test::kTimeScale);
}
bool WaitFor(const std::function<bool()>& condition) {
  return test::WaitFor(condition, test::kFrameLimitMs);
}

// The window has shown frames: its frame-rate label follows them.
bool ShowsFrames(MainWindow* window) {
  return window->advanced_settings()->fps_label->text().startsWith("FPS: ");
}

TEST(GlVersionTest, LeadingDigitsOfEachPartDecide) {
  struct Case {
    const char* text;
    int major, minor;
    bool sufficient;
  } cases[] = {
      {"4.5 (Core Profile) Mesa 22.3.6", 4, 5, true},
      {"4.3", 4, 3, true},
      {"4.10 NVIDIA 123.4", 4, 10, true},
      {"4.2.0 Build 10", 4, 2, false},
      {"3.3 (Compatibility Profile) Mesa", 3, 3, false},
      {"5.0", 5, 0, true},
      {"", 0, 0, false},
      {"OpenGL ES 3.2", 0, 2, false},
  };
  for (const Case& c : cases) {
    const GlVersion version = ParseGlVersion(c.text);
    EXPECT_EQ(version.major, c.major) << c.text;
    EXPECT_EQ(version.minor, c.minor) << c.text;
    EXPECT_EQ(IsGlVersionSufficient(version), c.sufficient) << c.text;
  }
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseOwnStores(folder_.str(), server_);
    QSettings().setValue("background_path", VANTISOL_BACKGROUND);
  }

  void TearDown() override {
    Close();
    unsetenv("VANTISOL_REGISTRY");
    unsetenv("VANTISOL_CAMERA_SCENARIO");
  }

  // Runs the application's event loop until the program quits, for at most `limit_ms` (scaled as
  // the waits are); returns the exit code (2 when the limit ended it).
  static int RunUntilQuit(int limit_ms) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    limit.start(limit_ms * test::kTimeScale);
    return QApplication::exec();
  }

  // The window's GL set-up waits for the render thread's start-up hand-shake, and closing it for
  // the render thread's end after its frame in flight, with no limit of their own.
  MainWindow* Start() {
    Close();
    window_ = std::make_unique<MainWindow>();
    // A post the program gives up on is sent again and reaches the server twice. On a busy
    // machine or under a sanitizer the GUI thread, which also runs this test's server, can stall
    // beyond the program's limit on a post (set before the event loop runs, the longer limit also
    // covers the post already under way).
    window_->analytics()->setPostTimeout(60000 * test::kTimeScale);
    test::Bounded(
        "the window's GL set-up (the render thread's start-up hand-shake)",
        [this] {
          window_->show();
          test::WaitFor([this] { return window_->isValid(); },
                        int(test::kStartLimit.count()) * 1000);
        },
        test::kStartLimit);
    return window_.get();
  }

  void Close() {
    test::Bounded(
        "closing the window (the render thread's end)", [this] { window_.reset(); },
        test::kFrameLimit);
  }

  // The "Feature Toggle" events sent since the last call.
  // Waits up to `limit_ms` for a new hit: long enough for a slow sanitizer build where hits are
  // expected, short where the test expects none.
  QStringList NewToggleEvents(int limit_ms = 20000) {
    // Hits wait for the send tick; this sends them now.
    window_->analytics()->startSending();
    const size_t before = Hits(server_).size();
    WaitFor([&] { return !window_->analytics()->isSending() && Hits(server_).size() > before; },
            limit_ms);
    const auto hits = Hits(server_);
    QStringList events;
    for (size_t i = seen_hits_; i < hits.size(); ++i) {
      if (hits[i]["ec"] == "Feature Toggle") events << Describe(hits[i]);
    }
    seen_hits_ = hits.size();
    return events;
  }

  static QVariant Stored(const QString& key) { return QSettings().value(key); }

  test::TemporaryFolder folder_;
  HttpTestServer server_;
  std::unique_ptr<MainWindow> window_;
  size_t seen_hits_ = 0;
};

TEST_F(MainWindowTest, FreshStoreStartsWithTheDefaultsAndTheWelcome) {
  QSettings().remove("background_path");
  BoxCloser closer;  // the test binary's folder has no background picture
  MainWindow* window = Start();
  const VantisolPipeline::Settings settings = window->pipeline()->settings();
  EXPECT_TRUE(settings.color_correction);
  EXPECT_TRUE(settings.automatic_camera);
  EXPECT_EQ(settings.background_mode, 0);
  EXPECT_FALSE(settings.face_undistortion);
  EXPECT_FALSE(settings.gaze_correction);
  EXPECT_EQ(settings.blur_amount, 10);
  EXPECT_EQ(settings.face_undistortion_amount, 25);
  EXPECT_EQ(settings.gaze_correction_amount, 30);
  EXPECT_EQ(settings.face_template_scale_width, 100);
  EXPECT_TRUE(window->color_correction_button_->isChecked());
  EXPECT_TRUE(window->automatic_camera_button_->isChecked());
  EXPECT_TRUE(window->video_preview_button_->isChecked());
  EXPECT_FALSE(window->background_blur_button_->isChecked());
  EXPECT_FALSE(window->blur_slider_->isVisible());
  EXPECT_EQ(window->windowTitle(), "Vantisol - 2.6.3 Alpha");
  ASSERT_NE(window->welcome_widget(), nullptr);
  EXPECT_TRUE(window->welcome_widget()->isVisible());
  EXPECT_EQ(window->welcome_widget()->size(), window->size());
  // The default picture is looked for beside the program; it is absent here, so the error box
  // names the path, and the default is stored.
  const QString expected = QCoreApplication::applicationDirPath() + "/background.jpg";
  ASSERT_TRUE(WaitFor([&] { return !closer.boxes().isEmpty(); }, 20000));
  EXPECT_EQ(closer.boxes().value(0), "Error|Could not set background: " + expected);
  EXPECT_EQ(Stored("background_path").toString(), expected);
  EXPECT_TRUE(WaitFor([&] {
    return Describe(Hits(server_))
        .contains(
            "exception:Could not set "
            "background: " +
            expected + ":0");
  }));
  // Applying stored values sends no toggle events.
  EXPECT_TRUE(NewToggleEvents(3000).isEmpty());
}

TEST_F(MainWindowTest, BlurAndReplacementExcludeEachOtherAndPersist) {
  MainWindow* window = Start();
  VantisolPipeline* pipeline = window->pipeline();
  window->background_blur_button_->click();
  EXPECT_EQ(pipeline->background_mode(), 1);
  EXPECT_TRUE(window->blur_slider_->isVisible());
  EXPECT_TRUE(Stored("enable_background_blur").toBool());
  EXPECT_EQ(NewToggleEvents(), QStringList{"Feature Toggle/Background Blur/On"});

  window->background_replacement_button_->click();
  EXPECT_EQ(pipeline->background_mode(), 2);
  EXPECT_FALSE(window->background_blur_button_->isChecked());
  EXPECT_FALSE(Stored("enable_background_blur").toBool());
  EXPECT_TRUE(Stored("enable_background_replacement").toBool());
  EXPECT_EQ(NewToggleEvents(), (QStringList{"Feature Toggle/Background Blur/Off",
                                            "Feature Toggle/Background Replacement/On"}));

  // Each toggle is followed by the feature-state view.
  const auto hits = Hits(server_);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.back()["t"], "appview");
  EXPECT_EQ(hits.back()["cd"], "Standalone");
  EXPECT_EQ(hits.back()["cd4"], "false");
  EXPECT_EQ(hits.back()["cd5"], "true");

  window->background_replacement_button_->click();
  EXPECT_EQ(pipeline->background_mode(), 0);

  // The amounts and the other toggles: pipeline, key, event; and all of it after a restart.
  window->gaze_correction_button_->click();
  window->gaze_correction_slider_->setValue(44);
  window->blur_slider_->setValue(17);
  window->face_undistortion_button_->click();
  window->face_undistortion_slider_->setValue(33);
  window->color_correction_button_->click();
  window->automatic_camera_button_->click();
  EXPECT_EQ(
      NewToggleEvents(),
      (QStringList{"Feature Toggle/Background Replacement/Off", "Feature Toggle/Gaze Correction/On",
                   "Feature Toggle/Face Undistortion/On", "Feature Toggle/Color Correction/Off",
                   "Feature Toggle/Automatic Camera/Off"}));
  EXPECT_EQ(window->advanced_settings()->gaze_rotate_face_slider->value(), 44);
  EXPECT_EQ(window->advanced_settings()->gaze_rotate_eyes_slider->value(), 44);
  EXPECT_EQ(Stored("gaze_correction_amount").toInt(), 44);

  window = Start();
  pipeline = window->pipeline();
  const VantisolPipeline::Settings settings = pipeline->settings();
  EXPECT_TRUE(settings.gaze_correction);
  EXPECT_EQ(settings.gaze_correction_amount, 44);
  EXPECT_EQ(settings.blur_amount, 17);
  EXPECT_TRUE(settings.face_undistortion);
  EXPECT_EQ(settings.face_undistortion_amount, 33);
  EXPECT_FALSE(settings.color_correction);
  EXPECT_FALSE(settings.automatic_camera);
  EXPECT_EQ(settings.background_mode, 0);
  EXPECT_EQ(window->gaze_correction_slider_->value(), 44);
  EXPECT_TRUE(window->gaze_correction_slider_->isVisible());
  EXPECT_EQ(window->advanced_settings()->gaze_rotate_eyes_slider->value(), 44);
}

// Every rule that ties one control of the window to another, checked in each direction: the
// state before, one user action, and what must hold after it.
TEST_F(MainWindowTest, TiedControlsFollowInEachDirection) {
  QSettings().setValue("show_welcome", false);
  MainWindow* w = Start();
  VantisolPipeline* pipeline = w->pipeline();
  const auto on = [](QAbstractButton* button) {
    if (!button->isChecked()) button->click();
  };
  const auto off = [](QAbstractButton* button) {
    if (button->isChecked()) button->click();
  };
  struct Rule {
    const char* name;
    std::function<void()> before;
    std::function<void()> action;
    std::function<void()> after;
  };
  const Rule rules[] = {
      {"blur on switches replacement off", [&] { on(w->background_replacement_button_); },
       [&] { w->background_blur_button_->click(); },
       [&] {
         EXPECT_FALSE(w->background_replacement_button_->isChecked());
         EXPECT_FALSE(Stored("enable_background_replacement").toBool());
         EXPECT_TRUE(Stored("enable_background_blur").toBool());
         EXPECT_EQ(pipeline->background_mode(), 1);
         EXPECT_FALSE(w->background_replacement_settings_button->isVisible());
         EXPECT_TRUE(w->blur_slider_->isVisible());
       }},
      {"replacement on switches blur off", [&] { on(w->background_blur_button_); },
       [&] { w->background_replacement_button_->click(); },
       [&] {
         EXPECT_FALSE(w->background_blur_button_->isChecked());
         EXPECT_FALSE(Stored("enable_background_blur").toBool());
         EXPECT_TRUE(Stored("enable_background_replacement").toBool());
         EXPECT_EQ(pipeline->background_mode(), 2);
         EXPECT_FALSE(w->blur_slider_->isVisible());
         EXPECT_TRUE(w->background_replacement_settings_button->isVisible());
       }},
      {"blur off ends blur", [&] { on(w->background_blur_button_); },
       [&] { w->background_blur_button_->click(); },
       [&] {
         EXPECT_EQ(pipeline->background_mode(), 0);
         EXPECT_FALSE(w->blur_slider_->isVisible());
         EXPECT_FALSE(w->background_replacement_button_->isChecked());
       }},
      {"replacement off ends replacement", [&] { on(w->background_replacement_button_); },
       [&] { w->background_replacement_button_->click(); },
       [&] {
         EXPECT_EQ(pipeline->background_mode(), 0);
         EXPECT_FALSE(w->background_replacement_settings_button->isVisible());
         EXPECT_FALSE(w->background_blur_button_->isChecked());
       }},
      {"undistortion on shows its slider", [&] { off(w->face_undistortion_button_); },
       [&] { w->face_undistortion_button_->click(); },
       [&] { EXPECT_TRUE(w->face_undistortion_slider_->isVisible()); }},
      {"undistortion off hides its slider", [&] { on(w->face_undistortion_button_); },
       [&] { w->face_undistortion_button_->click(); },
       [&] { EXPECT_FALSE(w->face_undistortion_slider_->isVisible()); }},
      {"gaze on shows its slider", [&] { off(w->gaze_correction_button_); },
       [&] { w->gaze_correction_button_->click(); },
       [&] { EXPECT_TRUE(w->gaze_correction_slider_->isVisible()); }},
      {"gaze off hides its slider", [&] { on(w->gaze_correction_button_); },
       [&] { w->gaze_correction_button_->click(); },
       [&] { EXPECT_FALSE(w->gaze_correction_slider_->isVisible()); }},
      {"preview off disables calibration", [&] { on(w->video_preview_button_); },
       [&] { w->video_preview_button_->click(); },
       [&] { EXPECT_FALSE(w->calib_button_->isEnabled()); }},
      {"preview on enables calibration", [&] { off(w->video_preview_button_); },
       [&] { w->video_preview_button_->click(); },
       [&] { EXPECT_TRUE(w->calib_button_->isEnabled()); }},
      {"gaze amount up reaches both rotations", [&] { w->gaze_correction_slider_->setValue(10); },
       [&] { w->gaze_correction_slider_->setValue(50); },
       [&] {
         EXPECT_EQ(w->advanced_settings()->gaze_rotate_face_slider->value(), 50);
         EXPECT_EQ(w->advanced_settings()->gaze_rotate_eyes_slider->value(), 50);
       }},
      {"gaze amount down reaches both rotations", [&] { w->gaze_correction_slider_->setValue(50); },
       [&] { w->gaze_correction_slider_->setValue(10); },
       [&] {
         EXPECT_EQ(w->advanced_settings()->gaze_rotate_face_slider->value(), 10);
         EXPECT_EQ(w->advanced_settings()->gaze_rotate_eyes_slider->value(), 10);
       }},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    rule.before();
    rule.action();
    QApplication::processEvents();
    rule.after();
  }
}

TEST_F(MainWindowTest, FollowersTakeTheirButtonsStoredStateAtStart) {
  QSettings().setValue("show_welcome", false);
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored on" : "stored off");
    QSettings().setValue("enable_background_blur", stored);
    QSettings().setValue("enable_background_replacement", false);
    QSettings().setValue("enable_face_undistortion", stored);
    QSettings().setValue("enable_gaze_correction", !stored);
    QSettings().setValue("enable_preview", stored);
    MainWindow* w = Start();
    EXPECT_EQ(w->blur_slider_->isVisible(), stored);
    EXPECT_FALSE(w->background_replacement_settings_button->isVisible());
    EXPECT_EQ(w->face_undistortion_slider_->isVisible(), stored);
    EXPECT_EQ(w->gaze_correction_slider_->isVisible(), !stored);
    EXPECT_EQ(w->calib_button_->isEnabled(), stored);
    QSettings().setValue("enable_background_blur", false);
    QSettings().setValue("enable_background_replacement", stored);
    w = Start();
    EXPECT_FALSE(w->blur_slider_->isVisible());
    EXPECT_EQ(w->background_replacement_settings_button->isVisible(), stored);
  }
}

TEST_F(MainWindowTest, StoredValuesAreReadWithQtsConversions) {
  // Every stored amount reaches the pipeline as its slider shows it.
  const struct {
    const char* key;
    QVariant stored;
    std::function<const QAbstractSlider*(MainWindow*)> slider;
    int PipelineSettings::*reached;
    int shown;
  } amounts[] = {
      {"blur_amount", 50, [](MainWindow* w) { return w->blur_slider_; },
       &PipelineSettings::blur_amount, 30},
      // Text that is no number reads as 0.
      {"face_undistortion_amount", "lots",
       [](MainWindow* w) { return w->face_undistortion_slider_; },
       &PipelineSettings::face_undistortion_amount, 0},
      {"gaze_correction_amount", 2147483647,
       [](MainWindow* w) { return w->gaze_correction_slider_; },
       &PipelineSettings::gaze_correction_amount, 60},
      {"face_template_scale_width", 500,
       [](MainWindow* w) { return w->calib_widget()->width_slider_; },
       &PipelineSettings::face_template_scale_width, 120},
      {"face_template_scale_height", -5,
       [](MainWindow* w) { return w->calib_widget()->height_slider_; },
       &PipelineSettings::face_template_scale_height, 80},
  };
  QSettings store;
  for (const auto& amount : amounts) store.setValue(amount.key, amount.stored);
  store.setValue("enable_background_blur", true);
  store.setValue("enable_background_replacement", true);
  store.setValue("enable_gaze_correction", "yes");
  store.setValue("enable_automatic_camera", "false");
  store.sync();
  test::LogRecorder log;
  MainWindow* window = Start();
  const VantisolPipeline::Settings settings = window->pipeline()->settings();
  // Replacement comes later at start-up and wins; blur's key is rewritten.
  EXPECT_EQ(settings.background_mode, 2);
  EXPECT_FALSE(window->background_blur_button_->isChecked());
  EXPECT_FALSE(Stored("enable_background_blur").toBool());
  for (const auto& amount : amounts) {
    SCOPED_TRACE(amount.key);
    EXPECT_EQ(amount.slider(window)->value(), amount.shown);
    EXPECT_EQ(settings.*amount.reached, amount.shown);
    const int stored = amount.stored.toInt();
    EXPECT_EQ(log.Count(QString("WARNING Stored %1 %2 limited to %3")
                            .arg(amount.key)
                            .arg(stored)
                            .arg(amount.shown)),
              stored == amount.shown ? 0 : 1);
  }
  // Text other than "", "0" and "false" reads as true.
  EXPECT_TRUE(settings.gaze_correction);
  EXPECT_FALSE(settings.automatic_camera);
  // The store is not repaired.
  EXPECT_EQ(Stored("enable_gaze_correction").toString(), "yes");
  EXPECT_EQ(Stored("blur_amount").toInt(), 50);
}

TEST_F(MainWindowTest, WelcomeKeepsThePreviewOnUntilDeclined) {
  QSettings().setValue("enable_preview", false);
  MainWindow* window = Start();
  ASSERT_NE(window->welcome_widget(), nullptr);
  EXPECT_TRUE(window->preview_enabled());
  EXPECT_TRUE(window->video_preview_button_->isChecked());
  EXPECT_TRUE(window->preview_container()->isVisible());
  window->resize(window->width() + 120, window->height() + 40);
  QApplication::processEvents();
  const WelcomeWidget* welcome = window->welcome_widget();
  EXPECT_EQ(welcome->size(), window->size());
  EXPECT_LE(
      std::abs(welcome->message_frame_->geometry().center().x() - window->rect().center().x()), 1);
  // OK with the box unchecked: shown again next time.
  welcome->ok_button_->pressed();
  EXPECT_TRUE(Stored("show_welcome").toBool());
  EXPECT_FALSE(welcome->isVisible());

  window = Start();
  ASSERT_NE(window->welcome_widget(), nullptr);
  window->welcome_widget()->show_welcome_checkbox_->setChecked(true);
  window->welcome_widget()->ok_button_->pressed();
  EXPECT_FALSE(Stored("show_welcome").toBool());

  // No overlay now, and the stored preview setting is honoured.
  window = Start();
  EXPECT_EQ(window->welcome_widget(), nullptr);
  EXPECT_FALSE(window->preview_enabled());
  EXPECT_FALSE(window->preview_container()->isVisible());
  EXPECT_FALSE(window->calib_button_->isEnabled());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainWindowTest, PreviewOffKeepsTheRightEdgeAndChangesTheFrameButtons) {
  QSettings().setValue("show_welcome", false);
  MainWindow* window = Start();
  ASSERT_TRUE(window->preview_enabled());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  QApplication::processEvents();
  const int right = window->frameGeometry().right();
  const int width = window->frameGeometry().width();
  window->video_preview_button_->click();
  QApplication::processEvents();
  EXPECT_FALSE(window->preview_container()->isVisible());
  EXPECT_LT(window->frameGeometry().width(), width - 100);
  EXPECT_EQ(window->frameGeometry().right(), right);
  EXPECT_FALSE(window->calib_button_->isEnabled());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(Stored("enable_preview").toBool());
  EXPECT_EQ(NewToggleEvents(), QStringList{"Feature Toggle/Preview Video/Off"});
  window->video_preview_button_->click();
  QApplication::processEvents();
  EXPECT_TRUE(window->calib_button_->isEnabled());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Whatever the order of the steps that make a frame, a borrower of the output texture that takes it
// the moment the render thread lets it go sees the frame with its watermark.
TEST_F(MainWindowTest, NoBorrowerOfTheOutputSeesAFrameWithoutItsWatermark) {
  QSettings().setValue("show_welcome", false);
  // Framed in tiles, and the whole picture drawn straight into the output.
  for (const bool automatic_camera : {true, false}) {
    SCOPED_TRACE(automatic_camera ? "automatic camera" : "no automatic camera");
    QSettings().setValue("enable_automatic_camera", automatic_camera);
    MainWindow* window = Start();
    ASSERT_EQ(window->pipeline()->automatic_camera(), automatic_camera);
    // The output texture and the render thread, from the first frame. (The handler may run again
    // while this test ends: it holds what it uses.)
    using Published = std::pair<std::shared_ptr<LockedTexture>, std::thread::id>;
    auto published = std::make_shared<std::promise<Published>>();
    auto once = std::make_shared<std::once_flag>();
    std::future<Published> first_frame = published->get_future();
    utils::ScopedConnection first = window->pipeline()->output_signal_.connect(
        [published, once](std::shared_ptr<LockedTexture> texture, LatencyCalculator) {
          std::call_once(*once, [&] {
            published->set_value({texture, std::this_thread::get_id()});
          });
        });
    ASSERT_EQ(first_frame.wait_for(test::kFrameLimit), std::future_status::ready);
    const auto [output, render_thread] = first_frame.get();
    // How far each frame, as the borrower took it, is from the mark at its place.
    std::mutex mutex;
    std::vector<double> differences;
    auto borrower =
        std::make_unique<test::ReleaseBorrower>(*output, render_thread, [&](const Image& frame) {
          const QImage picture(frame.data.get(), frame.size.width, frame.size.height,
                               frame.size.width * 3, QImage::Format_RGB888);
          std::lock_guard<std::mutex> lock(mutex);
          differences.push_back(test::WatermarkDifference(picture, 0.0));
        });
    const bool enough = WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return differences.size() >= 30;
    });
    borrower.reset();
    ASSERT_TRUE(enough);
    std::lock_guard<std::mutex> lock(mutex);
    const int unmarked = int(std::count_if(differences.begin(), differences.end(),
                                           [](double difference) { return difference >= 40.0; }));
    EXPECT_EQ(unmarked, 0) << "of " << differences.size() << " frames";
  }
}

TEST_F(MainWindowTest, CalibrationReachesTheFaceTrackerAndResets) {
  QSettings().setValue("face_template_scale_height", 95);
  MainWindow* window = Start();
  VantisolPipeline* pipeline = window->pipeline();
  EXPECT_EQ(pipeline->settings().face_template_scale_height, 95);
  CalibWidget* calib = window->calib_widget();
  EXPECT_EQ(calib->height_slider_->value(), 95);
  window->calib_button_->pressed();
  EXPECT_TRUE(calib->isVisible());
  const QPoint place = calib->pos();
  window->calib_button_->pressed();
  EXPECT_EQ(calib->pos(), place);

  calib->width_slider_->setValue(110);
  EXPECT_EQ(Stored("face_template_scale_width").toInt(), 110);
  EXPECT_EQ(Stored("face_template_scale_height").toInt(), 95);
  auto scale = [pipeline] {
    auto tracker = pipeline->face_tracker();
    return tracker ? tracker->base_template_->scale_ : std::array<float, 3>{0, 0, 0};
  };
  EXPECT_FLOAT_EQ(scale()[0], 1.10f);
  EXPECT_FLOAT_EQ(scale()[1], 0.95f);

  calib->reset_button_->pressed();
  EXPECT_EQ(calib->width_slider_->value(), 100);
  EXPECT_EQ(calib->height_slider_->value(), 100);
  EXPECT_EQ(Stored("face_template_scale_width").toInt(), 100);
  EXPECT_EQ(Stored("face_template_scale_height").toInt(), 100);
  EXPECT_FLOAT_EQ(scale()[0], 1.0f);
  EXPECT_FLOAT_EQ(scale()[1], 1.0f);
  calib->ok_button_->pressed();
  EXPECT_FALSE(calib->isVisible());
}

TEST_F(MainWindowTest, AnUnwritableStoreIsToldOnceAndTheProgramGoesOn) {
  QSettings().setValue("show_welcome", false);
  MainWindowStarter starter;
  MainWindow* window = starter.window();
  // The store's folder would lie under a regular file: nobody can create it, root included.
  const QString blocker = QString::fromStdString(folder_.str()) + "/blocker";
  ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + "/config");
  const QString file = blocker + "/config/Vantisol/Vantisol.conf";
  const auto boxes = [] {
    QList<QMessageBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box != nullptr && box->isVisible()) shown << box;
    }
    return shown;
  };
  test::LogRecorder log;
  BoxCloser closer;  // the rebuilt window finds no stored picture
  window->gaze_correction_button_->click();
  window->gaze_correction_slider_->setValue(12);
  EXPECT_TRUE(window->pipeline()->gaze_correction());
  EXPECT_EQ(window->pipeline()->settings().gaze_correction_amount, 12);
  EXPECT_EQ(log.Count("WARNING Settings cannot be written to " + file + ": Not a directory"), 1);
  ASSERT_EQ(boxes().size(), 1);
  EXPECT_FALSE(boxes()[0]->isModal());
  EXPECT_EQ(boxes()[0]->text(),
            "Settings will not be kept: Vantisol cannot write " + file +
                " (Not a directory). Your changes apply until Vantisol closes.");

  // A rebuilt window belongs to the same run: nothing is said again.
  QPointer<MainWindow> first = window;
  window->advanced_settings()->reset_pipeline_button->pressed();
  ASSERT_TRUE(WaitFor([&] { return first.isNull() && starter.window() != nullptr; }));
  starter.window()->gaze_correction_button_->click();
  EXPECT_TRUE(boxes().isEmpty());
  EXPECT_EQ(log.Count("Settings cannot be written"), 1);
}

// Run by the test below, with the driver's renderer string set through Mesa's own switch. Its
// window's start, its first frame and its close.
constexpr ChildRuns kAltARuns{Waits().Starts(1).Frames(2)};
TEST_F(MainWindowTest, DISABLED_AltAShowsTheAdvancedPanel) {
  const QString renderer = qEnvironmentVariable("force_gl_renderer");
  ASSERT_FALSE(renderer.isEmpty());
  MainWindow* window = Start();
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(window, &plain);
  EXPECT_FALSE(window->advanced_settings()->isVisible());
  QKeyEvent with_alt(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, "a");
  QApplication::sendEvent(window, &with_alt);
  EXPECT_TRUE(with_alt.isAccepted());
  EXPECT_TRUE(window->advanced_settings()->isVisible());
  QLabel* card = window->advanced_settings()->graphics_card_info_label;
  EXPECT_TRUE(card->text().startsWith("Graphics Card: ")) << card->text().toStdString();
  EXPECT_TRUE(card->text().contains(renderer)) << card->text().toStdString();
  const QImage drawn = card->grab().toImage();
  int red = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor pixel = drawn.pixelColor(x, y);
      red += pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
    }
  EXPECT_EQ(red, 0) << "the label draws the renderer's markup";
  // The frame-rate label follows the pipeline once frames arrive.
  EXPECT_TRUE(WaitFor([&] { return ShowsFrames(window); }));
}

// The driver's strings are outside text: markup in them reads as written. Mesa reads its switch
// when a process makes its first GL context, and then keeps a copy of the option for good: the
// window runs in a process of its own, without the leak checker.
TEST_F(MainWindowTest, AltAShowsTheAdvancedPanel) {
  test::SkipLeakCheckInChildren();
  PassesInAProcessOfItsOwn<kAltARuns>("MainWindowTest.DISABLED_AltAShowsTheAdvancedPanel",
                                      {"force_gl_renderer=<font color=red size=6>Renderer</font>"});
}

// The window's set-up, without its threads under test: the thread sanitizer's run leaves it out.
class AdvancedPanelTest : public MainWindowTest {};

// The sizes a window takes, and how often the X server shows it.
class WindowWatch : public QObject {
 public:
  explicit WindowWatch(QWidget* window) {
    window->installEventFilter(this);
    window->winId();  // Gives it its window handle.
    window->windowHandle()->installEventFilter(this);
  }
  std::vector<QSize> sizes;
  int exposes = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) sizes.push_back(static_cast<QResizeEvent*>(event)->size());
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) ++exposes;
    return false;
  }
};

// Run by the tests below on a display of its own with a window manager: the panel as Alt+A opens
// it fits the free part of the screen with the frame around it and shows every line, when it first
// opens, when it opens again, and when it opens again after the user dragged it or the program
// moved it down and past the right edge, and it takes no larger size on the way. A size the user
// gives it stays when it is shown again, and the wheel over a control scrolls it until the user
// chooses the control.
//
// The child's waits: the window's start; the main window's frame; each opening's 10 s and its
// closing; the user's size, its repaint and the three controls' focus and two wheel turns each;
// the drag and the move, each the window manager's catching up, the step and its settling.
constexpr ChildRuns kFramedPanelRuns{
    Waits().Starts(1).AtOnce(1 + 4 + 11 + 2 * 3).Of(4, std::chrono::seconds(10 * test::kTimeScale)),
    1, Waits().AtOnce(2)};
TEST_F(AdvancedPanelTest, DISABLED_OnAFramedScreen) {
  test::X11Windows x11;
  QSettings().setValue("show_welcome", false);
  MainWindow* window = Start();
  // The user sees the main window before pressing Alt+A.
  ASSERT_TRUE(Settles([&] { return x11.Frame(window->winId()) != x11.Geometry(window->winId()); }))
      << "no window manager framed the main window";
  AdvancedSettingsWidget* panel = window->advanced_settings();
  QScrollArea* area = panel->scroll_area;
  QScrollBar* down = area->verticalScrollBar();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The panel on the screen as the X server has it, scrolled to the end.
  struct Look {
    QRect frame, panel, view, last_line, scroll_bar;
    int sideways, downwards;
    std::string Text() const {
      std::string text = "sideways " + std::to_string(sideways);
      for (const auto& [name, rect] : {std::pair{" frame ", frame},
                                       {" panel ", panel},
                                       {" view ", view},
                                       {" last line ", last_line}}) {
        text += name + test::Text(rect);
      }
      return text;
    }
  };
  auto look = [&] {
    down->setValue(down->maximum());
    const QRect client = x11.Geometry(panel->winId());
    auto at = [&](const QWidget* part) {
      return QRect(client.topLeft() + part->mapTo(panel, QPoint()), part->size());
    };
    return Look{x11.Frame(panel->winId()),
                client,
                at(area->viewport()),
                at(panel->graphics_card_info_label),
                down->isVisible() ? at(down) : QRect(),
                area->horizontalScrollBar()->maximum(),
                down->maximum()};
  };
  // Framed, on the screen, nothing cut sideways, as tall as the content or the screen, and every
  // line and the scroll bar in sight.
  auto fits = [&](const Look& seen) {
    return seen.frame != seen.panel && screen.contains(seen.frame) && seen.sideways == 0 &&
           (seen.downwards == 0 || seen.frame.height() == screen.height()) &&
           seen.view.contains(seen.last_line) && screen.contains(seen.view) &&
           (seen.scroll_bar.isNull() || screen.contains(seen.scroll_bar));
  };
  WindowWatch watch(panel);
  for (const char* opening : {"first", "again", "again after a drag", "again after a move"}) {
    watch.sizes.clear();
    const int shown = watch.exposes;
    x11.PressKey(window->winId(), "a", true);
    Look seen{};
    // Settled once the X server has shown it.
    WaitFor(
        [&] {
          seen = look();
          return watch.exposes > shown && fits(seen);
        },
        10000);
    EXPECT_GT(watch.exposes, shown) << opening << " opening not shown";
    EXPECT_TRUE(fits(seen)) << opening << " opening on " << screen.width() << "x" << screen.height()
                            << ": " << seen.Text();
    // Not even before the window manager framed it.
    const QSize around = seen.frame.size() - seen.panel.size();
    for (const QSize& size : watch.sizes) {
      EXPECT_LE(size.width() + around.width(), screen.width()) << opening << " opening";
      EXPECT_LE(size.height() + around.height(), screen.height()) << opening << " opening";
    }
    if (std::string(opening) == "first") {
      // The user makes it smaller; shown again, it keeps that size.
      const QSize given(panel->width(), panel->height() / 2);
      panel->resize(given);
      ASSERT_TRUE(Settles([&] { return x11.Geometry(panel->winId()).size() == given; }));
      const int exposes = watch.exposes;
      x11.Uncover(panel->winId());
      ASSERT_TRUE(Settles([&] { return watch.exposes > exposes; }));
      ASSERT_EQ(panel->height(), given.height()) << "the size the user gave, after a repaint";
      // A control the user has not chosen leaves the wheel to the panel, which scrolls.
      panel->activateWindow();
      for (QWidget* control : std::initializer_list<QWidget*>{panel->sigma_spatial_spinbox,
                                                              panel->gaze_rotate_face_slider,
                                                              panel->resolutions_combo_box}) {
        const QMetaProperty value = control->metaObject()->userProperty();
        for (const bool chosen : {false, true}) {
          if (chosen) {
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(Settles([&] { return control->hasFocus(); }));
          }
          // At the top of the view, with room to scroll up.
          down->setValue(control->mapTo(area->widget(), QPoint()).y());
          const QVariant before = value.read(control);
          const int scrolled = down->value();
          x11.WheelUp(x11.Geometry(panel->winId()).topLeft() +
                      control->mapTo(panel, control->rect().center()));
          Settles([&] { return value.read(control) != before || down->value() != scrolled; });
          const std::string what = control->objectName().toStdString() +
                                   (chosen ? " chosen, " : " not chosen, ") +
                                   before.toString().toStdString() + " to " +
                                   value.read(control).toString().toStdString();
          EXPECT_EQ(value.read(control) != before, chosen) << what;
          EXPECT_EQ(down->value() != scrolled, !chosen) << what;
        }
      }
    }
    const bool drag = std::string(opening) == "again";
    if (drag || std::string(opening) == "again after a drag") {
      const WId id = panel->winId();
      const QPoint past(screen.right() + 1 - panel->width() / 2, screen.center().y());
      ASSERT_TRUE(x11.WindowManagerCaughtUp());
      if (drag) {
        // The user drags it by its title down and past the right edge. A window manager places
        // it anew when it opens again.
        const QRect frame = x11.Frame(id);
        const QPoint title((frame.left() + frame.right()) / 2,
                           (frame.top() + x11.Geometry(id).top()) / 2);
        x11.Drag(title, title + past - frame.topLeft());
      } else {
        // The program's own place for it, which a window manager keeps when it opens again, as
        // far down and right as the window manager lets it go.
        panel->move(past);
        ASSERT_TRUE(x11.WindowManagerCaughtUp());
      }
      ASSERT_TRUE(Settles([&] { return panel->geometry() == x11.Geometry(id); }));
      const QRect out = x11.Frame(id);
      ASSERT_FALSE(screen.contains(out))
          << opening << ": still in the free area, frame " << out.x() << "," << out.y() << " "
          << out.width() << "x" << out.height();
    }
    // Closed from its frame.
    x11.Close(panel->winId());
    ASSERT_TRUE(Settles([&] { return !panel->isVisible(); }));
  }
}

// A window manager, one with a task bar that leaves less than the screen free among them, and a
// screen that the panel's lines overfill or not: a test of its own each, for ctest's limit.
struct PanelScreen {
  const char* manager;
  const char* size;
};
void PrintTo(const PanelScreen& screen, std::ostream* out) {
  *out << screen.manager << " at " << screen.size;
}
class FramedPanelTest : public MainWindowTest, public testing::WithParamInterface<PanelScreen> {};

TEST_P(FramedPanelTest, FitsTheFreeAreaWithTheWindowManagersFrame) {
  const test::FramedScreen screen(GetParam().manager, GetParam().size);
  ASSERT_FALSE(screen.variable().empty()) << "scripts/setup installs it: " << screen.output();
  PassesInAProcessOfItsOwn<kFramedPanelRuns>("AdvancedPanelTest.DISABLED_OnAFramedScreen",
                                             {screen.variable()});
}

INSTANTIATE_TEST_SUITE_P(WindowManagersAndScreens, FramedPanelTest,
                         testing::Values(PanelScreen{"openbox --sm-disable", "1366x768"},
                                         PanelScreen{"openbox --sm-disable", "1600x1000"},
                                         PanelScreen{"icewm", "1366x768"},
                                         PanelScreen{"icewm", "1600x1000"}),
                         [](const testing::TestParamInfo<PanelScreen>& info) {
                           const std::string command = info.param.manager;
                           return command.substr(0, command.find(' ')) + "_" + info.param.size;
                         });

// The windows the program shows, as a window manager gets them, without their threads under test.
class WindowIconTest : public MainWindowTest {};

// A window manager shows a placeholder in the title bar and the task bar of a window that gives it
// no icon. Every window the user opens gives it one of the program's two pictures (its icon, or the
// tray's): the main window (the welcome message is part of it), the advanced panel through Alt+A,
// the calibration panel through its button, and the background's file dialog and the box that says
// the chosen file cannot be used.
TEST_F(WindowIconTest, EveryWindowGivesTheWindowManagerTheProgramsIcon) {
  QSettings().setValue("show_welcome", false);
  QFile unusable(QString::fromStdString(folder_.str() + "/not a picture.png"));
  ASSERT_TRUE(unusable.open(QIODevice::WriteOnly) && unusable.write("text", 4) == 4);
  unusable.close();
  test::X11Windows x11;
  MainWindowStarter starter;
  MainWindow* window = starter.window();
  // As Qt hands an icon to a window manager: a picture for each size it has.
  auto pictures = [](const QIcon& icon) {
    std::vector<QImage> all;
    for (const QSize& size : icon.availableSizes())
      all.push_back(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
    return all;
  };
  const std::vector<std::vector<QImage>> program = {pictures(QIcon(":/logo.ico")),
                                                    pictures(QIcon(":/icon.png"))};
  ASSERT_FALSE(program[0].empty() || program[1].empty()) << "the program's pictures";
  QStringList checked;
  auto gives_the_programs = [&](QWidget* shown) {
    checked << shown->windowTitle();
    // Once the X server shows it, it has what the window said before.
    ASSERT_TRUE(Settles([&] { return x11.Find(shown->windowTitle(), getpid()).size() == 1; }))
        << shown->windowTitle().toStdString() << " not shown";
    const std::vector<QImage> given = x11.Icons(shown->winId());
    std::string sizes;
    for (const QImage& picture : given)
      sizes += " " + std::to_string(picture.width()) + "x" + std::to_string(picture.height());
    const bool known = std::find(program.begin(), program.end(), given) != program.end();
    EXPECT_TRUE(known) << shown->windowTitle().toStdString() << ": pictures of"
                       << (sizes.empty() ? std::string(" no size") : sizes);
  };
  // The dialog and the box run loops of their own: they are checked and answered from there.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    answer.stop();  // the wait below runs the loop
    gives_the_programs(modal);
    answer.start();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      dialog->selectFile(unusable.fileName());
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog takes the selected file
    } else {
      modal->close();
    }
  });
  answer.start(50);

  gives_the_programs(window);
  x11.PressKey(window->winId(), "a", true);
  ASSERT_TRUE(Settles([&] { return window->advanced_settings()->isVisible(); }));
  gives_the_programs(window->advanced_settings());
  window->calib_button_->click();
  ASSERT_TRUE(window->calib_widget()->isVisible());
  gives_the_programs(window->calib_widget());
  window->background_replacement_settings_button->click();
  EXPECT_EQ(checked.join(", ").toStdString(),
            "Vantisol - 2.6.3 Alpha, Advanced Settings, Adapt face mask, Select background image, "
            "Error");
}

// The window as a window manager shows it, without its threads under test: the thread sanitizer's
// run leaves it out.
class FramedWindowTest : public MainWindowTest {};

// Run by the tests below on a display of their own with a window manager. The preview's arrow,
// pressed as the user presses it, hides and shows the preview any number of times with the window
// mapped and managed throughout, and minimise and maximise offered only with the preview. The
// preview comes back at the size it had; the right edge stays where it was while the whole frame
// fits the free part of the screen, and otherwise the frame moves just enough to fit. A click on
// the tray icon brings back a window that the window manager has let go while Qt holds it shown.
// With VANTISOL_TEST_TRAY set, the window manager's tray must show the icon and the click goes to
// it; without a tray the test activates the icon as a click would.
//
// Run under two window managers, each on a screen the test starts. The child's waits: two starts
// and two closes; at once, the first placing (2), eleven presses (4 each: the screen still, the
// press, the place), three drags (4 each: the screen still, the drag's steps, the place), the
// withdrawal and the tray (4), the second placing (2).
constexpr ChildRuns kPreviewArrowRuns{
    Waits().Starts(2).Frames(2).AtOnce(2 + 11 * 4 + 3 * 4 + 4 + 2), 2, Waits().AtOnce(2 * 2)};
TEST_F(FramedWindowTest, DISABLED_PreviewArrowOnAFramedScreen) {
  test::X11Windows x11;
  const bool tray = std::getenv("VANTISOL_TEST_TRAY") != nullptr;
  QSettings().setValue("show_welcome", false);
  MainWindow* window = Start();
  WId id = window->winId();
  ASSERT_TRUE(Settles([&] { return x11.Managed(id) && x11.Frame(id) != x11.Geometry(id); }))
      << "no window manager framed the main window";
  // Where the window manager puts the window once it has placed it.
  ASSERT_TRUE(x11.WindowManagerCaughtUp());
  x11.WatchUnmaps(id);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QAbstractButton* arrow = window->video_preview_button_;

  struct Seen {
    QRect frame, client;
    bool managed;
    QStringList actions;
    std::string Text() const {
      return "frame " + test::Text(frame) + ", window " + test::Text(client) +
             (managed ? ", managed" : ", NOT managed");
    }
  };
  auto seen = [&] {
    return Seen{x11.Frame(id), x11.Geometry(id), x11.Managed(id), x11.AllowedActions(id)};
  };
  // With the preview the window asks for the minimise and maximise buttons and functions, and
  // the window manager offers to maximise it; without the preview neither. (Some window managers
  // offer minimising to every window.)
  auto offers_both = [&](const Seen& s, bool preview) {
    const std::vector<long> motif = x11.Property(id, "_MOTIF_WM_HINTS");
    const long functions = motif.size() >= 3 ? motif[1] : -1;
    const long decorations = motif.size() >= 3 ? motif[2] : -1;
    // The hints' bits for minimise and maximise, as functions and as buttons.
    const long both_functions = 0x8 | 0x10;
    const long both_buttons = 0x20 | 0x40;
    return (functions & both_functions) == (preview ? both_functions : 0) &&
           (decorations & both_buttons) == (preview ? both_buttons : 0) &&
           s.actions.contains("_NET_WM_ACTION_MAXIMIZE_HORZ") == preview;
  };
  // The screen is still: the window manager has done all it was asked, and the window is laid out
  // where and as large as the screen shows it, not at a size Qt has yet to hear of.
  auto still = [&] {
    return x11.WindowManagerCaughtUp() &&
           Settles([&] { return window->geometry() == x11.Geometry(id); });
  };
  // Once the screen is still, the user drags the window by its title, which moves it, or by its
  // frame's lower right corner, which resizes it, by what `by` gives for where it is; a window
  // manager may hold it back at the screen's edge. Returns what it did.
  enum class Grip { kTitle, kCorner };
  auto drag = [&](Grip grip, const std::function<QPoint(const Seen&)>& by) {
    EXPECT_TRUE(still()) << "not still: " << seen().Text();
    const Seen before = seen();
    const QPoint from = grip == Grip::kCorner
                            ? before.frame.bottomRight() - QPoint(1, 1)
                            : QPoint((before.frame.left() + before.frame.right()) / 2,
                                     (before.frame.top() + before.client.top()) / 2);
    x11.Drag(from, from + by(before));
    Seen settled = before;
    Settles([&] {
      const Seen now = seen();
      const bool same = now.frame == settled.frame && now.client == settled.client;
      settled = now;
      test::Settle(100);
      return same && now.frame != before.frame;
    });
    return settled;
  };
  // Presses the arrow and waits for the window to settle with its frame's right edge at `right`,
  // its top at `top` and the window of `size` (the size Qt laid out when invalid).
  auto press = [&](const std::string& what, int right, int top, QSize size) {
    SCOPED_TRACE(what);
    const bool preview = !window->preview_enabled();
    // The user clicks the arrow where the screen shows it, once it is still.
    ASSERT_TRUE(still()) << "not still: " << seen().Text();
    x11.Click(x11.Geometry(id).topLeft() + arrow->mapTo(window, arrow->rect().center()));
    ASSERT_TRUE(Settles([&] { return window->preview_enabled() == preview; })) << "not pressed";
    if (!size.isValid()) size = window->size();
    Seen s;
    const bool settled = Settles([&] {
      s = seen();
      return s.managed && s.client.size() == size && s.frame.right() == right &&
             s.frame.top() == top && offers_both(s, preview) && area.contains(s.frame);
    });
    EXPECT_TRUE(settled) << (preview ? "shown: " : "hidden: ") << s.Text() << "; wanted right edge "
                         << right << ", top " << top << ", window " << size.width() << "x"
                         << size.height() << ", within " << area.x() << "," << area.y() << " "
                         << area.width() << "x" << area.height() << "; actions "
                         << s.actions.join(' ').toStdString();
    EXPECT_EQ(window->preview_container()->isVisible(), preview);
  };

  // Where the window manager put it: every press keeps the right edge, and the preview comes
  // back as it was.
  const Seen start = seen();
  ASSERT_TRUE(area.contains(start.frame)) << start.Text();
  for (int i = 0; i < 3; ++i) {
    press("hidden, press " + std::to_string(2 * i + 1), start.frame.right(), start.frame.top(),
          QSize());
    ASSERT_LT(window->width(), start.client.width());
    press("shown, press " + std::to_string(2 * i + 2), start.frame.right(), start.frame.top(),
          start.client.size());
  }
  EXPECT_EQ(seen().frame, start.frame);

  // Made larger by the user and dragged past the right edge: hidden, the buttons move left just
  // enough; shown again, at the user's size with that right edge.
  const QMargins around(
      start.client.left() - start.frame.left(), start.client.top() - start.frame.top(),
      start.frame.right() - start.client.right(), start.frame.bottom() - start.client.bottom());
  const QSize wanted(area.width() * 3 / 4, area.height() - around.top() - around.bottom() - 30);
  const QSize user =
      drag(Grip::kCorner, [&](const Seen& s) {
        return QPoint(wanted.width() - s.client.width(), wanted.height() - s.client.height());
      }).client.size();
  ASSERT_TRUE(user.width() > start.client.width() && user.height() > start.client.height())
      << "not made larger: " << seen().Text();
  QRect dragged =
      drag(Grip::kTitle, [&](const Seen& s) {
        return QPoint(area.right() + 60 - s.frame.right(), area.top() + 10 - s.frame.top());
      }).frame;
  ASSERT_GT(dragged.right(), area.right()) << "not dragged past the right edge: " << seen().Text();
  press("hidden past the right edge", area.right(), dragged.top(), QSize());
  press("shown at the right edge", area.right(), dragged.top(), user);

  // Hidden and dragged to the lower left corner: shown, the frame moves right and up just enough.
  press("hidden again", area.right(), dragged.top(), QSize());
  dragged = drag(Grip::kTitle, [&](const Seen& s) {
              return QPoint(area.left() - s.frame.left(), area.bottom() - s.frame.bottom());
            }).frame;
  ASSERT_TRUE(area.contains(dragged) && dragged.left() == area.left() &&
              dragged.bottom() > area.bottom() - 20)
      << "not dragged to the lower left corner: " << seen().Text();
  const QSize framed = user.grownBy(around);
  press("shown from the lower left", area.left() + framed.width() - 1,
        area.bottom() + 1 - framed.height(), user);
  EXPECT_EQ(seen().frame.left(), area.left());
  EXPECT_EQ(seen().frame.bottom(), area.bottom());
  EXPECT_EQ(x11.Unmaps(), 0) << "the window was unmapped on the way";

  // Let go by the window manager: Qt still holds it shown, and the tray icon brings it back.
  x11.Withdraw(id);
  ASSERT_TRUE(Settles([&] { return !x11.Managed(id) && !window->windowHandle()->isExposed(); }));
  ASSERT_TRUE(window->isVisible());
  if (tray) {
    ASSERT_TRUE(Settles([&] { return !window->tray_icon()->geometry().isEmpty(); }))
        << "the window manager's tray shows no icon";
    // Its tray has put the icon in its place.
    ASSERT_TRUE(x11.WindowManagerCaughtUp());
    x11.Click(window->tray_icon()->geometry().center());
  } else {
    emit window->tray_icon()->activated(QSystemTrayIcon::Trigger);
  }
  EXPECT_TRUE(Settles([&] { return x11.Managed(id); })) << "not brought back: " << seen().Text();

  // Started without the preview: the first press shows it at the size a start with it has, its
  // right edge and top where the window manager put it, unless the frame would then leave the
  // screen's free area.
  QSettings().setValue("enable_preview", false);
  window = Start();
  id = window->winId();
  arrow = window->video_preview_button_;
  ASSERT_TRUE(Settles([&] { return x11.Managed(id); }));
  ASSERT_TRUE(x11.WindowManagerCaughtUp());
  const QSize framed_start = start.client.size().grownBy(around);
  press("shown after a start without it",
        std::max(x11.Frame(id).right(), area.left() + framed_start.width() - 1),
        std::min(x11.Frame(id).top(), area.bottom() + 1 - framed_start.height()),
        start.client.size());
}

// Two window managers that take a window's withdrawal and its new buttons differently; the
// second has a tray.
TEST_F(FramedWindowTest, PreviewArrowUnderOpenboxAndIcewm) {
  const struct {
    const char* manager;
    std::vector<std::string> variables;
  } cases[] = {{"openbox --sm-disable", {}}, {"icewm", {"VANTISOL_TEST_TRAY=1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager);
    const test::FramedScreen screen(c.manager, "1366x768");
    ASSERT_FALSE(screen.variable().empty()) << "scripts/setup installs it: " << screen.output();
    std::vector<std::string> variables = c.variables;
    variables.push_back(screen.variable());
    PassesInAProcessOfItsOwn<kPreviewArrowRuns>(
        "FramedWindowTest.DISABLED_PreviewArrowOnAFramedScreen", variables);
  }
}

TEST_F(MainWindowTest, ClosingWithAClientHidesInTheTrayAndTheIconBringsItBack) {
  test::LogRecorder log;
  MainWindow* window = Start();
  auto client = std::make_unique<SharedMemoryImage>(true);
  client->Lock().SetSize(1280, 720);
  ASSERT_TRUE(WaitFor([&] { return window->plugin_interface()->requested_size().width == 1280; }));
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(log.Contains("Tray message: Vantisol is running in the background."));
  // No tray host here: the test activates the icon as a click would.
  emit window->tray_icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Vantisol - 2.6.3 Alpha");
  // The client leaving while the window is visible keeps the program running.
  client.reset();
  ASSERT_TRUE(WaitFor([&] { return window->plugin_interface()->requested_size().width < 1; }));
  test::Settle(200);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ResolutionFollowsTheClientAndTheUser) {
  MainWindow* window = Start();
  AdvancedSettingsWidget* panel = window->advanced_settings();
  QStringList items;
  for (int i = 0; i < panel->resolutions_combo_box->count(); ++i) {
    items << panel->resolutions_combo_box->itemText(i);
  }
  EXPECT_EQ(items,
            (QStringList{"640x480", "960x720", "640x360", "960x540", "1024x675", "1280x720"}));
  EXPECT_EQ(panel->resolutions_combo_box->currentText(), "1280x720");
  auto started = [this, window] {
    window->analytics()->startSending();
    QStringList sizes;
    for (const auto& hit : Hits(server_)) {
      if (hit["ea"] == "Start with Resolution") sizes << hit["el"];
    }
    return sizes;
  };
  ASSERT_TRUE(WaitFor([&] { return started() == QStringList{"1280x720"}; }));

  panel->resolutions_combo_box->setCurrentText("640x360");
  EXPECT_TRUE(WaitFor([&] { return started() == (QStringList{"1280x720", "640x360"}); }));
  EXPECT_EQ(panel->resolution().width, 640);

  // A client's size selects its entry and locks the choice; leaving unlocks it.
  auto client = std::make_unique<SharedMemoryImage>(true);
  client->Lock().SetSize(960, 540);
  ASSERT_TRUE(WaitFor([&] { return !panel->resolutions_combo_box->isEnabled(); }));
  EXPECT_EQ(panel->resolutions_combo_box->currentText(), "960x540");
  EXPECT_TRUE(WaitFor([&] { return started().endsWith("960x540"); }));
  window->analytics()->startSending();
  WaitFor([&] { return !window->analytics()->isSending(); });
  const auto hits = Hits(server_);
  EXPECT_TRUE(std::any_of(hits.begin(), hits.end(),
                          [](const test::Hit& hit) { return hit["cd"] == "Plugin"; }));
  client->Lock().SetSize(800, 600);
  ASSERT_TRUE(WaitFor([&] { return window->plugin_interface()->requested_size().width == 800; }));
  test::Settle(200);
  EXPECT_FALSE(panel->resolutions_combo_box->isEnabled());
  EXPECT_EQ(panel->resolutions_combo_box->currentText(), "960x540");
  client.reset();
  ASSERT_TRUE(WaitFor([&] { return panel->resolutions_combo_box->isEnabled(); }));
  EXPECT_EQ(panel->resolutions_combo_box->currentText(), "960x540");
  // The window is visible: a client leaving does not stop the program.
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ResetRebuildsTheWindowFromTheStore) {
  QSettings().setValue("show_welcome", false);
  QSettings().setValue("enable_face_undistortion", true);
  MainWindowStarter starter;
  QPointer<MainWindow> first = starter.window();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ShowsFrames(first); }));
  first->advanced_settings()->reset_pipeline_button->pressed();
  ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
  MainWindow* second = starter.window();
  // The channel's single-instance guard was released by the old window.
  ASSERT_NE(second->plugin_interface(), nullptr);
  EXPECT_TRUE(second->pipeline()->face_undistortion());
  EXPECT_TRUE(second->isVisible());
}

// glbinding's state slots: each binding it was asked for adds one to every GL function.
struct GlbindingSlots : glbinding::AbstractFunction {
  static int count() { return s_maxpos + 1; }
};

// The fonts the program added: ids are handed out in order; a removed one has no families.
int ApplicationFonts() {
  int count = 0;
  for (int id = 0; id < 10000; ++id) count += !QFontDatabase::applicationFontFamilies(id).isEmpty();
  return count;
}

TEST_F(MainWindowTest, ResetKeepsNothingOfTheOldWindow) {
  QSettings().setValue("show_welcome", false);
  MainWindowStarter starter;
  // A window counts once its frames are shown: its preview and render thread have drawn.
  const auto showing = [&starter] {
    return WaitFor([&] { return starter.window() != nullptr && ShowsFrames(starter.window()); });
  };
  ASSERT_TRUE(showing());
  const auto counts = [] {
    return std::array<int, 4>{ApplicationFonts(), GlbindingSlots::count(),
                              int(QApplication::allWidgets().size()),
                              int(QGuiApplication::allWindows().size())};
  };
  const std::array<int, 4> start = counts();
  for (int press = 1; press <= 2; ++press) {
    QPointer<MainWindow> old = starter.window();
    old->advanced_settings()->reset_pipeline_button->click();
    ASSERT_TRUE(WaitFor([&] { return old.isNull(); })) << "press " << press;
    ASSERT_TRUE(showing()) << "press " << press;
  }
  const std::array<int, 4> after = counts();
  EXPECT_EQ(after[0], start[0]) << "application fonts";
  EXPECT_EQ(after[1], start[1]) << "glbinding's slots";
  EXPECT_EQ(after[2], start[2]) << "widgets";
  EXPECT_EQ(after[3], start[3]) << "windows";
}

// The allocators of the sanitizer trees keep freed memory whatever malloc_trim asks: only the plain
// tree can see the memory given back.
#if !VANTISOL_ADDRESS_SANITIZER() && !VANTISOL_THREAD_SANITIZER()
// Run by the test below in a fresh process, whose resident memory is this test's alone. Its waits:
// the first window's start and frames; for each press the old window's close, the new one's start
// and its frames; the last window's close.
constexpr ChildRuns kResetMemoryRuns{Waits().Starts(1 + 5).Frames(1 + 5 * 2 + 1)};
TEST_F(MainWindowTest, DISABLED_ResetGivesTheOldWindowsMemoryBack) {
  QSettings().setValue("show_welcome", false);
  MainWindowStarter starter;
  // Frames each window shows before memory is read: its render thread's objects are made by then.
  constexpr int kFrames = 30;
  int frames = 0;
  const auto shows_frames = [&] {
    frames = 0;
    QObject::connect(starter.window(), &MainWindow::ImageUpdated, starter.window(),
                     [&frames] { ++frames; });
    return WaitFor([&] { return frames >= kFrames; });
  };
  ASSERT_TRUE(shows_frames()) << "the first window";
  const long before = tools::ProcessResources::Read().resident_kb;
  std::printf("resident memory before the first press: %ld MB\n", before / 1024);
  for (int press = 1; press <= 5; ++press) {
    QPointer<MainWindow> old = starter.window();
    old->advanced_settings()->reset_pipeline_button->click();
    ASSERT_TRUE(WaitFor([&] { return old.isNull() && starter.window() != nullptr; }))
        << "press " << press;
    ASSERT_TRUE(shows_frames()) << "press " << press << ": " << frames << " frames";
    std::printf("resident memory after press %d: %ld MB\n", press,
                tools::ProcessResources::Read().resident_kb / 1024);
  }
  // Each press leaves the old window's freed memory with the allocator, 20 to 35 MB, unless it
  // goes back to the system; then five presses add less than 10 MB.
  EXPECT_LT(tools::ProcessResources::Read().resident_kb - before, 40 * 1024)
      << "kB more after five presses than before them";
}

TEST_F(MainWindowTest, ResetGivesTheOldWindowsMemoryBack) {
  PassesInAProcessOfItsOwn<kResetMemoryRuns>(
      "MainWindowTest.DISABLED_ResetGivesTheOldWindowsMemoryBack");
}
#endif

TEST_F(MainWindowTest, FatalBoxShowsTheSystemsRichTextAsText) {
  QSettings().setValue("show_welcome", false);
  const QString folder = QString::fromStdString(folder_.str());
  QFile registry(folder + "/empty_registry.txt");
  ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
  registry.close();
  const QString scenario = folder + "/<b>x</b>&<br>.json";
  const QString help = "https://vantisol.example/help";
  const struct {
    const char* variable;
    QString value;
    QString shown;  // the message as the box reads
    QStringList links;
  } cases[] = {
      // A store without the camera runtime: no camera is found.
      {"VANTISOL_REGISTRY",
       registry.fileName(),
       "Could not find any cameras. Make sure you have a compatible Intel Realsense Camera as well "
       "as the newest runtime installed.\n\nMore help on vantisol.example.",
       {"https://vantisol.example/cameras", "https://vantisol.example/runtime", help, help}},
      // The runtime refuses a scenario it cannot open; its name reads as markup.
      {"VANTISOL_CAMERA_SCENARIO",
       scenario,
       "CameraRealSense: Could not start the camera runtime: cannot open the scenario " + scenario +
           ": No such file or directory",
       {help}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    setenv(c.variable, c.value.toUtf8().constData(), 1);
    BoxCloser closer;
    Start();
    ASSERT_TRUE(WaitFor([&] { return !closer.shown().isEmpty(); }, 20000)) << "no box opened";
    ASSERT_TRUE(closer.boxes().value(0).startsWith("Critical Error|"));
    const test::ShownText shown = closer.shown().value(0);
    EXPECT_TRUE(
        shown.plain.contains(c.shown + ".\n\nPlease have a look at our support page for help."))
        << shown.plain.toStdString();
    for (const char* source : {"&lt;", "&amp;", "href"}) {
      EXPECT_FALSE(shown.plain.contains(source)) << source << " in " << shown.plain.toStdString();
    }
    EXPECT_EQ(shown.links, c.links);
    EXPECT_EQ(closer.shown().size(), 1);
    // Closing the box stops the program, which reports the failure.
    EXPECT_EQ(RunUntilQuit(30000), 1) << "the program did not end after the box";
    window_.reset();
    unsetenv(c.variable);
  }
}

// The window with the picker's file dialog, whose own thread (Qt's file system model) the thread
// sanitizer cannot follow: its run leaves this out; the program's own threads are tested elsewhere.
class BackgroundPictureTest : public MainWindowTest {};

// A background picture that cannot be read, stored or chosen, is an error box that names it as it
// reads, and the program goes on with the picture it had: also one that the decoder refuses by
// throwing.
TEST_F(BackgroundPictureTest, AnUnreadableOneIsAnErrorBoxAndTheProgramGoesOn) {
  QSettings().setValue("show_welcome", false);
  const QString folder = QString::fromStdString(folder_.str());
  // A PNG of 65 bytes whose header claims 100000 x 100000 pixels.
  const QString huge = folder + "/<b>huge & <br>.png";
  QFile file(huge);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000186a0000186a008020000"
                          "0027309c9f0000000849444154789c030000000001480689d2000000"
                          "0049454e44ae426082"));
  file.close();
  const struct {
    QString path;
    bool chosen;  // in the picker's dialog, else stored
  } cases[] = {{folder + "/<b>absent</b> & <br>.jpg", false}, {huge, false}, {huge, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + (c.chosen ? " chosen" : " stored"));
    QSettings().setValue("background_path", c.chosen ? QString(VANTISOL_BACKGROUND) : c.path);
    BoxCloser closer(c.path);
    MainWindow* window = Start();
    if (c.chosen) {
      window->background_replacement_button_->click();
      window->background_replacement_settings_button->click();
    }
    ASSERT_TRUE(WaitFor([&] { return !closer.shown().isEmpty(); }, 20000)) << "no box opened";
    EXPECT_EQ(closer.boxes().last(), "Error|Could not set background: " + c.path);
    EXPECT_EQ(closer.shown().value(0).plain, "Could not set background: " + c.path);
    EXPECT_TRUE(closer.shown().value(0).links.isEmpty());
    // A stored picture gives way to the default; a chosen one leaves the one in use.
    EXPECT_EQ(Stored("background_path").toString(),
              c.chosen ? QString(VANTISOL_BACKGROUND)
                       : QCoreApplication::applicationDirPath() + "/background.jpg");
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(MainWindowTest, StoppingEndsWithinItsBoundWhileAPostHangs) {
  QSettings().setValue("show_welcome", false);
  MainWindow* window = Start();
  // The start-up hits go out first.
  ASSERT_TRUE(WaitFor(
      [&] {
        window->analytics()->startSending();
        return Describe(Hits(server_)).contains("Camera/Start with Resolution/1280x720") &&
               !window->analytics()->isSending();
      },
      20000))
      << "the start-up hits were not sent";
  test::HttpReply silent;
  silent.hold = true;
  server_.SetDefaultReply(silent);
  // Longer than the test waits: only the bound on stopping can end the program.
  window->analytics()->setPostTimeout(10 * 60 * 1000);
  const size_t before = Hits(server_).size();
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(RunUntilQuit(45000), 0) << "the program still waited for the held post";
  EXPECT_GT(Hits(server_).size(), before) << "the stop's post did not reach the server";
  EXPECT_TRUE(window->analytics()->isSending());
  window_.reset();
}

// The window's tests have a main of their own: a block that one of them leaks must fail the run.
TEST(WindowLeakCheckChild, DISABLED_Leaks) {
  int* volatile lost = new int[3];
  lost[0] = 1;
  lost = nullptr;
}

#if VANTISOL_ADDRESS_SANITIZER()
// The child waits for nothing.
constexpr ChildRuns kLeakRuns{Waits()};

TEST(WindowLeakCheckTest, ABlockThatATestLeaksIsReported) {
  const auto run = test::RunWithLeakCheck<kLeakRuns>("WindowLeakCheckChild.DISABLED_Leaks");
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Direct leak of 12 byte(s)"), std::string::npos) << run.output;
}

// A running window has loaded all it loads late: the GL driver, Qt's plug-ins, the camera runtime.
TEST_F(MainWindowTest, NoLibrarysThreadDataWaitsForFirstUse) {
  MainWindow* window = Start();
  ASSERT_TRUE(WaitFor([&] { return ShowsFrames(window); })) << "no frame arrived";
  const auto late = test::ThreadDataAllocatedOnFirstUse();
  EXPECT_TRUE(late.empty()) << "first one: " << late.front();
}
#endif

}  // namespace
}  // namespace vantisol
