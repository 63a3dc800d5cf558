/*
 * Builds the advanced settings panel: a resolution chooser plus switches, paired mode buttons,
 * sliders and spin boxes whose handlers write straight into the pipeline or one of its parts.
 * Where Init gives a control a starting state, it does so before connecting the control, so that
 * starting value is not sent on. Handlers that need the camera, renderer, face tracker or filter
 * fetch it from the pipeline each time and do nothing when it is absent. SetSize mirrors a size
 * that a client asks for and locks the chooser while such a size is set; each change of choice is
 * passed on as SizeChanged.
 */
#include "main_window/advanced_settings_widget.h"

#include <QButtonGroup>

#include "algorithms/renderer.h"
#include "camera/camera.h"
#include "face_tracking/face_tracker.h"
#include "opengl/image_filters.h"
#include "vantisol_pipeline/vantisol_pipeline.h"
#include "widgets/scroll_panel_fit.h"
#include "widgets/scroll_panel_wheel.h"

namespace vantisol {
namespace {

// The virtual camera offers the same sizes in the same order.
const Size kResolutions[] = {{640, 480}, {960, 720},  {640, 360},
                             {960, 540}, {1024, 675}, {1280, 720}};

// Gives "640x480"; this text is both the combo box item and the key in resolutions_, so the two
// must be built the same way.
QString SizeText(int width, int height) { return QString("%1x%2").arg(width).arg(height); }

}  // namespace

AdvancedSettingsWidget::AdvancedSettingsWidget(VantisolPipeline* pipeline) : pipeline_(pipeline) {
  setupUi(this);
  new ScrollPanelFit(this, scroll_area);
  new ScrollPanelWheel(scroll_area);
  Init();
}

// Maps the shown text back to its size; text that is not in the map gives a default Size.
Size AdvancedSettingsWidget::resolution() const {
  const auto found = resolutions_.find(resolutions_combo_box->currentText());
  return found == resolutions_.end() ? Size{} : found->second;
}

// A size under 1 in either dimension means no client asks for one, and the user may choose again.
// Otherwise the chooser is locked and shows the client's size if it is in the list; a size not in
// the list leaves the current choice. Changing the index emits SizeChanged through the connection
// made in Init, which restarts the pipeline in the main window.
void AdvancedSettingsWidget::SetSize(QSize size) {
  if (size.width() < 1 || size.height() < 1) {
    resolutions_combo_box->setEnabled(true);
    return;
  }
  resolutions_combo_box->setEnabled(false);
  const int index = resolutions_combo_box->findText(SizeText(size.width(), size.height()));
  if (index >= 0 && index != resolutions_combo_box->currentIndex()) {
    resolutions_combo_box->setCurrentIndex(index);
  }
}

void AdvancedSettingsWidget::Init() {
  // The panel starts hidden; the main window shows it on Alt+A.
  hide();
  VantisolPipeline* pipeline = pipeline_;

  resolutions_combo_box->clear();
  for (const Size& size : kResolutions) {
    const QString text = SizeText(size.width, size.height);
    resolutions_[text] = size;
    resolutions_combo_box->addItem(text);
  }
  // The last entry, 1280x720, is the default. It is chosen before the connection below, so it
  // emits no SizeChanged.
  resolutions_combo_box->setCurrentIndex(resolutions_combo_box->count() - 1);
  // This overload of currentIndexChanged passes the item's text, which is looked up in
  // resolutions_ again.
  connect(resolutions_combo_box, QOverload<const QString&>::of(&QComboBox::currentIndexChanged),
          this, [this](const QString& text) {
            const auto found = resolutions_.find(text);
            if (found == resolutions_.end()) return;
            emit SizeChanged(QSize(found->second.width, found->second.height));
          });

  connect(pause_checkbox, &QCheckBox::toggled, this, [pipeline](bool on) {
    if (auto camera = pipeline->camera()) camera->SetPaused(on);
  });
  connect(single_user_mode_checkbox, &QCheckBox::toggled, this, [pipeline](bool on) {
    if (auto camera = pipeline->camera()) camera->SetSingleUserMode(on);
  });

  show_faces_checkbox->setChecked(false);
  connect(show_faces_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetDrawFaces(on); });

  // A renderer switch: the member written under the pipeline mutex, dropped without a renderer.
  auto renderer_switch = [this, pipeline](QCheckBox* box, bool start, bool Renderer::*member) {
    // The start state is only shown: the renderer keeps its own value until the box is first
    // toggled.
    box->setChecked(start);
    connect(box, &QCheckBox::toggled, this, [pipeline, member](bool on) {
      if (auto renderer = pipeline->renderer()) (*renderer).*member = on;
    });
  };
  renderer_switch(draw_background_checkbox, true, &Renderer::draw_background_);
  renderer_switch(draw_landmarks_checkbox, false, &Renderer::draw_landmarks_);
  renderer_switch(draw_depthmap_checkbox, false, &Renderer::draw_depthmap_);

  sw_color_correction_checkbox->setChecked(true);
  connect(sw_color_correction_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetSwColorCorrection(on); });

  // The mesh switch keeps whatever start state the form gives it.
  renderer_switch(draw_mesh_checkbox, draw_mesh_checkbox->isChecked(), &Renderer::draw_mesh_);

  // Puts two buttons into an exclusive group with ids 0 and 1; a clicked button's id goes into the
  // renderer member. The depth map starts on its first button (0) and the mesh on its second (1).
  auto mode_group = [this, pipeline](QAbstractButton* zero, QAbstractButton* one, int checked,
                                     int Renderer::*member) {
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(zero, 0);
    group->addButton(one, 1);
    (checked == 0 ? zero : one)->setChecked(true);
    connect(group, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            [pipeline, member](int id) {
              if (auto renderer = pipeline->renderer()) (*renderer).*member = id;
            });
  };
  mode_group(depthmap_geometry_button, depthmap_texture_button, 0, &Renderer::depthmap_mode_);
  mode_group(mesh_geometry_button, mesh_texture_button, 1, &Renderer::render_mode_);

  // Both scale buttons act only while the pipeline has a face tracker.
  connect(adapt_mesh_scale_button, &QPushButton::clicked, this, [pipeline] {
    if (auto tracker = pipeline->face_tracker()) tracker->AdaptScale();
  });
  connect(reset_mesh_scale_button, &QPushButton::clicked, this, [pipeline] {
    if (auto tracker = pipeline->face_tracker()) tracker->ResetScale();
  });

  personify_checkbox->setChecked(false);
  connect(personify_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetPersonify(on); });
  bw_segmentation_checkbox->setChecked(false);
  connect(bw_segmentation_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetBwSegmentation(on); });
  connect(bw_segmentation_history_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetUseHistory(on); });
  connect(bw_segmentation_reset_history_button, &QPushButton::clicked, this,
          [pipeline] { pipeline->ResetHistory(); });

  bg_thresh_auto_checkbox->setChecked(true);
  // -1 asks the pipeline for an automatic threshold; turning automatic off sends the slider's
  // current value.
  connect(bg_thresh_auto_checkbox, &QCheckBox::toggled, this, [this, pipeline](bool automatic) {
    pipeline->SetBgThresh(automatic ? -1 : bg_thresh_slider->value());
  });
  bg_thresh_slider->setEnabled(false);
  connect(bg_thresh_slider, &QSlider::valueChanged, this,
          [pipeline](int value) { pipeline->SetBgThresh(value); });

  bilateral_filter_checkbox->setChecked(false);
  connect(bilateral_filter_checkbox, &QCheckBox::toggled, this,
          [pipeline](bool on) { pipeline->SetBilateralFilter(on); });
  // The spin box starts with the filter's current value when a filter exists. Its changes are
  // narrowed to float and written into the member.
  auto sigma = [this, pipeline](QDoubleSpinBox* box, float BilateralFilter::*member) {
    if (auto filter = pipeline->bilateral_filter()) box->setValue((*filter).*member);
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [pipeline, member](double value) {
              if (auto filter = pipeline->bilateral_filter()) {
                (*filter).*member = static_cast<float>(value);
              }
            });
  };
  sigma(sigma_spatial_spinbox, &BilateralFilter::sigma_d);
  sigma(sigma_range_spinbox, &BilateralFilter::sigma_r);

  // The rotation sliders start at 0 before they are connected. The main window then sets them to
  // the gaze amount after this point, and that value does reach the renderer.
  auto rotation = [this, pipeline](QSlider* slider, int Renderer::*member) {
    slider->setValue(0);
    connect(slider, &QSlider::valueChanged, this, [pipeline, member](int value) {
      if (auto renderer = pipeline->renderer()) (*renderer).*member = value;
    });
  };
  rotation(gaze_rotate_face_slider, &Renderer::face_rotation_amount_);
  rotation(gaze_rotate_eyes_slider, &Renderer::eye_rotation_amount_);
}

}  // namespace vantisol
