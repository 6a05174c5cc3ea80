#pragma once
// What the dialog tests share: a store in a temporary folder, a message box and a file
// picker that record what they were asked, and a click on a check box's own square.

#include "DialogServices.h"
#include "SettingsStore.h"

#include <QCheckBox>
#include <QFile>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace brisal::testing {

struct ShownMessage {
    QString title;
    QString text;
};

struct FilePickerCall {
    QString title;
    QString start;
    QString filterName;
    QString pattern;
};

class RecordingDialogServices {
public:
    DialogServices Services() {
        DialogServices services;
        services.messageBox = [this](QWidget*, const QString& title, const QString& text) {
            messages.push_back({title, text});
        };
        services.confirm = [this](QWidget*, const QString& title, const QString& text) {
            questions.push_back({title, text});
            return confirmAnswer;
        };
        services.pickFile = [this](QWidget*, const QString& title, const QString& start,
                                   const QString& filterName, const QString& pattern) {
            pickerCalls.push_back({title, start, filterName, pattern});
            return pickedFile;
        };
        return services;
    }

    std::vector<ShownMessage> messages;
    std::vector<ShownMessage> questions;
    bool confirmAnswer = true;
    std::vector<FilePickerCall> pickerCalls;
    QString pickedFile;
};

// A click on the square of the check box (a click elsewhere in a wide box is ignored).
inline void ClickCheckBox(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, square.center());
}

// A store whose file cannot be written: its folder would have to be a regular file.
inline QString UnwritableStorePath(const QTemporaryDir& dir) {
    QFile blocker(dir.filePath("blocker"));
    if (blocker.open(QIODevice::WriteOnly)) blocker.close();
    return dir.filePath("blocker/Brisal.conf");
}

}  // namespace brisal::testing
