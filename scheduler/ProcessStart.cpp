/*
 * Configures a child process through one helper that leaves the starting to its caller, and uses
 * that same helper for starts nobody waits for.
 */
#include "ProcessStart.h"

#include <QProcess>

namespace brisal {

void PrepareProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
}

bool StartDetachedProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    PrepareProcess(process, program, arguments);
    return process.startDetached();
}

}  // namespace brisal
