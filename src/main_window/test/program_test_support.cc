/*
 * Helpers shared by the program's tests. They point the runtime folder, settings and analytics and
 * update URLs at a test folder and a loopback server, and turn that server's POSTs into field maps
 * and short descriptions. They also record easylogging++ lines, read what a message box shows,
 * close modal boxes on a timer, and compare a frame with the watermark. LogRecorder::Install must
 * run before any LogRecorder is built. Each recorder joins the one shared callback when
 * constructed and leaves it when destroyed, and that callback's mutex guards every recorder's
 * lines.
 */
#include "program_test_support.h"

#include <easylogging++.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "watchdog.h"

namespace vantisol::test {

// Returns WaitFor's result for the condition, with kWaitLimit converted to whole milliseconds as
// the limit.
bool Settles(const std::function<bool()>& condition) {
  return WaitFor(condition, int(std::chrono::milliseconds(kWaitLimit).count()));
}

namespace {

// Install and every LogRecorder constructor must use this same key, or the constructor finds no
// callback.
constexpr char kRecorderCallback[] = "test_log_recorder";

}  // namespace

void UseOwnStores(const std::string& folder, const HttpTestServer& server) {
  const std::string run = folder + "/run";
  QDir().mkpath(QString::fromStdString(run));
  // A runtime folder others can read is one Qt warns of.
  QFile::setPermissions(QString::fromStdString(run),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The overwrite flag 1 replaces any value the test process inherited.
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  // This affects only QSettings objects created afterwards, so it must run before the test builds
  // any.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(folder + "/config"));
  setenv("VANTISOL_ANALYTICS_URL", server.Url("/collect").toUtf8().constData(), 1);
  setenv("VANTISOL_UPDATE_BASE_URL", server.Url("/software").toUtf8().constData(), 1);
}

std::vector<Hit> Hits(const HttpTestServer& server) {
  std::vector<Hit> hits;
  for (const HttpRequest& request : server.requests()) {
    // Only POST requests become hits. Requests with any other method are skipped.
    if (request.method != "POST") continue;
    Hit hit;
    // A field name repeated in one body keeps its last value.
    for (const auto& field : DecodeForm(request.body)) hit[field.first] = field.second;
    hits.push_back(hit);
  }
  return hits;
}

QString Describe(const Hit& hit) {
  // The order decides the case: a hit with "sc" counts as a session whatever its "t" is. Missing
  // fields read as empty through const operator[], so a hit with only ec=x gives "x//".
  if (hit.contains("sc")) return "session:" + hit["sc"];
  if (hit["t"] == "appview") return "appview:" + hit["cd"];
  if (hit["t"] == "exception") return "exception:" + hit["exd"] + ":" + hit["exf"];
  return hit["ec"] + "/" + hit["ea"] + "/" + hit["el"];
}

QStringList Describe(const std::vector<Hit>& hits) {
  QStringList described;
  for (const Hit& hit : hits) described << Describe(hit);
  return described;
}

class LogRecorder::Callback : public el::LogDispatchCallback {
 public:
  void Add(LogRecorder* recorder) {
    std::lock_guard<std::mutex> lock(mutex_);
    recorders_.push_back(recorder);
  }
  void Remove(LogRecorder* recorder) {
    std::lock_guard<std::mutex> lock(mutex_);
    recorders_.erase(std::find(recorders_.begin(), recorders_.end(), recorder));
  }
  QStringList LinesOf(const LogRecorder& recorder) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is taken under the mutex so a logging thread cannot append to lines_ while it is
    // being copied.
    return recorder.lines_;
  }

 protected:
  // Called for each dispatched message on the thread that logged it.
  void handle(const el::LogDispatchData* data) override {
    const el::LogMessage* message = data->logMessage();
    std::lock_guard<std::mutex> lock(mutex_);
    // With no recorder alive, the line is not even formatted.
    if (recorders_.empty()) return;
    const QString line =
        QString::fromStdString(el::LevelHelper::convertToString(message->level())) + " " +
        QString::fromStdString(message->message());
    // Overlapping recorders each get every line logged while they live.
    for (LogRecorder* recorder : recorders_) recorder->lines_ << line;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecorder*> recorders_;
};

void LogRecorder::Install() {
  el::Helpers::installLogDispatchCallback<Callback>(kRecorderCallback);
}

LogRecorder::LogRecorder()
    : callback_(el::Helpers::logDispatchCallback<Callback>(kRecorderCallback)) {
  if (callback_ == nullptr) {
    throw std::logic_error("LogRecorder::Install() was not called in the test program's main");
  }
  callback_->Add(this);
}

LogRecorder::~LogRecorder() { callback_->Remove(this); }

// Reads through the callback so the copy takes the same lock that handle's writes take.
QStringList LogRecorder::lines() const { return callback_->LinesOf(*this); }

bool LogRecorder::Contains(const QString& text) const { return Count(text) > 0; }

int LogRecorder::Count(const QString& text) const {
  int count = 0;
  // Counts matching lines, not occurrences: a line that contains the text twice counts once.
  for (const QString& line : lines()) count += line.contains(text) ? 1 : 0;
  return count;
}

ShownText Shown(const QMessageBox& box) {
  ShownText shown;
  const auto* label = box.findChild<QLabel*>("qt_msgbox_label");
  // A box without this label yields empty plain text and no links.
  if (label == nullptr) return shown;
  // Judges rich text the way the label renders it: RichText, or AutoText that Qt::mightBeRichText
  // takes for markup.
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  QTextDocument document;
  if (rich) {
    document.setHtml(label->text());
  } else {
    document.setPlainText(label->text());
  }
  shown.plain = document.toPlainText();
  const bool clickable =
      label->openExternalLinks() && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
  if (!rich || !clickable) return shown;
  // An anchor may span several fragments (styled parts of its label): one link each.
  QString previous;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const QTextCharFormat format = fragment.fragment().charFormat();
      const QString href = format.isAnchor() ? format.anchorHref() : QString();
      // Adjacent fragments that share an href give one link. Because previous is cleared per
      // block, fragments x, x, none, x give x, x.
      if (!href.isEmpty() && href != previous) shown.links << href;
      previous = href;
    }
    previous.clear();
  }
  return shown;
}

BoxCloser::BoxCloser(const QString& chosen) {
  timer_.setInterval(50);
  // The lambda captures this, but timer_ is a member, so the timer and its connection end with the
  // closer.
  QObject::connect(&timer_, &QTimer::timeout, [this, chosen] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    // Without a chosen file, a file dialog falls through and is closed like any other modal.
    if (dialog != nullptr && !chosen.isEmpty()) {
      boxes_ << dialog->windowTitle() + "|" + chosen;
      dialog->selectFile(chosen);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog takes the selected file
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes_ << box->windowTitle() + "|" + box->text();
      shown_ << Shown(*box);
    } else {
      boxes_ << modal->windowTitle() + "|";
    }
    // Closes one modal per 50 ms tick. A box opened from another's close is caught on a later
    // tick.
    modal->close();
  });
  timer_.start();
}

// The mark's place: 0.3 of the width, centred at 0.16 of the width and 0.91 of the height.
double WatermarkDifference(const QImage& frame, double shift) {
  const QImage mark = QImage(WATERMARK_PNG).convertToFormat(QImage::Format_ARGB32);
  const double width = 0.3 * frame.width();
  // This reduces to 0.3 × frame width ÷ the mark's aspect ratio. For a 1000-wide frame and a
  // 200×100 mark, the area is 300 wide and 150 high.
  const double height = frame.height() * (double(frame.width()) / frame.height()) * 0.3 /
                        (double(mark.width()) / mark.height());
  const double left = (0.16 + shift) * frame.width() - 0.5 * width;
  const double top = 0.91 * frame.height() - 0.5 * height;
  double sum = 0;
  int count = 0;
  // Samples every second pixel in each direction, so a quarter of the mark.
  for (int y = 0; y < mark.height(); y += 2) {
    for (int x = 0; x < mark.width(); x += 2) {
      const QRgb m = mark.pixel(x, y);
      if (qAlpha(m) < 250) continue;
      // Maps the centre of each mark pixel onto the scaled area in the frame.
      const int fx = int(left + (x + 0.5) * width / mark.width());
      const int fy = int(top + (y + 0.5) * height / mark.height());
      if (!frame.rect().contains(fx, fy)) continue;
      const QRgb f = frame.pixel(fx, fy);
      sum += std::abs(qRed(m) - qRed(f)) + std::abs(qGreen(m) - qGreen(f)) +
             std::abs(qBlue(m) - qBlue(f));
      ++count;
    }
  }
  // The result is the mean per-channel difference, from 0 to 255. When no sample lands in the
  // frame it is 1e9, so it never reads as a match.
  return count > 0 ? sum / (3.0 * count) : 1e9;
}

}  // namespace vantisol::test
