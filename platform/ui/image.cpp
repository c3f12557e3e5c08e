// The picture control over a QLabel holding a pixmap.
#include "platform/ui/image.h"

#include <QLabel>
#include <QPixmap>

namespace kt7 {

namespace {
// Keeps the picture solely in the QLabel's pixmap, which the loading, clearing and size methods
// all reach through this cast.
QLabel* Label(const QPointer<QWidget>& widget) {
  return static_cast<QLabel*>(widget.data());
}
}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner, new QLabel) {
  Label(widget_)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetStretch(bool value) {
  stretch_ = value;
  // Scales only the drawing; PictureWidth and PictureHeight still give the pixmap's own size.
  Label(widget_)->setScaledContents(value);
}

bool TImage::LoadFromBytes(const std::string& bytes) {
  QPixmap pixmap;
  if (bytes.empty() || !pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<uint>(bytes.size()))) {
    Clear();
    // Both cases clear the picture, but only empty input counts as success.
    return bytes.empty();
  }
  SetPicture(pixmap);
  return true;
}

void TImage::SetPicture(const QPixmap& picture) {
  Label(widget_)->setPixmap(picture);
}

void TImage::Clear() {
  Label(widget_)->setPixmap(QPixmap());
}

bool TImage::Empty() const {
  // A label that was never given a picture returns a null pixmap, the same as after Clear.
  return Label(widget_)->pixmap().isNull();
}

int TImage::PictureWidth() const {
  return Label(widget_)->pixmap().width();
}

int TImage::PictureHeight() const {
  return Label(widget_)->pixmap().height();
}

}  // namespace kt7
