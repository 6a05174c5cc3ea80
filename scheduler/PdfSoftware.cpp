/*
 * Finds the PDF software by asking xdg-mime for the desktop entry id of the default viewer and
 * looking up that entry's name, and by searching the print queue data for "pdf". ComponentLines
 * only formats what it is given. A failed query gives an empty name, while an entry that cannot be
 * read falls back to its id.
 */
#include "PdfSoftware.h"

#include "ProcessStart.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace brisal {
namespace {

// Used for the answer and again for the wait after a kill, so the query can hold the caller for
// about 6 seconds at worst.
constexpr int kQueryMilliseconds = 3000;

}  // namespace

QString DesktopEntryName(const QString& desktopId) {
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    if (path.isEmpty()) return desktopId;
    // A desktop entry is an INI file; only the untranslated name is wanted.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return desktopId;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those of actions, may have a Name of their own, so only lines
            // inside this group count.
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QLatin1String("Name="))) {
            const QString name = line.mid(5).trimmed();
            return name.isEmpty() ? desktopId : name;
        }
    }
    return desktopId;
}

QString DefaultPdfViewerName() {
    // Asked directly, without a shell; a missing xdg-mime simply gives no answer.
    QProcess query;
    PrepareProcess(query, QStringLiteral("xdg-mime"),
                   {QStringLiteral("query"), QStringLiteral("default"),
                    QStringLiteral("application/pdf")});
    query.start();
    if (!query.waitForFinished(kQueryMilliseconds)) {
        // Also reached when the program could not start; the second wait lets a killed process end
        // before query is destroyed.
        query.kill();
        query.waitForFinished(kQueryMilliseconds);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    const QString desktopId = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // One id, a plain file name: anything else is not an answer we understand.
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/')) ||
        desktopId.contains(QLatin1Char('\n')))
        return {};
    return DesktopEntryName(desktopId);
}

// A match in one field is enough: the device URI "cups-pdf:/" counts whatever the queue is called.
bool IsPdfPrinter(const PrinterEntry& printer) {
    for (const QString* text : {&printer.name, &printer.makeAndModel, &printer.deviceUri})
        if (text->contains(QLatin1String("pdf"), Qt::CaseInsensitive)) return true;
    return false;
}

QStringList ComponentLines(const QString& pdfViewerName,
                           const std::vector<PrinterEntry>& printers) {
    QStringList lines{QStringLiteral("Tessaro 2.0")};
    if (!pdfViewerName.isEmpty()) lines << QStringLiteral("PDF viewer: ") + pdfViewerName;
    for (const PrinterEntry& printer : printers)
        if (IsPdfPrinter(printer)) lines << QStringLiteral("PDF printer: ") + printer.name;
    return lines;
}

}  // namespace brisal
