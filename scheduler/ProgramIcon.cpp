#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace brisal {
namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 192, 256};

}  // namespace

void DrawProgramIcon(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The shapes are laid out on a 64-unit square, the size the icon was designed at.
    painter.scale(box.width() / 64.0, box.height() / 64.0);
    painter.setPen(Qt::NoPen);

    const QColor blue(0x1f, 0x5f, 0x9f);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

    // A sheet with three lines of text, the last one shorter.
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(16, 12, 33, 42));
    painter.setBrush(blue);
    painter.drawRect(QRectF(21, 19, 23, 4));
    painter.drawRect(QRectF(21, 27, 23, 4));
    painter.drawRect(QRectF(21, 35, 17, 4));

    // The seal in the lower corner.
    painter.setBrush(QColor(0xe8, 0xa3, 0x17));
    painter.drawEllipse(QPointF(44.5, 46.5), 8.5, 8.5);
    painter.restore();
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : kSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        DrawProgramIcon(painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace brisal
