#pragma once
// The one way Brisal starts a program: a QProcess set up here, then started detached, followed
// to its end, or waited for. Nothing goes through a shell unless the program is the shell.

#include <QString>
#include <QStringList>

class QProcess;

namespace brisal {

// Sets program and arguments and gives the child /dev/null as standard input, so that no
// child ever reads from Brisal's terminal or blocks on it.
void PrepareProcess(QProcess& process, const QString& program, const QStringList& arguments);

// Starts a program detached from Brisal (never waited for); true when it was started.
bool StartDetachedProcess(const QString& program, const QStringList& arguments);

}  // namespace brisal
