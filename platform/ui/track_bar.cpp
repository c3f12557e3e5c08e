// The slider over QSlider.
#include "platform/ui/track_bar.h"

#include <QSlider>
#include <algorithm>

namespace kt7 {

namespace {
// The cast is unchecked and relies on the constructor having given the base class a QSlider.
QSlider* Slider(const QPointer<QWidget>& widget) {
  return static_cast<QSlider*>(widget.data());
}
}  // namespace

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner, new QSlider(Qt::Horizontal)) {
  auto* slider = Slider(widget_);
  slider->resize(150, 24);
  slider->setRange(0, 10);
  // valueChanged reports real changes only, whether from the user, SetPosition or a range change
  // that moves the value.
  QObject::connect(slider, &QSlider::valueChanged, [this](int) {
    if (OnChange) CallHandler([this] { OnChange(this); });
  });
}

int TTrackBar::Min() const {
  return Slider(widget_)->minimum();
}
// Qt keeps the range ordered and the value inside it: on 0..10, SetMin(20) gives 20..20 and
// position 20, so OnChange fires.
void TTrackBar::SetMin(int value) {
  Slider(widget_)->setMinimum(value);
}
int TTrackBar::Max() const {
  return Slider(widget_)->maximum();
}
void TTrackBar::SetMax(int value) {
  Slider(widget_)->setMaximum(value);
}
int TTrackBar::Position() const {
  return Slider(widget_)->value();
}
// On 0..10, 15 becomes 10.
void TTrackBar::SetPosition(int value) {
  auto* slider = Slider(widget_);
  slider->setValue(std::clamp(value, slider->minimum(), slider->maximum()));
}

void TTrackBar::SetThumbLength(int value) {
  thumb_length_ = value;
}

}  // namespace kt7
