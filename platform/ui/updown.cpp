// The up-down control over a small widget of its own: two arrow buttons
// drawn by the style, stepping on the press (as a spin button does) and
// repeating while held. Qt's spin box cannot serve: its arrows belong to its
// own edit box, and here the box is a separate control of the window.
#include "platform/ui/updown.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>

#include "platform/core/format.h"

namespace kt7 {

namespace {

constexpr int kWidth = 16;          // pixels, as the desktop draws them
constexpr int kRepeatDelay = 400;   // ms before a held arrow repeats
constexpr int kRepeatPeriod = 100;  // ms between repeats

class UpDownArrows : public QWidget {
 public:
  UpDownArrows() {
    setFocusPolicy(Qt::NoFocus);
    repeat_.setSingleShot(false);
    QObject::connect(&repeat_, &QTimer::timeout, this, [this] {
      repeat_.setInterval(kRepeatPeriod);
      if (pressed_ != None && step) step(pressed_ == Next);
    });
  }

  bool horizontal = false;
  std::function<void(bool next)> step;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (Arrow arrow : {Next, Prev}) {
      QStyleOptionButton button;
      button.initFrom(this);
      button.rect = Half(arrow);
      button.state |= pressed_ == arrow ? QStyle::State_Sunken : QStyle::State_Raised;
      style()->drawPrimitive(QStyle::PE_PanelButtonTool, &button, &painter, this);
      style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
      QStyleOption mark = button;
      mark.rect = button.rect.adjusted(3, 2, -3, -2);
      const QStyle::PrimitiveElement element =
          horizontal
              ? (arrow == Next ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowLeft)
              : (arrow == Next ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown);
      style()->drawPrimitive(element, &mark, &painter, this);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    const QPoint at = event->position().toPoint();
    pressed_ = Half(Next).contains(at) ? Next : Prev;
    update();
    repeat_.start(kRepeatDelay);
    // The step may close the window; nothing here is touched after it.
    if (step) step(pressed_ == Next);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    repeat_.stop();
    pressed_ = None;
    update();
  }

 private:
  enum Arrow { None, Next, Prev };
  QRect Half(Arrow arrow) const {
    if (horizontal) {
      const int half = width() / 2;
      return arrow == Next ? QRect(half, 0, width() - half, height()) : QRect(0, 0, half, height());
    }
    const int half = height() / 2;
    return arrow == Next ? QRect(0, 0, width(), half) : QRect(0, half, width(), height() - half);
  }

  Arrow pressed_ = None;
  QTimer repeat_;
};

UpDownArrows* Arrows(const QPointer<QWidget>& widget) {
  return static_cast<UpDownArrows*>(widget.data());
}

}  // namespace

TUpDown::TUpDown(TComponent* owner) : TWinControl(owner, new UpDownArrows) {
  widget_->setFocusPolicy(Qt::NoFocus);
  SetTabStop(false);
  widget_->resize(kWidth, 24);
  Arrows(widget_)->step = [this](bool next) {
    CallHandler([this, next] { ArrowClick(next ? TUDBtnType::btNext : TUDBtnType::btPrev); });
  };
}

TUpDown::~TUpDown() {
  if (widget_ != nullptr) Arrows(widget_)->step = nullptr;
  if (associate_ != nullptr) associate_->RemoveFreeNotification(this);
}

void TUpDown::SetAssociate(TEdit* box) {
  if (associate_ != nullptr) associate_->RemoveFreeNotification(this);
  associate_ = box;
  if (box == nullptr) return;
  box->FreeNotification(this);
  if (Parent() != box->Parent()) SetParent(box->Parent());
  SetBounds(box->Left() + box->Width(), box->Top(), kWidth, box->Height());
  ShowInAssociate();
}

void TUpDown::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == associate_) associate_ = nullptr;
}

void TUpDown::SetMin(int value) {
  min_ = value;
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}

void TUpDown::SetMax(int value) {
  max_ = value;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}

void TUpDown::SetPosition(int value) {
  position_ = std::clamp(value, min_, max_);
  ShowInAssociate();
}

void TUpDown::SetOrientation(TUDOrientation value) {
  orientation_ = value;
  Arrows(widget_)->horizontal = value == TUDOrientation::udHorizontal;
  widget_->update();
}

void TUpDown::ShowInAssociate() {
  if (associate_ != nullptr) associate_->SetText(std::to_string(position_));
}

void TUpDown::ArrowClick(TUDBtnType button) {
  int from = position_;
  int typed = 0;
  if (associate_ != nullptr && TryStrToInt(Trim(associate_->Text()), typed) && typed >= min_ &&
      typed <= max_)
    from = typed;
  // 64 bits: a step past the int range must still be caught by the limits.
  const long long to =
      static_cast<long long>(from) + (button == TUDBtnType::btNext ? increment_ : -increment_);
  if (to > max_)
    position_ = wrap_ ? min_ : max_;
  else if (to < min_)
    position_ = wrap_ ? max_ : min_;
  else
    position_ = static_cast<int>(to);
  ShowInAssociate();
  if (OnClick) OnClick(this, button);
}

}  // namespace kt7
