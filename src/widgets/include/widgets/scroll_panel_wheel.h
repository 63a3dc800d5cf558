#pragma once

#include <QObject>
#include <QScrollArea>

namespace vantisol {

// A turn of the mouse wheel meant to scroll a panel lands on whatever control is under the
// pointer. The spin boxes, sliders and combo boxes inside `area` take the wheel only once the user
// has chosen them (they have focus); otherwise the wheel scrolls the area.
class ScrollPanelWheel : public QObject {
 public:
  // Owned by `area`.
  explicit ScrollPanelWheel(QScrollArea* area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vantisol
