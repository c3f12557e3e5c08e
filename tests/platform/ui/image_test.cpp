/*
 * Encodes small pictures in memory, so no files are needed, and loads them into an image control.
 * It checks the size the control reports, that stretching reaches the label beneath it, and what
 * it holds after a load that fails.
 */
#include "platform/ui/image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>

#include "platform/ui/application.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

std::string PictureBytes(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0x20a040);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

TEST(ImageTest, ShowsReadablePicturesStretchedAndRefusesOthersEmpty) {
  uitest::EnsureApplication();
  std::unique_ptr<TForm> form(CreateForm<TForm>(nullptr));
  auto* image = new TImage(form.get());
  image->SetParent(form.get());
  image->SetBounds(0, 0, 80, 40);
  EXPECT_TRUE(image->Empty());

  ASSERT_TRUE(image->LoadFromBytes(PictureBytes(8, 5, "BMP")));
  EXPECT_EQ(image->PictureWidth(), 8);
  EXPECT_EQ(image->PictureHeight(), 5);
  image->SetStretch(true);
  EXPECT_TRUE(static_cast<QLabel*>(image->Widget())->hasScaledContents());

  // Bytes that are no picture leave the control empty, not showing the old one.
  EXPECT_FALSE(image->LoadFromBytes("not a picture"));
  EXPECT_TRUE(image->Empty());
  // A good picture goes in between, so that the emptiness checked at the end comes from the load
  // after it and not from the failed one before.
  EXPECT_TRUE(image->LoadFromBytes(PictureBytes(3, 3, "PNG")));
  EXPECT_TRUE(image->LoadFromBytes(""));
  EXPECT_TRUE(image->Empty());
}

}  // namespace
}  // namespace kt7
