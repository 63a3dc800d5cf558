#include "widgets/scroll_panel_wheel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace vantisol {

ScrollPanelWheel::ScrollPanelWheel(QScrollArea* area) : QObject(area) {
  for (QWidget* control : area->widget()->findChildren<QWidget*>()) {
    // A scroll bar, a list's among them, scrolls its own view.
    const bool sets_value = qobject_cast<QAbstractSpinBox*>(control) != nullptr ||
                            qobject_cast<QComboBox*>(control) != nullptr ||
                            (qobject_cast<QAbstractSlider*>(control) != nullptr &&
                             qobject_cast<QScrollBar*>(control) == nullptr);
    if (!sets_value) continue;
    // Qt focuses a wheel-focus control on a turn of the wheel before any filter sees the turn.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(this);
  }
}

bool ScrollPanelWheel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
  // Not accepted, the turn goes on to the control's parents, up to the area's viewport.
  event->ignore();
  return true;
}

}  // namespace vantisol
