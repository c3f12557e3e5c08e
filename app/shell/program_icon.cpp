// The program icon: a ledger page on a blue tile with the "7" of the name.
#include "app/shell/program_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kt7 {

QPixmap ProgramPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 32.0;
  QPainterPath tile;
  tile.addRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 5 * s, 5 * s);
  p.fillPath(tile, QColor(0x1F, 0x4E, 0x8C));
  // The page with its ruled lines.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF4, 0xF1, 0xE6));
  p.drawRect(QRectF(6 * s, 5 * s, 14 * s, 22 * s));
  p.setPen(QPen(QColor(0x8C, 0xA6, 0xC8), std::max(1.0, s)));
  for (int i = 0; i < 5; ++i) {
    const double y = (10 + 4 * i) * s;
    p.drawLine(QPointF(8 * s, y), QPointF(18 * s, y));
  }
  // The "7".
  QFont font(QStringLiteral("Arial"));
  font.setBold(true);
  font.setPixelSize(std::max(6, static_cast<int>(17 * s)));
  p.setFont(font);
  p.setPen(QColor(0xFF, 0xC8, 0x3C));
  p.drawText(QRectF(16 * s, 9 * s, 14 * s, 20 * s), Qt::AlignCenter, QStringLiteral("7"));
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(ProgramPixmap(size));
  return icon;
}

}  // namespace kt7
