#pragma once
// What a dialog asks of the desktop beyond its own controls: a message box and the
// open-file dialog. Tests put functions of their own in their place, because a real
// message box waits for a click.

#include <QString>

#include <functional>

class QWidget;

namespace brisal {

struct DialogServices {
    // Shows `text` under the caption `title` with an OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> messageBox;
    // Asks a yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // Asks for one existing file; returns its path, or an empty text when none was chosen.
    std::function<QString(QWidget* parent, const QString& title, const QString& start,
                          const QString& filterName, const QString& pattern)>
        pickFile;

    static DialogServices Desktop();
};

}  // namespace brisal
