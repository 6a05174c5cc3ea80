/*
 * Shows the end of a log in a read-only text box, with its path and state in a label above. The
 * constructor builds the controls, loads the file through Reload and then sizes the window; the
 * Reload button runs the same slot. Reload replaces both label and text on each of its paths, so
 * an old log does not stay visible beside a message about a missing or unreadable file.
 */
#include "LogViewer.h"

#include "DialogGeometry.h"
#include "RunStatus.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace brisal {

// Qt::Window keeps this a window of its own even with a parent, which then still owns and deletes
// it.
LogViewer::LogViewer(const QString& title, QString path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(std::move(path)) {
    setObjectName(QStringLiteral("LogViewer"));
    setWindowTitle(title);

    lblPath_ = new QLabel(this);
    lblPath_->setObjectName(QStringLiteral("lblPath"));
    lblPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblPath_->setWordWrap(true);

    txtLog_ = new QPlainTextEdit(this);
    txtLog_->setObjectName(QStringLiteral("txtLog"));
    txtLog_->setAccessibleName(title);
    txtLog_->setReadOnly(true);
    txtLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* buttons = new QDialogButtonBox(this);
    cmdReload_ = buttons->addButton(QStringLiteral("&Reload"), QDialogButtonBox::ActionRole);
    cmdReload_->setObjectName(QStringLiteral("cmdReload"));
    cmdClose_ = buttons->addButton(QDialogButtonBox::Close);
    cmdClose_->setText(QStringLiteral("&Close"));
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    connect(cmdReload_, &QPushButton::clicked, this, &LogViewer::Reload);
    connect(cmdClose_, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPath_);
    layout->addWidget(txtLog_, 1);
    layout->addWidget(buttons);

    Reload();
    // Room for 110 characters by 32 lines of the log, where the screen has it.
    CentreOnScreen(this, QSize(txtLog_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 110,
                               txtLog_->fontMetrics().height() * 32));
}

void LogViewer::keyPressEvent(QKeyEvent* event) {
    // Escape closes it, as it closes a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The text on show, which for a long file is the decoded end and not the whole log.
QString LogViewer::Text() const { return txtLog_->toPlainText(); }

void LogViewer::Reload() {
    QFile file(path_);
    if (!file.exists()) {
        lblPath_->setText(path_ + QStringLiteral(" (not there yet)"));
        txtLog_->setPlainText(QString());
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        lblPath_->setText(path_ + QStringLiteral(" (cannot be read: %1)").arg(file.errorString()));
        txtLog_->setPlainText(QString());
        return;
    }
    // Measured once, so the seek and the size in the label agree even if the log grows meanwhile;
    // readAll may then return newer lines as well.
    const qint64 size = file.size();
    QString note =
        QStringLiteral(", changed %1")
            .arg(QLocale::system().toString(QFileInfo(file).lastModified(), QLocale::ShortFormat));
    if (size > kShownBytes) {
        // A file of 10 MB (10485760 bytes) is read from byte 6291456 on. That point may fall
        // inside a line or a multi-byte character, and the readLine that follows drops the partial
        // line.
        file.seek(size - kShownBytes);
        file.readLine();  // start at a whole line
        note += QStringLiteral(", only its last %1 MB shown").arg(kShownBytes / (1024 * 1024));
    }
    txtLog_->setPlainText(DecodeRunnerText(file.readAll()));
    lblPath_->setText(path_ + QStringLiteral(" (") + QLocale::system().formattedDataSize(size) +
                      note + QLatin1Char(')'));
    // The newest lines are at the end.
    txtLog_->verticalScrollBar()->setValue(txtLog_->verticalScrollBar()->maximum());
}

}  // namespace brisal
