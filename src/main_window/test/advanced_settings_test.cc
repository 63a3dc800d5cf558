// The advanced panel and the calibration panel against a running pipeline: every switch reaches
// its object through the pipeline's accessors; before the objects exist a switch changes nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QObject>
#include <memory>
#include <utility>
#include <vector>

#include "algorithms/renderer.h"
#include "face_tracking/face_tracker.h"
#include "frame_limit.h"
#include "main_window/advanced_settings_widget.h"
#include "main_window/calib_widget.h"
#include "opengl/image_filters.h"
#include "opengl_qt/opengl_context.h"
#include "program_test_support.h"
#include "test_folder.h"
#include "vantisol_pipeline/vantisol_pipeline.h"
#include "watchdog.h"

namespace vantisol {
namespace {

using test::WaitFor;

// The pipeline is built but never run, so it has no renderer, face template, camera or bilateral
// filter, and each switch that needs one logs that it is missing instead of acting.
TEST(AdvancedSettingsTest, SwitchesBeforeTheObjectsExistChangeNothing) {
  test::LogRecorder log;
  VantisolPipeline pipeline;
  AdvancedSettingsWidget panel(&pipeline);
  EXPECT_FALSE(panel.isVisible());
  // Without a bilateral filter the spin boxes keep the form's values.
  const double spatial = panel.sigma_spatial_spinbox->value();
  panel.draw_background_checkbox->setChecked(false);
  panel.draw_mesh_checkbox->setChecked(true);
  panel.mesh_geometry_button->click();
  panel.adapt_mesh_scale_button->click();
  panel.pause_checkbox->setChecked(true);
  panel.sigma_spatial_spinbox->setValue(spatial + 1.0);
  // Three of the switches above need the renderer, one the face template and one the camera. Only
  // a lower bound is checked for the bilateral filter message.
  EXPECT_EQ(log.Count("Renderer has not been created yet."), 3);
  EXPECT_EQ(log.Count("Face template has not been created yet."), 1);
  EXPECT_EQ(log.Count("Camera not available yet."), 1);
  EXPECT_GE(log.Count("Bilateral Filter has not been created yet."), 1);
  // The pipeline mutex was released each time: a setter still goes through.
  panel.show_faces_checkbox->setChecked(true);
  EXPECT_TRUE(pipeline.settings().draw_faces);

  // Showing the calibration panel reaches for the renderer as well, which adds at least one more
  // missing-renderer message to the three above.
  CalibWidget calib(&pipeline, 100, 100);
  calib.show();
  calib.hide();
  EXPECT_GE(log.Count("Renderer has not been created yet."), 4);
}

// Starts a real pipeline on a temporary runtime folder and a shared OpenGL context, and waits
// until the renderer exists, so that tests can read its fields.
class RunningPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = folder_.str() + "/run";
    QDir().mkpath(QString::fromStdString(run));
    // A runtime folder others can read is one Qt warns of.
    QFile::setPermissions(QString::fromStdString(run),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The 1 overwrites any inherited value, so Qt uses the owner-only folder made above.
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    gui_context_.CreateContext();
    gui_context_.SetContext();
    // The pipeline shares the GUI context, so that context is created and made current before this
    // call.
    pipeline_.SetSharedContext();
    // The start-up hand-shake is given test::kStartLimit to finish.
    test::Bounded(
        "the render thread's start-up hand-shake", [this] { pipeline_.InitializeOpenglContext(); },
        test::kStartLimit);
    // Frames start flowing at 1280x720, and the renderer waits for such a frame.
    pipeline_.RunWithSize({1280, 720}, false);
    // The renderer is made with the first frame that has a face.
    ASSERT_TRUE(
        WaitFor([this] { return static_cast<bool>(pipeline_.renderer()); }, test::kFrameLimitMs));
  }

  // Reads one renderer field through a member pointer, as in Read(&Renderer::draw_mesh_). The
  // value is returned by copy, so the accessor's handle ends with the call.
  template <typename T>
  T Read(T Renderer::*member) {
    auto renderer = pipeline_.renderer();
    return (*renderer).*member;
  }

  // Members are destroyed in reverse order, so the pipeline goes first, then the context, and the
  // folder holding the runtime directory goes last.
  test::TemporaryFolder folder_;
  OpenGLContext gui_context_{false};
  VantisolPipeline pipeline_;
};

// Follows each checkbox, mode button, slider and spin box on the advanced panel to the field it
// sets in the renderer, the bilateral filter, the pipeline settings or the face tracker.
TEST_F(RunningPipelineTest, EverySwitchReachesItsObject) {
  AdvancedSettingsWidget panel(&pipeline_);
  panel.draw_background_checkbox->setChecked(false);
  EXPECT_FALSE(Read(&Renderer::draw_background_));
  panel.draw_landmarks_checkbox->setChecked(true);
  EXPECT_TRUE(Read(&Renderer::draw_landmarks_));
  panel.draw_depthmap_checkbox->setChecked(true);
  EXPECT_TRUE(Read(&Renderer::draw_depthmap_));
  panel.draw_mesh_checkbox->setChecked(true);
  EXPECT_TRUE(Read(&Renderer::draw_mesh_));

  panel.mesh_geometry_button->click();
  // Geometry is render mode 0 and unchecks the texture button. Texture is mode 1.
  EXPECT_EQ(Read(&Renderer::render_mode_), 0);
  EXPECT_FALSE(panel.mesh_texture_button->isChecked());
  panel.mesh_texture_button->click();
  EXPECT_EQ(Read(&Renderer::render_mode_), 1);
  panel.depthmap_texture_button->click();
  EXPECT_EQ(Read(&Renderer::depthmap_mode_), 1);
  EXPECT_FALSE(panel.depthmap_geometry_button->isChecked());

  panel.gaze_rotate_face_slider->setValue(40);
  panel.gaze_rotate_eyes_slider->setValue(70);
  // The slider values reach the renderer unscaled, so 40 stays 40 and 70 stays 70.
  EXPECT_EQ(Read(&Renderer::face_rotation_amount_), 40);
  EXPECT_EQ(Read(&Renderer::eye_rotation_amount_), 70);

  panel.sigma_spatial_spinbox->setValue(7.5);
  panel.sigma_range_spinbox->setValue(0.25);
  {
    // The filter handle is held only inside this block, so the checks that follow see no lingering
    // handle.
    auto filter = pipeline_.bilateral_filter();
    ASSERT_TRUE(filter);
    // The spatial spin box feeds sigma_d and the range spin box feeds sigma_r. Both are compared
    // as floats.
    EXPECT_FLOAT_EQ(filter->sigma_d, 7.5f);
    EXPECT_FLOAT_EQ(filter->sigma_r, 0.25f);
  }

  panel.show_faces_checkbox->setChecked(true);
  panel.sw_color_correction_checkbox->setChecked(false);
  panel.personify_checkbox->setChecked(true);
  panel.bw_segmentation_checkbox->setChecked(true);
  panel.bw_segmentation_history_checkbox->setChecked(false);
  panel.bilateral_filter_checkbox->setChecked(true);
  VantisolPipeline::Settings settings = pipeline_.settings();
  EXPECT_TRUE(settings.draw_faces);
  EXPECT_FALSE(settings.sw_color_correction);
  EXPECT_TRUE(settings.personify);
  EXPECT_TRUE(settings.bw_segmentation);
  EXPECT_FALSE(settings.use_history);
  EXPECT_TRUE(settings.bilateral_filter);

  // The depth threshold: automatic (-1) until "Auto" is cleared, then the slider's value.
  EXPECT_FALSE(panel.bg_thresh_slider->isEnabled());
  panel.bg_thresh_auto_checkbox->setChecked(false);
  // Clearing Auto hands over the slider's starting value, 2500, in place of -1.
  EXPECT_EQ(pipeline_.settings().bg_thresh, 2500);
  EXPECT_TRUE(panel.bg_thresh_slider->isEnabled());
  panel.bg_thresh_slider->setValue(1200);
  EXPECT_EQ(pipeline_.settings().bg_thresh, 1200);
  panel.bg_thresh_auto_checkbox->setChecked(true);
  EXPECT_EQ(pipeline_.settings().bg_thresh, -1);
  EXPECT_FALSE(panel.bg_thresh_slider->isEnabled());
  EXPECT_FALSE(panel.bg_thresh_min_label->isEnabled());

  panel.bw_segmentation_reset_history_button->click();
  EXPECT_TRUE(pipeline_.settings().reset_history);

  // Mesh scale: a reset puts every template back to 1 after a non-unit scale.
  {
    // A scale that is not 1 is set first, so that the reset has something to undo.
    auto tracker = pipeline_.face_tracker();
    ASSERT_TRUE(tracker);
    tracker->SetScale(1.2f, 0.9f, 1.0f);
  }
  panel.reset_mesh_scale_button->click();
  {
    auto tracker = pipeline_.face_tracker();
    // After the 1.2 and 0.9 scale, the reset brings both x and y back to 1.
    EXPECT_FLOAT_EQ(tracker->base_template_->scale_[0], 1.0f);
    EXPECT_FLOAT_EQ(tracker->base_template_->scale_[1], 1.0f);
  }
}

// The panel's exclusive and dependent controls, each way: the other button of a mode pair goes
// off and the renderer takes the clicked mode; "Auto" greys out the manual threshold and back.
TEST_F(RunningPipelineTest, TiedControlsFollowInEachDirection) {
  AdvancedSettingsWidget panel(&pipeline_);
  // Each row names the button to click, its partner that must go off, the renderer field it sets
  // and the mode value expected there.
  struct ModePair {
    const char* name;
    QAbstractButton* clicked;
    QAbstractButton* other;
    int Renderer::*member;
    int mode;
  };
  const ModePair pairs[] = {
      {"depthmap texture", panel.depthmap_texture_button, panel.depthmap_geometry_button,
       &Renderer::depthmap_mode_, 1},
      {"depthmap geometry", panel.depthmap_geometry_button, panel.depthmap_texture_button,
       &Renderer::depthmap_mode_, 0},
      {"mesh geometry", panel.mesh_geometry_button, panel.mesh_texture_button,
       &Renderer::render_mode_, 0},
      {"mesh texture", panel.mesh_texture_button, panel.mesh_geometry_button,
       &Renderer::render_mode_, 1},
  };
  for (const ModePair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    pair.clicked->click();
    EXPECT_TRUE(pair.clicked->isChecked());
    EXPECT_FALSE(pair.other->isChecked());
    EXPECT_EQ(Read(pair.member), pair.mode);
  }

  const QWidget* manual[] = {panel.bg_thresh_slider, panel.bg_thresh_min_label,
                             panel.bg_thresh_max_label};
  // Set before the loop, so the manual pass expects 1700 rather than the slider's start.
  panel.bg_thresh_slider->setValue(1700);
  // Off first, then on, so that both directions of the tie are checked.
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "Auto on" : "Auto off");
    panel.bg_thresh_auto_checkbox->setChecked(automatic);
    for (const QWidget* widget : manual) {
      EXPECT_EQ(widget->isEnabled(), !automatic) << widget->objectName().toStdString();
    }
    EXPECT_EQ(pipeline_.settings().bg_thresh, automatic ? -1 : 1700);
  }
}

// While shown, the calibration panel forces mesh drawing in geometry mode. A checkbox can switch
// it to texture, and OK hides the panel and gives back the renderer's earlier state.
TEST_F(RunningPipelineTest, CalibrationPanelShowsTheMaskWhileOpen) {
  {
    auto renderer = pipeline_.renderer();
    // Starting from mesh off and texture mode makes both of the panel's changes visible.
    renderer->draw_mesh_ = false;
    renderer->render_mode_ = 1;
  }
  // 105 and 90 are the sliders' starting values, as the next checks confirm.
  CalibWidget calib(&pipeline_, 105, 90);
  EXPECT_EQ(calib.windowTitle(), "Adapt face mask");
  EXPECT_EQ(calib.width_slider_->value(), 105);
  EXPECT_EQ(calib.height_slider_->value(), 90);
  std::vector<std::pair<int, int>> scale;
  int reset = 0;
  QObject::connect(&calib, &CalibWidget::UpdateScale,
                   [&scale](int width, int height) { scale.emplace_back(width, height); });
  QObject::connect(&calib, &CalibWidget::ResetScale, [&reset] { ++reset; });
  calib.show();
  EXPECT_TRUE(Read(&Renderer::draw_mesh_));
  EXPECT_EQ(Read(&Renderer::render_mode_), 0);
  calib.show_geometry_checkbox_->setChecked(false);
  EXPECT_EQ(Read(&Renderer::render_mode_), 1);
  // Only the width changes, so the emitted pair keeps the height of 90.
  calib.width_slider_->setValue(110);
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_EQ(scale[0], std::make_pair(110, 90));
  // Calling the signal emits it directly, as a press of the button would.
  calib.reset_button_->pressed();
  // Two sliders moved back, then the reset itself.
  EXPECT_EQ(scale.size(), 3u);
  EXPECT_EQ(scale.back(), std::make_pair(100, 100));
  EXPECT_EQ(reset, 1);
  // After OK, draw_mesh_ is false and render_mode_ is 1 again, as set before the panel opened.
  calib.ok_button_->pressed();
  EXPECT_FALSE(calib.isVisible());
  EXPECT_FALSE(Read(&Renderer::draw_mesh_));
  EXPECT_EQ(Read(&Renderer::render_mode_), 1);
}

}  // namespace
}  // namespace vantisol
