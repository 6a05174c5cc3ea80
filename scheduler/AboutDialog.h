#pragma once
// The About box: title, version, and the components this program goes with.

#include <QDialog>
#include <QIcon>
#include <QStringList>

class QLabel;
class QPushButton;

namespace brisal {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `componentLines` fill the "Components" frame, the first one being the runner's.
    AboutDialog(const QIcon& icon, const QStringList& componentLines, QWidget* parent = nullptr);

private:
    QLabel* picIcon_ = nullptr;
    QLabel* lblTitle_ = nullptr;
    QLabel* lblVersion_ = nullptr;
    QLabel* lblDescription_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
};

// "Version " and the program's major, minor and patch numbers.
QString VersionCaption();

}  // namespace brisal
