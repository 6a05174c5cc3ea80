/*
 * Builds a fixed-size About box: the program's icon, title and version, a frame with the component
 * lines, and an OK button that accepts the dialog. Everything is made once in the constructor and
 * handed to a Qt parent, which deletes it; nothing changes while the box is open.
 */
#include "AboutDialog.h"

#include "DialogGeometry.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef BRISAL_VERSION
#error "BRISAL_VERSION must be given by the build"
#endif

namespace brisal {
namespace {

constexpr const char* kApplicationTitle = "Vastrel";

}  // namespace

// The macro must expand to a quoted string literal, since QStringLiteral takes nothing else:
// "2.3.1" gives "Version 2.3.1".
QString VersionCaption() { return QStringLiteral("Version ") + QStringLiteral(BRISAL_VERSION); }

AboutDialog::AboutDialog(const QIcon& icon, const QStringList& componentLines, QWidget* parent)
    : QDialog(parent, FixedDialogFlags()) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + QLatin1String(kApplicationTitle));

    picIcon_ = new QLabel(this);
    picIcon_->setObjectName(QStringLiteral("picIcon"));
    // Drawn for the screen's pixel density: a 48-point picture is 96 pixels at 200%.
    picIcon_->setPixmap(icon.pixmap(QSize(48, 48), devicePixelRatioF()));

    lblTitle_ = new QLabel(QLatin1String(kApplicationTitle), this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle_->font();
    titleFont.setBold(true);
    // Relative to the font the label already has, so that it follows the desktop's setting: 10
    // points become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    lblTitle_->setFont(titleFont);

    lblVersion_ = new QLabel(VersionCaption(), this);
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    QFont versionFont = lblVersion_->font();
    versionFont.setBold(true);
    versionFont.setItalic(true);
    lblVersion_->setFont(versionFont);

    auto* components = new QGroupBox(QStringLiteral("Components"), this);
    auto* componentsLayout = new QVBoxLayout(components);
    // One component per line; a label breaks lines at LF.
    lblDescription_ = new QLabel(componentLines.join(QLatin1Char('\n')), components);
    lblDescription_->setObjectName(QStringLiteral("lblDescription"));
    // As plain text, a line with < or & is shown as it stands; taken for rich text, its line feeds
    // would count as mere spaces.
    lblDescription_->setTextFormat(Qt::PlainText);
    lblDescription_->setMinimumWidth(260);
    componentsLayout->addWidget(lblDescription_);

    cmdOK_ = new QPushButton(QStringLiteral("OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picIcon_, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(lblTitle_, 0, 1);
    layout->addWidget(lblVersion_, 1, 1);
    layout->addWidget(components, 2, 0, 1, 2);
    layout->addWidget(cmdOK_, 3, 0, 1, 2, Qt::AlignCenter);
    // The layout's size hint fixes the dialog's size, so every widget is added before the box is
    // centred.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    CentreOnScreen(this);
}

}  // namespace brisal
