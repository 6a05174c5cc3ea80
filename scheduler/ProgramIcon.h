#pragma once
// Brisal's icon, drawn for each size a desktop asks for (tray sizes up to the About box at
// twice the pixel density) instead of scaled from one picture, so that it is sharp at every
// size. It is the picture installed as brisal.png, drawn from its shapes.

#include <QIcon>

class QPainter;
class QRectF;

namespace brisal {

// Draws the icon into `box` (a square).
void DrawProgramIcon(QPainter& painter, const QRectF& box);

// The icon with a picture of each size from 16 to 256 pixels.
QIcon ProgramIcon();

}  // namespace brisal
