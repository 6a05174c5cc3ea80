/*
 * Reads the CUPS destinations into plain PrinterEntry values and answers the name questions from
 * that list. ListCupsPrinters copies the strings while CupsDestinations holds the array, so the
 * entries stay valid after the array is freed on return. The order given by CUPS is kept, and no
 * destinations give an empty list.
 */
#include "PrinterListing.h"

#include <cups/cups.h>

namespace brisal {
namespace {

// Owns the destination array that libcups hands out.
class CupsDestinations {
public:
    CupsDestinations() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
    ~CupsDestinations() { cupsFreeDests(count_, dests_); }
    // A copy would free the same array twice.
    CupsDestinations(const CupsDestinations&) = delete;
    CupsDestinations& operator=(const CupsDestinations&) = delete;

    int count() const { return count_; }
    const cups_dest_t& at(int index) const { return dests_[index]; }

private:
    cups_dest_t* dests_ = nullptr;
    int count_ = 0;
};

// An option the queue does not have comes back as null, which fromUtf8 turns into an empty text.
QString Option(const cups_dest_t& dest, const char* name) {
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

}  // namespace

std::vector<PrinterEntry> ListCupsPrinters() {
    const CupsDestinations dests;
    std::vector<PrinterEntry> printers;
    for (int i = 0; i < dests.count(); ++i) {
        const cups_dest_t& dest = dests.at(i);
        const QString name = QString::fromUtf8(dest.name);
        // An instance ("queue/instance") prints on its queue: the queue is listed once
        // and carries the default mark of any of its instances.
        if (dest.instance != nullptr) {
            // This marks an entry already in the list, so it relies on the queue coming before its
            // instances: with "lab" listed, a default "lab/draft" marks "lab".
            if (dest.is_default) {
                for (PrinterEntry& entry : printers)
                    if (entry.name == name) entry.isDefault = true;
            }
            continue;
        }
        printers.push_back({name, Option(dest, "printer-make-and-model"),
                            Option(dest, "device-uri"), dest.is_default != 0});
    }
    return printers;
}

QStringList PrinterNames(const std::vector<PrinterEntry>& printers) {
    QStringList names;
    for (const PrinterEntry& entry : printers) names << entry.name;
    return names;
}

QString DefaultPrinterName(const std::vector<PrinterEntry>& printers) {
    for (const PrinterEntry& entry : printers)
        if (entry.isDefault) return entry.name;
    return {};
}

}  // namespace brisal
