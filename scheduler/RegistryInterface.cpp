/*
 * Keeps settings as text or 32-bit numbers in an INI file, grouped by key path, and hands them
 * back as text. Each store and each fetch opens its own QSettings on the path held in the object,
 * so no open settings object is shared between calls.
 */
#include "RegistryInterface.h"

#include <QSettings>
#include <QStringList>
#include <QtGlobal>

namespace brisal {

QString GetKeyBase() { return QStringLiteral("SOFTWARE\\Kelvaro\\Brisal"); }

QString ActiveValueName(int hour) { return QStringLiteral("Active%1").arg(hour); }
QString StatusValueName(int hour) { return QStringLiteral("Status%1").arg(hour); }

RegistryInterface::RegistryInterface(QString filePath) : filePath_(std::move(filePath)) {}

RegistryInterface RegistryInterface::FromEnvironment()
{
    const QString fromEnvironment = qEnvironmentVariable(kSettingsEnvironmentVariable);
    return RegistryInterface(fromEnvironment.isEmpty() ? QString::fromLatin1(kSystemSettingsPath)
                                                       : fromEnvironment);
}

bool RegistryInterface::StoreValue(const QString& keyPath, const QString& name,
                                   const QVariant& value) const
{
    // Only the two kinds the store knows: text, and a 32-bit number kept as a number.
    QVariant stored;
    // A bool or a double takes the default branch and is kept as its text: true is stored as
    // "true", not as 1.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        stored = QVariant(static_cast<qint32>(value.toLongLong()));
        break;
    default:
        stored = QVariant(value.toString());
        break;
    }

    QSettings settings(filePath_, QSettings::IniFormat);
    settings.beginGroup(keyPath);
    settings.setValue(name, stored);
    settings.endGroup();
    // Writes the file now, so that status() below can tell of a failed write; left to the
    // destructor, the failure would go unnoticed.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString RegistryInterface::FetchValue(const QString& keyPath, const QString& name) const
{
    QSettings settings(filePath_, QSettings::IniFormat);
    // An unreadable file gives an empty text, the same answer as a name that is not in the file.
    if (settings.status() != QSettings::NoError) return {};
    settings.beginGroup(keyPath);
    const QVariant value = settings.value(name);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QString::number(value.toLongLong());
    case QMetaType::QStringList:
        // A hand-written value with an unquoted comma reads as a list; it was one text.
        return value.toStringList().join(QLatin1Char(','));
    default:
        return {};
    }
}

}  // namespace brisal
