/*
 * Runs the program's main window. The constructor starts analytics, opens the plugin frame
 * channel, builds the form from stored settings and connects the pipeline. Frames from the
 * pipeline are queued to the GUI thread for the preview and are also handed to the plugin. Feature
 * buttons and sliders push their values into the pipeline and write them through the shared
 * SettingsWriter. Every error goes to analytics. A fatal one opens at most one box and then leads
 * to Stop, which quits once analytics has sent everything or a time bound passes.
 * MainWindowStarter builds the window and, on a reset request, replaces it, carrying over its
 * placement and its advanced panel.
 */
#include "main_window/main_window.h"

#include <easylogging++.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaType>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <typeinfo>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "main_window/advanced_settings_widget.h"
#include "main_window/calib_widget.h"
#include "main_window/gl_version.h"
#include "main_window/map_watch.h"
#include "main_window/settings_writer.h"
#include "main_window/stored_settings.h"
#include "opengl_qt/texture_render_widget.h"
#include "plugin_interface/plugin_interface.h"
#include "update_check/update_check.h"
#include "utils/unrecorded_accesses.h"
#include "vantisol_pipeline/vantisol_pipeline.h"
#include "watermark_renderer/watermark_renderer.h"
#include "widgets/letterbox_layout.h"
#include "widgets/resources.h"
#include "widgets/welcome_widget.h"

// Makes the shared texture pointer known to Qt's meta-type system, so it can travel through queued
// signals.
Q_DECLARE_METATYPE(std::shared_ptr<vantisol::LockedTexture>)

namespace vantisol {
namespace {

const char kMajor[] = "2";
const char kMinor[] = "6";
const char kPatch[] = "3";
const char kHelpPage[] = "https://vantisol.example/help";
// Stopping waits this long at most for analytics to finish sending. A post that hangs already ends
// sending after its own 10 s limit; this bound is longer, so a busy machine still gets its hits
// out, and only a server that answers too slowly hit after hit meets it.
constexpr int kQuitWaitMs = 15000;

QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

// The default background is an image next to the program's executable.
QString DefaultBackgroundPath() { return ProgramFolder() + "/background.jpg"; }

// `message` is rich text.
QString FatalText(const QString& message) {
  // The two-argument arg fills %1 and %2 in one pass, so a "%2" inside `message` is left as it is.
  return QString(
             "<p style=\"font-family:'levenim MT'; font-size:14px;\"> Vantisol has to terminate:"
             "<br><br>%1.<br><br>Please have a look at our <a href=\"%2\"><span "
             "style=\"color:#00aeef; font-weight:bold;\">support page</span></a> for help.</p>")
      .arg(message, QString::fromLatin1(kHelpPage));
}

// A stored amount as `slider` shows it: a value outside the slider's range is limited to it, with a
// warning that names `key`, so that the pipeline never gets more than the user can set.
int LimitToSlider(int stored, const QAbstractSlider& slider, const char* key) {
  // For example, a stored 150 on a slider of 0 to 100 becomes 100 and logs a warning.
  const int limited = std::clamp(stored, slider.minimum(), slider.maximum());
  if (limited != stored) {
    LOG(WARNING) << "Stored " << key << " " << stored << " limited to " << limited;
  }
  return limited;
}

// Once per program: the font database keeps each addition, and the window is built anew on every
// pipeline reset.
void AddInterfaceFont() {
  // A function-local static is initialised once, so only the first call adds the font.
  static const int id = QFontDatabase::addApplicationFont(":/levenim-mt.ttf");
  (void)id;
}

// The threads of a window that is gone (render thread, the GL driver's, the network's) have ended,
// and the allocator keeps what they freed, in their arenas too, for reuse: it goes back to the
// system, so that each reset does not leave the program bigger.
void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  // Returns free heap memory to the system on glibc; on other platforms this does nothing.
  malloc_trim(0);
#endif
}

}  // namespace

void SetApplicationInfo() {
  QCoreApplication::setOrganizationName("Vantisol");
  QCoreApplication::setApplicationName("Vantisol");
  QCoreApplication::setApplicationVersion(QString("%1.%2.%3").arg(kMajor, kMinor, kPatch));
}

QString WindowTitle() { return QString("Vantisol - %1.%2.%3 Alpha").arg(kMajor, kMinor, kPatch); }

// settings_ is the writer passed in, or a new one of the window's own. The placement and map watch
// are made here, before any UI exists.
MainWindow::MainWindow(std::shared_ptr<SettingsWriter> settings)
    : QOpenGLWidget(nullptr),
      placement_(std::make_unique<WindowPlacement>(this)),
      map_watch_(std::make_unique<MapWatch>(this)),
      analytics_(AnalyticsTrackingID()),
      settings_(settings ? std::move(settings) : std::make_shared<SettingsWriter>()) {
  // Write failures are reported without blocking: see TellSettingsNotKept.
  connect(settings_.get(), &SettingsWriter::WriteFailed, this, &MainWindow::TellSettingsNotKept);
  pipeline_ = std::make_unique<VantisolPipeline>();
  watermark_renderer_ = std::make_unique<WatermarkRenderer>();
  update_check_ = std::make_unique<UpdateCheck>(this);
  LOG(INFO) << "MainWindow";

  // Analytics starts before anything can fail, so the errors below are sent too.
  analytics_.startSession();
  analytics_.sendEvent("Lifetime", "Start");
  analytics_.startSending();

  // Each early return below leaves the UI unbuilt; the fatal error has already opened its box and
  // called Stop.
  try {
    plugin_interface_ = std::make_unique<PluginInterface>();
  } catch (const std::runtime_error& error) {
    // Only another server's claim is a second instance; any other failure names its own cause.
    if (std::string(error.what()) == kServerRunning) {
      DisplayError("Vantisol is already running, cannot start a second instance...", true);
    } else {
      ReportError("The virtual camera's frame channel cannot be opened: " +
                      QString::fromStdString(error.what()),
                  ErrorText::kOutside, true);
    }
    return;
  }

  InitUi();

  // The pipeline needs a working GL context; without one the program shows a fatal box and stops.
  if (context() == nullptr || !context()->isValid()) {
    // clang-format off
    const char* message = "It seems that we could not create an OpenGL context. Please note that Vantisol requires an accessible graphics card to work.";
    // clang-format on
    DisplayError(message, true);
    return;
  }

  // A client that leaves (size under 1) while the window is hidden leaves nothing on screen, so
  // the program ends.
  connect(plugin_interface_.get(), &PluginInterface::SizeChanged, this, [this](QSize size) {
    if ((size.width() < 1 || size.height() < 1) && isHidden()) Stop();
  });
  // The same type is registered under every name that a connection may use to look it up.
  qRegisterMetaType<std::shared_ptr<LockedTexture>>("std::shared_ptr<vantisol::LockedTexture>");
  qRegisterMetaType<std::shared_ptr<LockedTexture>>("LockedTexture");
  // The name as the signal spells it, for connections that resolve the type by name.
  qRegisterMetaType<std::shared_ptr<LockedTexture>>("std::shared_ptr<LockedTexture>");
  connect(&tray_icon_, &QSystemTrayIcon::activated, this, &MainWindow::PutForeground);
  // Queued: OnFrame emits this from the pipeline's side, and ShowImage must draw on the GUI
  // thread.
  connect(this, &MainWindow::ImageUpdated, this, &MainWindow::ShowImage, Qt::QueuedConnection);
  // Auto connection: an emit from another thread arrives queued on the GUI thread, where the box
  // may open.
  connect(this, &MainWindow::FatalErrorSignal, this, &MainWindow::DisplayError);
  ConnectPipeline();

  // Starts the pipeline at the size the advanced panel shows, 1280x720 unless a client asked for
  // another that is in the list.
  adjustSize();
  const Size start = advanced_settings_->resolution();
  SetSize(QSize(start.width, start.height));
  update_check_->Start();
}

MainWindow::~MainWindow() {
  LOG(INFO) << "~MainWindow";
  // The frame link goes first so that no new frame reaches ShowImage while the parts below are
  // torn down.
  disconnect(this, &MainWindow::ImageUpdated, this, &MainWindow::ShowImage);
  disconnect();
  LOG(INFO) << "Deleting pipeline...";
  // The pipeline goes first: its handlers call OnFrame and the watermark step, which use
  // plugin_interface_ and watermark_renderer_, so those must outlive it.
  pipeline_.reset();
  LOG(INFO) << "Deleting processor";
  plugin_interface_.reset();
  watermark_renderer_.reset();
  // The panels are top-level windows of their own; the rest goes with the members.
  calib_widget_.reset();
  advanced_settings_.reset();
}

void MainWindow::ConnectPipeline() {
  // These are the pipeline's own signals, not Qt's; their handlers run wherever the pipeline emits
  // them.
  pipeline_->error_signal_.connect([this](std::string message) { OnPipelineError(message); });
  // The watermark is drawn into the frame in place, before the frame is output.
  pipeline_->overlay_signal_.connect([this](Texture& frame, LatencyCalculator& latency) {
    latency.Checkpoint("Draw Watermark");
    watermark_renderer_->Draw(frame);
  });
  pipeline_->output_signal_.connect(
      [this](std::shared_ptr<LockedTexture> texture, LatencyCalculator latency) {
        OnFrame(std::move(texture), std::move(latency));
      });
}

void MainWindow::OnFrame(std::shared_ptr<LockedTexture> texture, LatencyCalculator latency) {
  latency.Checkpoint("Emit Qt");
  {
    // Qt copies the pointer into its queued event and hands the event to the GUI thread under a
    // lock of its own, which the thread sanitizer cannot see.
    UnrecordedAccesses copy_for_qt;
    emit ImageUpdated(texture);
  }
  latency.Checkpoint("Plugin Process");
  // The plugin gets the same texture after the preview has been queued.
  if (plugin_interface_) plugin_interface_->Process(texture, latency);
}

void MainWindow::OnPipelineError(std::string message) {
  QString text;
  // Each byte becomes the character with the same code (Latin-1), so no byte can fail to decode;
  // for example, byte 0xE9 gives 'é'.
  for (const char c : message) text.append(QChar(static_cast<unsigned char>(c)));
  emit FatalErrorSignal(text, true);
}

void MainWindow::InitUi() {
  // Asks for a 4.3 core profile, the same version that initializeGL requires.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setVersion(4, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  setFormat(format);

  RegisterWidgetResources();
  setWindowIcon(ProgramIcon());
  setStyleSheet("background-color:#f5f5f5;");
  AddInterfaceFont();
  setupUi(this);

  preview_container_ = new QWidget(this);
  // The preview spans rows 0 to 8 and columns 0 to 1 of the form's grid.
  grid_layout->addWidget(preview_container_, 0, 0, 9, 2);
  letterbox_layout_ = new LetterboxLayout(preview_container_);
  letterbox_layout_->setMargin(0);
  preview_ = new TextureRenderWidget(preview_container_);
  letterbox_layout_->addWidget(preview_);

  // Stored settings are read once here; a missing background falls back to the default path.
  const StoredSettings stored = ReadStoredSettings(QSettings(), DefaultBackgroundPath());
  if (stored.show_welcome) {
    welcome_widget_ = new WelcomeWidget(this);
    welcome_widget_->show();
    connect(welcome_widget_->ok_button_, &QPushButton::pressed, this, &MainWindow::OnWelcomeClosed);
  }

  // The advanced panel is built after the toggles, because it reads the gaze slider's value that
  // InitSettings sets.
  InitSettings(stored);
  InitAdvancedSettings();

  tray_icon_.setIcon(QIcon(":/icon.png"));
  tray_icon_.setVisible(true);
  // Set last, so the ShowPreview that AddToggle runs during setup changes only the layout and
  // never moves the window.
  ui_initialised_ = true;
}

void MainWindow::AddToggle(QAbstractButton* button, const QString& label, const QString& key,
                           bool value, Callback callback) {
  // The callback runs at once and on every toggle, so an empty one is refused here.
  if (!callback) throw std::logic_error("AddToggle: empty callback");
  // The button is set before it is connected, so the stored value is applied once through the
  // callback and is not written back or reported.
  button->setChecked(value);
  callback(value);
  connect(button, &QAbstractButton::toggled, this,
          [this, label, key, callback](bool checked) { OnToggle(checked, label, key, callback); });
}

void MainWindow::OnToggle(bool checked, const QString& label, const QString& key,
                          const Callback& callback) {
  // The pipeline changes first: ReportFeatureState reads the pipeline's state, so it must come
  // after the callback.
  callback(checked);
  settings_->Write(key, checked);
  analytics_.sendEvent("Feature Toggle", label, checked ? "On" : "Off");
  ReportFeatureState();
}

void MainWindow::AddAmountSlider(QSlider* slider, const char* key, int value,
                                 const std::function<void(int)>& apply) {
  // There is no connection here: callers connect valueChanged afterwards, so the starting value is
  // not written back.
  const int shown = LimitToSlider(value, *slider, key);
  slider->setValue(shown);
  apply(shown);
}

void MainWindow::InitSettings(const StoredSettings& stored) {
  VantisolPipeline* pipeline = pipeline_.get();
  AddToggle(color_correction_button_, "Color Correction", "enable_color_correction",
            stored.color_correction, [this, pipeline](bool on) {
              pipeline->SetColorCorrection(on);
              // The segmentation history learnt under the old colours is dropped once the new
              // correction has settled.
              QTimer::singleShot(on ? 15000 : 5000, this, &MainWindow::ResetSegmentation);
            });
  AddToggle(automatic_camera_button_, "Automatic Camera", "enable_automatic_camera",
            stored.automatic_camera, [pipeline](bool on) { pipeline->SetAutomaticCamera(on); });
  AddToggle(background_blur_button_, "Background Blur", "enable_background_blur",
            stored.background_blur, [this, pipeline](bool on) {
              if (on) {
                background_replacement_button_->setChecked(false);
                pipeline->SetBackgroundMode(1);
              } else if (pipeline->background_mode() == 1) {
                pipeline->SetBackgroundMode(0);
              }
            });
  AddAmountSlider(blur_slider_, "blur_amount", stored.blur_amount,
                  [pipeline](int value) { pipeline->SetBlurAmount(value); });
  connect(blur_slider_, &QSlider::valueChanged, this, &MainWindow::OnBlurAmountChanged);
  blur_slider_->setVisible(background_blur_button_->isChecked());

  AddToggle(background_replacement_button_, "Background Replacement",
            "enable_background_replacement", stored.background_replacement,
            [this, pipeline](bool on) {
              if (on) {
                background_blur_button_->setChecked(false);
                pipeline->SetBackgroundMode(2);
              } else if (pipeline->background_mode() == 2) {
                pipeline->SetBackgroundMode(0);
              }
            });
  AddToggle(face_undistortion_button_, "Face Undistortion", "enable_face_undistortion",
            stored.face_undistortion, [pipeline](bool on) { pipeline->SetFaceUndistortion(on); });
  AddAmountSlider(face_undistortion_slider_, "face_undistortion_amount",
                  stored.face_undistortion_amount,
                  [pipeline](int value) { pipeline->SetFaceUndistortionAmount(value); });
  connect(face_undistortion_slider_, &QSlider::valueChanged, this,
          &MainWindow::OnFaceUndistortionAmountChanged);
  face_undistortion_slider_->setVisible(face_undistortion_button_->isChecked());

  AddToggle(gaze_correction_button_, "Gaze Correction", "enable_gaze_correction",
            stored.gaze_correction, [pipeline](bool on) { pipeline->SetGazeCorrection(on); });
  AddAmountSlider(gaze_correction_slider_, "gaze_correction_amount", stored.gaze_correction_amount,
                  [pipeline](int value) { pipeline->SetGazeCorrectionAmount(value); });
  connect(gaze_correction_slider_, &QSlider::valueChanged, this,
          &MainWindow::OnGazeCorrectionAmountChanged);
  gaze_correction_slider_->setVisible(gaze_correction_button_->isChecked());

  const QString default_background = DefaultBackgroundPath();
  const QString& background = stored.background_path;
  // A stored background that fails shows a non-fatal box; the default is then used and stored in
  // its place.
  if (!pipeline->SetBackground(background.toStdString())) {
    ReportError("Could not set background: " + background, ErrorText::kOutside, false);
    pipeline->SetBackground(default_background.toStdString());
    settings_->Write("background_path", default_background);
  }
  connect(background_replacement_settings_button, &QPushButton::clicked, this,
          &MainWindow::SelectBackground);
  background_replacement_settings_button->setVisible(background_replacement_button_->isChecked());

  // During setup ui_initialised_ is still false, so ShowPreview only sets the layout and the
  // window flags.
  AddToggle(video_preview_button_, "Preview Video", "enable_preview", stored.preview,
            [this](bool on) { ShowPreview(on); });

  // The calibration panel gets the stored scale as it is, while the pipeline gets it limited to
  // the panel's sliders.
  calib_widget_ = std::make_unique<CalibWidget>(pipeline, stored.face_template_scale_width,
                                                stored.face_template_scale_height);
  pipeline->SetFaceTemplateScale(
      LimitToSlider(stored.face_template_scale_width, *calib_widget_->width_slider_,
                    "face_template_scale_width"),
      LimitToSlider(stored.face_template_scale_height, *calib_widget_->height_slider_,
                    "face_template_scale_height"));
  connect(calib_button_, &QPushButton::pressed, this, &MainWindow::ShowCalibWidget);
  connect(calib_widget_.get(), &CalibWidget::UpdateScale, this,
          &MainWindow::OnFaceTemplateScaleChanged);
  connect(calib_widget_.get(), &CalibWidget::ResetScale, this,
          &MainWindow::OnFaceTemplateScaleReset);
}

void MainWindow::InitAdvancedSettings() {
  advanced_settings_ = std::make_unique<AdvancedSettingsWidget>(pipeline_.get());
  // initializeGL fills this label only if the panel exists, so whichever of the two runs later
  // sets the text.
  if (!graphics_card_text_.isEmpty()) {
    advanced_settings_->graphics_card_info_label->setText(graphics_card_text_);
  }
  connect(advanced_settings_->reset_pipeline_button, &QPushButton::pressed, this,
          &MainWindow::ResetPipeline);
  // A client's size requests reach the panel, and the panel's choice reaches SetSize.
  connect(plugin_interface_.get(), &PluginInterface::SizeChanged, advanced_settings_.get(),
          &AdvancedSettingsWidget::SetSize);
  connect(advanced_settings_.get(), &AdvancedSettingsWidget::SizeChanged, this,
          &MainWindow::SetSize);
  const Size requested = plugin_interface_->requested_size();
  // Applies the current request now, so a client that is already attached locks the chooser and
  // chooses its size.
  advanced_settings_->SetSize(QSize(requested.width, requested.height));
  // The two rotation sliders follow the gaze amount; they are already connected, so the renderer
  // gets the value.
  const int gaze = gaze_correction_slider_->value();
  advanced_settings_->gaze_rotate_face_slider->setValue(gaze);
  advanced_settings_->gaze_rotate_eyes_slider->setValue(gaze);
}

void MainWindow::OnBlurAmountChanged(int value) {
  pipeline_->SetBlurAmount(value);
  settings_->Write("blur_amount", value);
}

void MainWindow::OnFaceUndistortionAmountChanged(int value) {
  pipeline_->SetFaceUndistortionAmount(value);
  settings_->Write("face_undistortion_amount", value);
}

void MainWindow::OnGazeCorrectionAmountChanged(int value) {
  pipeline_->SetGazeCorrectionAmount(value);
  if (advanced_settings_) {
    // The panel's rotation sliders follow the amount, and their handlers write it into the
    // renderer.
    advanced_settings_->gaze_rotate_face_slider->setValue(value);
    advanced_settings_->gaze_rotate_eyes_slider->setValue(value);
  }
  settings_->Write("gaze_correction_amount", value);
}

void MainWindow::SelectBackground() {
  const QString file = QFileDialog::getOpenFileName(this, "Select background image", QString(),
                                                    "Image Files (*.png *.jpg *.bmp)");
  // A cancelled dialog gives an empty name.
  if (file.isEmpty()) return;
  // On failure the stored path and the replacement button stay as they were.
  if (!pipeline_->SetBackground(file.toStdString())) {
    ReportError("Could not set background: " + file, ErrorText::kOutside, false);
    return;
  }
  settings_->Write("background_path", file);
  // If the button was not yet on, this toggles it, which turns blur off and sets mode 2 through
  // the callback.
  background_replacement_button_->setChecked(true);
}

void MainWindow::OnFaceTemplateScaleChanged(int width, int height) {
  settings_->Write("face_template_scale_width", width);
  settings_->Write("face_template_scale_height", height);
  pipeline_->SetFaceTemplateScale(width, height);
}

// 100 by 100 is the scale a reset gives, stored and applied like a user's choice.
void MainWindow::OnFaceTemplateScaleReset() { OnFaceTemplateScaleChanged(100, 100); }

void MainWindow::ShowPreview(bool show) {
  // While the welcome is open the preview stays on. If the button was off, checking it toggles it,
  // which runs ShowPreview(true) back into this branch and stores the preview as on.
  if (welcome_widget_ != nullptr && !welcome_widget_->isHidden()) {
    preview_container_->setVisible(true);
    grid_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    preview_enabled_ = true;
    video_preview_button_->setChecked(true);
    UpdateWindowFlags();
    return;
  }
  // Taken before anything changes; Place keeps this frame's right edge and top.
  const QRect old_frame = frameGeometry();
  // HidingPreview must run before the layout turns fixed, so it can remember how the preview comes
  // back.
  if (!show && preview_enabled_ && ui_initialised_) placement_->HidingPreview();
  preview_container_->setVisible(show);
  // Without the preview the window has a fixed size; with it, it may be resized within its
  // layout's limits.
  grid_layout->setSizeConstraint(show ? QLayout::SetMinAndMaxSize : QLayout::SetFixedSize);
  preview_enabled_ = show;
  calib_button_->setEnabled(show);
  UpdateWindowFlags();
  if (ui_initialised_) {
    grid_layout->activate();
    placement_->Place(show, old_frame);
  }
}

void MainWindow::UpdateWindowFlags() {
  // The flags are applied only when the preview state differs from the last state applied; the
  // first call always applies them.
  if (applied_preview_flags_ && *applied_preview_flags_ == preview_enabled_) return;
  Qt::WindowFlags flags = (windowFlags() & Qt::WindowType_Mask) | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  // Only a window with a preview gets minimise and maximise buttons.
  if (preview_enabled_) flags |= Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
  QWindow* handle = windowHandle();
  if (handle != nullptr && testAttribute(Qt::WA_WState_Created)) {
    // Qt would hide the window and show it again; a window manager that handles the withdrawal
    // only after the new map leaves the window unmapped for good. The window system takes the
    // new buttons on the window as it stands.
    overrideWindowFlags(flags);
    handle->setFlags(flags);
  } else {
    setWindowFlags(flags);
  }
  PutForeground();
  applied_preview_flags_ = std::make_unique<bool>(preview_enabled_);
}

void MainWindow::ShowCalibWidget() {
  // A panel that is already open stays where the user put it.
  if (calib_widget_->isVisible()) return;
  const QRect preview = preview_container_->geometry();
  // Puts the panel's top-right corner at the preview's top-right corner. It uses the panel's width
  // before adjustSize.
  const QPoint corner =
      mapToGlobal(QPoint(preview.x() + preview.width() - calib_widget_->width(), preview.y()));
  calib_widget_->move(corner);
  calib_widget_->adjustSize();
  calib_widget_->show();
}

void MainWindow::OnWelcomeClosed() {
  // The checkbox asks not to show the welcome again, so its value is stored inverted.
  settings_->Write("show_welcome", !welcome_widget_->show_welcome_checkbox_->isChecked());
  welcome_widget_->hide();
}

void MainWindow::TellSettingsNotKept(const QString& file, const QString& reason) {
  // Parented to the window and deleted on close; several failures can each open a box.
  auto* box = new QMessageBox(
      QMessageBox::Warning, "Warning",
      QString("Settings will not be kept: Vantisol cannot write %1 (%2). Your changes apply until "
              "Vantisol closes.")
          .arg(file, reason),
      QMessageBox::Ok, this);
  // Plain text, because both the file name and the reason come from outside the program.
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

bool MainWindow::ClientAttached() const {
  if (!plugin_interface_) return false;
  const Size size = plugin_interface_->requested_size();
  // A requested size of at least 1x1 means a client is attached.
  return size.width >= 1 && size.height >= 1;
}

void MainWindow::ReportFeatureState() {
  // Mode 1 is blur and mode 2 is replacement, as InitSettings sets them.
  const int mode = pipeline_->background_mode();
  QVariantMap values;
  values["cd1"] = pipeline_->color_correction();
  values["cd2"] = pipeline_->automatic_camera();
  values["cd3"] = pipeline_->face_undistortion();
  values["cd4"] = mode == 1;
  values["cd5"] = mode == 2;
  values["cd6"] = pipeline_->gaze_correction();
  // The screen name tells analytics whether a client is attached.
  analytics_.sendAppView(ClientAttached() ? "Plugin" : "Standalone", values);
}

void MainWindow::ResetSegmentation() { pipeline_->ResetHistory(); }

void MainWindow::initializeGL() {
  LOG(INFO) << "Context is available...";
  QOpenGLFunctions* gl = context()->functions();
  auto read = [gl](GLenum name) {
    // glGetString may return null; the text is then empty.
    const GLubyte* text = gl->glGetString(name);
    return text ? QString::fromLatin1(reinterpret_cast<const char*>(text)) : QString();
  };
  const QString vendor = read(GL_VENDOR);
  const QString renderer = read(GL_RENDERER);
  const QString version = read(GL_VERSION);
  analytics_.sendEvent("Hardware Info", "Graphics Card Vendor", vendor);
  analytics_.sendEvent("Hardware Info", "Graphics Card Renderer", renderer);
  analytics_.sendEvent("Hardware Info", "Graphics Card Version", version);
  const QString combined = QString("%1: %2 (%3)").arg(vendor, renderer, version);
  analytics_.sendEvent("Hardware Info", "Graphics Card Combined", combined);
  graphics_card_text_ = QString("Graphics Card: %1").arg(combined);
  if (advanced_settings_)
    advanced_settings_->graphics_card_info_label->setText(graphics_card_text_);

  // The GL version text comes from the driver, so the message is shown as plain text.
  if (!IsGlVersionSufficient(ParseGlVersion(version))) {
    const QString message = "OpenGL 4.3 or higher required. Graphics Card: " + combined;
    LOG(ERROR) << message.toStdString();
    ReportError(message, ErrorText::kOutside, true);
    return;
  }
  // The window's context is released after the pipeline takes it as shared and before the pipeline
  // sets up its own.
  pipeline_->SetSharedContext();
  context()->doneCurrent();
  try {
    pipeline_->InitializeOpenglContext();
  } catch (const std::exception& error) {
    // A failure in the pipeline's GL setup is fatal.
    ReportException(error);
  }
}

void MainWindow::paintGL() {
  QOpenGLFunctions* gl = context()->functions();
  // 0.96 is about 245/255, the #f5f5f5 of the style sheet.
  gl->glClearColor(0.96f, 0.96f, 0.96f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT);
}

// Runs at startup and for each size the panel chooses. The letterbox takes the new aspect ratio
// before the pipeline restarts at that size.
void MainWindow::SetSize(QSize resolution) {
  LOG(INFO) << "StartPipeline, size:" << resolution.width() << "," << resolution.height();
  ReportFeatureState();
  analytics_.sendEvent("Camera", "Start with Resolution",
                       QString("%1x%2").arg(resolution.width()).arg(resolution.height()));
  try {
    letterbox_layout_->UpdateAspectRatio(resolution);
    pipeline_->RunWithSize(Size{resolution.width(), resolution.height()}, false);
  } catch (const std::exception& error) {
    ReportException(error);
  }
}

void MainWindow::ShowImage(std::shared_ptr<LockedTexture> image) {
  preview_->RenderTexture(std::move(image));
  if (advanced_settings_) {
    // The FPS is shown with up to 6 significant digits.
    advanced_settings_->fps_label->setText(QString("FPS: %1").arg(pipeline_->fps(), 0, 'g', 6));
  }
}

void MainWindow::PutForeground() {
  // A window withdrawn behind Qt's back (a window manager can lose one) comes back only with a new
  // map; a minimised one is only restored.
  if (map_watch_->Lost()) hide();
  show();
  // A minimised window is marked as on its way to the screen before being restored, so MapWatch
  // does not count it as lost until the screen has shown it.
  if (isMinimized()) map_watch_->Mapping();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  activateWindow();
  setWindowTitle(WindowTitle());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Alt+A opens the advanced panel.
  if ((event->modifiers() & Qt::AltModifier) && event->key() == Qt::Key_A) {
    if (advanced_settings_) advanced_settings_->show();
    event->accept();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QOpenGLWidget::resizeEvent(event);
  // The welcome is kept covering the whole window as it resizes.
  if (welcome_widget_ != nullptr) welcome_widget_->FitToParent(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  LOG(INFO) << "closeEvent";
  // Closing never destroys the window: while a client is attached it hides to the tray; otherwise
  // the program stops.
  event->ignore();
  if (ClientAttached()) {
    hide();
    ShowTrayMessage("Vantisol", "Vantisol is running in the background.");
  } else {
    Stop();
  }
}

void MainWindow::ShowTrayMessage(const QString& title, const QString& text) {
  // Also logged: a desktop without a tray host shows nothing.
  LOG(INFO) << "Tray message: " << text.toStdString();
  // The message stays for 10000 ms, where the tray host honours that.
  tray_icon_.showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

void MainWindow::Stop() {
  hide();
  // From here on, fatal errors open no box.
  stopping_ = true;
  analytics_.sendEvent("Lifetime", "Stop");
  analytics_.endSession();
  analytics_.startSending();
  // The status is captured now, so a fatal error before Stop gives 1.
  auto quit = [status = exit_status_] { QCoreApplication::exit(status); };
  // One of three routes quits: sending ends, nothing was left to send, or the bound passes.
  connect(&analytics_, &GAnalytics::isSendingChanged, this, [quit](bool sending) {
    if (!sending) quit();
  });
  // Nothing left to send: no change will come.
  if (!analytics_.isSending()) QTimer::singleShot(0, qApp, quit);
  // A collection server that never finishes must not keep a hidden program alive.
  QTimer::singleShot(kQuitWaitMs, this, quit);
}

void MainWindow::DisplayError(QString message, bool fatal) {
  // Text through this slot, the pipeline's messages among it, is shown as rich text.
  ReportError(message, ErrorText::kRich, fatal);
}

void MainWindow::ReportException(const std::exception& error) {
  // Only the exact type counts as the program's own; any class derived from it is treated as
  // outside text.
  const bool own = typeid(error) == typeid(std::runtime_error);
  ReportError(QString::fromStdString(error.what()), own ? ErrorText::kRich : ErrorText::kOutside,
              true);
}

void MainWindow::ReportError(const QString& message, ErrorText kind, bool fatal) {
  // Every error reaches analytics, even while stopping.
  analytics_.sendException(message, fatal);
  if (!fatal) {
    // A non-fatal box is modal and waits for the user.
    QMessageBox box(QMessageBox::Critical, "Error", message, QMessageBox::Ok, this);
    if (kind == ErrorText::kOutside) box.setTextFormat(Qt::PlainText);
    box.exec();
    return;
  }
  LOG(ERROR) << "Critical Error: " << message.toStdString();
  // One box per program: an error that follows the first (the camera thread stopping as well,
  // say) only reaches analytics.
  if (stopping_) return;
  stopping_ = true;
  exit_status_ = 1;
  // Outside text is escaped, so its '<' and '&' show as written inside the rich box.
  const QString rich = kind == ErrorText::kOutside ? message.toHtmlEscaped() : message;
  QMessageBox box(QMessageBox::Critical, "Critical Error", FatalText(rich), QMessageBox::Ok, this);
  box.setTextFormat(Qt::RichText);
  box.exec();
  // Stop runs only after the box is closed, with exit status 1.
  Stop();
}

MainWindow::Carried MainWindow::carried() const {
  Carried carried;
  carried.placement = placement_->carried();
  // The panel's position is carried only if it is open.
  if (advanced_settings_ && advanced_settings_->isVisible()) {
    carried.advanced_open = true;
    carried.advanced_at = advanced_settings_->pos();
  }
  return carried;
}

void MainWindow::Take(const Carried& carried) {
  placement_->Take(carried.placement);
  if (!carried.advanced_open || !advanced_settings_) return;
  advanced_settings_->move(carried.advanced_at);
  // Once the window is shown, the panel above it.
  QTimer::singleShot(0, this, [this] { advanced_settings_->show(); });
}

// One writer is shared by every window built during the run.
MainWindowStarter::MainWindowStarter() : settings_(std::make_shared<SettingsWriter>()) {
  // For every window that names none of its own, the calibration panel and the dialogs among
  // them: a window manager shows a placeholder for a window without one.
  QApplication::setWindowIcon(ProgramIcon());
  Reset();
}

MainWindowStarter::~MainWindowStarter() = default;

void MainWindowStarter::Reset() {
  MainWindow::Carried carried;
  // The first call builds a window with no carried state.
  const bool rebuilt = window_ != nullptr;
  if (rebuilt) {
    carried = window_->carried();
    // The old window, with its pipeline and plugin channel, is gone before the new one is built;
    // the memory its threads freed is then returned.
    window_.reset();
    ReleaseFreedMemory();
  }
  window_ = std::make_unique<MainWindow>(settings_);
  // Queued, so the window is not destroyed inside its own button handler.
  connect(window_.get(), &MainWindow::ResetPipeline, this, &MainWindowStarter::Reset,
          Qt::QueuedConnection);
  // Take must come before the first show.
  if (rebuilt) window_->Take(carried);
  window_->show();
}

}  // namespace vantisol
