#pragma once
// A read-only window that shows one of Brisal's log files (output.log, error.log) as
// text. It reads the file when it opens and again on "&Reload"; it never writes it.

#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace brisal {

class LogViewer : public QWidget {
    Q_OBJECT
public:
    // Only the end of a longer file is shown.
    static constexpr qint64 kShownBytes = 4 * 1024 * 1024;

    LogViewer(const QString& title, QString path, QWidget* parent = nullptr);

    const QString& Path() const { return path_; }
    QString Text() const;

public slots:
    void Reload();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString path_;
    QLabel* lblPath_ = nullptr;
    QPlainTextEdit* txtLog_ = nullptr;
    QPushButton* cmdReload_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

}  // namespace brisal
