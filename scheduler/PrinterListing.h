#pragma once
// The installed printers, as the System Definition dialog offers them and as the
// launcher checks the stored name. Both use the same listing, so the names agree.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace brisal {

struct PrinterEntry {
    QString name;          // the queue name that the runner opens
    QString makeAndModel;  // as the print system describes the queue
    QString deviceUri;     // where the queue sends its jobs
    bool isDefault = false;
};

// Lists the print queues in a stable order. Tests put their own list in its place.
using PrinterListing = std::function<std::vector<PrinterEntry>()>;

// The CUPS destinations (queues, not instances) of the scheduler the environment names.
std::vector<PrinterEntry> ListCupsPrinters();

QStringList PrinterNames(const std::vector<PrinterEntry>& printers);
// The default queue's name, empty when none is marked as default.
QString DefaultPrinterName(const std::vector<PrinterEntry>& printers);

}  // namespace brisal
