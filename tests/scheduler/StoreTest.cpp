// The settings store: values round-trip as text under the key path, numbers read as
// their decimal text, and a write that cannot happen says so.
#include "ReadOnlyPath.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisal {
namespace {

class StoreTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(StoreTest, MissingFileReadsEveryValueAsEmpty) {
    const SettingsStore store(Path("nothing/Brisal.conf"));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::PrinterName), QString());
    EXPECT_EQ(store.FetchValue(GetKeyBase(), ActiveValueName(7)), QString());
    EXPECT_FALSE(QFile::exists(Path("nothing/Brisal.conf")));
}

TEST_F(StoreTest, TextRoundTripsUnchanged) {
    const SettingsStore store(Path("Brisal.conf"));
    const QStringList texts{"Lab Printer",
                            "/srv/a,b/spool",
                            "@starts-with-at",
                            "C:\\old\\path",
                            "Müller ° µ",
                            " padded ",
                            "",
                            "semi;colon = equals"};
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(store.StoreValue(GetKeyBase(), QStringLiteral("Value%1").arg(i), texts[i]));
    // Read from a copy as well: the copy has never been in this process's settings cache,
    // so it shows what the file itself holds.
    ASSERT_TRUE(QFile::copy(Path("Brisal.conf"), Path("copy.conf")));
    const SettingsStore copy(Path("copy.conf"));
    for (int i = 0; i < texts.size(); ++i) {
        const QString name = QStringLiteral("Value%1").arg(i);
        EXPECT_EQ(store.FetchValue(GetKeyBase(), name), texts[i]) << texts[i].toStdString();
        EXPECT_EQ(copy.FetchValue(GetKeyBase(), name), texts[i]) << texts[i].toStdString();
    }
}

TEST_F(StoreTest, FirstSaveCreatesFileAndFolderWithTheKeyPathAsGroup) {
    const QString path = Path("etc/xdg/Kelvaro/Brisal.conf");
    const SettingsStore store(path);
    ASSERT_TRUE(store.StoreValue(GetKeyBase(), value::Copies, QStringLiteral("2")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[SOFTWARE%5CKelvaro%5CBrisal]")) << text.toStdString();
    EXPECT_TRUE(text.contains("Copies=2")) << text.toStdString();
}

TEST_F(StoreTest, NumberReadsAsItsDecimalText) {
    const SettingsStore store(Path("Brisal.conf"));
    ASSERT_TRUE(store.StoreValue(GetKeyBase(), value::Copies, 3));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::Copies), QStringLiteral("3"));
}

TEST_F(StoreTest, HandWrittenFileIsRead) {
    // What an administrator may write: numbers and an unquoted comma.
    const QString path = Path("hand.conf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[SOFTWARE%5CKelvaro%5CBrisal]\nCopies=3\nAccountNumber=12,34\nActive7=1\n"
        "[Other]\nPrinterName=wrong\n");
    file.close();
    const SettingsStore store(path);
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::Copies), QStringLiteral("3"));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::AccountNumber), QStringLiteral("12,34"));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), ActiveValueName(7)), QStringLiteral("1"));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::PrinterName), QString());
}

TEST_F(StoreTest, WriteThatCannotHappenReturnsFalse) {
    // A path through a regular file cannot be created, even by root.
    QFile blocker(Path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SettingsStore store(Path("blocker/Brisal.conf"));
    EXPECT_FALSE(store.StoreValue(GetKeyBase(), value::KeyFile, QStringLiteral("/x.key")));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::KeyFile), QString());
}

TEST_F(StoreTest, RefusedWriteLeavesTheFileAsTheOnlyTruth) {
    const QString path = Path("Brisal.conf");
    const SettingsStore store(path);
    ASSERT_TRUE(store.StoreValues(
        GetKeyBase(), {{value::KeyFile, "/etc/vastrel/site.key"}, {ActiveValueName(9), "1"}}));
    EXPECT_TRUE(store.CanWrite());
    {
        testing::ReadOnlyPath readOnly(path);
        if (!readOnly.Effective()) GTEST_SKIP() << "cannot make a file read-only here";
        EXPECT_FALSE(store.CanWrite());
        EXPECT_FALSE(store.StoreValues(
            GetKeyBase(), {{value::KeyFile, "/refused.key"}, {ActiveValueName(9), "0"}}));
        // Every later read, by this store and by a new one, sees the file as it is.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(store.FetchValue(GetKeyBase(), value::KeyFile), "/etc/vastrel/site.key");
            EXPECT_EQ(SettingsStore(path).FetchValue(GetKeyBase(), ActiveValueName(9)), "1");
        }
    }
    // Writable again: the next save works and the refused values never appear.
    ASSERT_TRUE(store.StoreValue(GetKeyBase(), value::AccountNumber, QStringLiteral("A-1")));
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::KeyFile), "/etc/vastrel/site.key");
    EXPECT_EQ(store.FetchValue(GetKeyBase(), ActiveValueName(9)), "1");
    EXPECT_EQ(store.FetchValue(GetKeyBase(), value::AccountNumber), "A-1");
}

TEST_F(StoreTest, CanWriteLooksAtTheFileAndTheFolderThatWouldHoldIt) {
    QFile blocker(Path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(SettingsStore(Path("blocker/Brisal.conf")).CanWrite());
    EXPECT_TRUE(SettingsStore(Path("new/folders/Brisal.conf")).CanWrite());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.conf"));
    EXPECT_FALSE(SettingsStore(Path("folder.conf")).CanWrite());
}

TEST_F(StoreTest, EnvironmentNamesAnotherStore) {
    const QByteArray saved = qgetenv(kSettingsEnvironmentVariable);
    qputenv(kSettingsEnvironmentVariable, Path("env.conf").toUtf8());
    EXPECT_EQ(SettingsStore::FromEnvironment().FilePath(), Path("env.conf"));
    qunsetenv(kSettingsEnvironmentVariable);
    EXPECT_EQ(SettingsStore::FromEnvironment().FilePath(), QString(kSystemSettingsPath));
    if (!saved.isNull()) qputenv(kSettingsEnvironmentVariable, saved);
}

// Every operator of the group saves into a shared, setgid folder: the file (and the new file
// that replaces it) stays group-writable under a umask of 022.
TEST_F(StoreTest, SaveInAGroupFolderStaysGroupWritable) {
    struct Case {
        const char* name;
        mode_t folderMode;
        QFileDevice::Permissions expected;
    };
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther;
    const QFileDevice::Permissions own =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
        QFileDevice::ReadOther;
    const std::vector<Case> cases{{"group folder, setgid", 02775, shared},
                                  {"plain folder", 0755, own}};
    const mode_t savedMask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        const SettingsStore store(folder + "/Brisal.conf");
        for (const char* account : {"first", "second"}) {  // created, then replaced
            ASSERT_TRUE(store.StoreValue(GetKeyBase(), "AccountNumber", QString(account)));
            const QFileDevice::Permissions bits =
                QFile::permissions(store.FilePath()) &
                ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
            EXPECT_EQ(bits, c.expected) << account;
        }
    }
    ::umask(savedMask);
}

// A fresh account under the package: the settings folder belongs to a group the account is
// not in yet. The advice names the group and the command an administrator types.
TEST_F(StoreTest, WriteAdviceNamesTheGroupOfASharedFolder) {
    const QString shared = Path("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    const group* users = ::getgrnam("users");
    const passwd* account = ::getpwuid(::geteuid());
    if (users == nullptr || account == nullptr ||
        ::chown(QFile::encodeName(shared).constData(), static_cast<uid_t>(-1), users->gr_gid) !=
            0)
        GTEST_SKIP() << "cannot give a folder to the group users here";
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    EXPECT_EQ(SettingsStore(shared + "/Brisal.conf").WriteAdvice(),
              QStringLiteral("Ask an administrator to add this account to the group users (as "
                             "root: adduser %1 users), then log in again.")
                  .arg(QString::fromLocal8Bit(account->pw_name)));
    // A folder of no group says how else to make the file writable.
    EXPECT_TRUE(SettingsStore(Path("own/Brisal.conf")).WriteAdvice().contains("BRISAL_SETTINGS"));
}

TEST(ValueNames, HourSuffixHasNoLeadingZero) {
    EXPECT_EQ(ActiveValueName(0), QStringLiteral("Active0"));
    EXPECT_EQ(StatusValueName(9), QStringLiteral("Status9"));
    EXPECT_EQ(ActiveValueName(23), QStringLiteral("Active23"));
}

}  // namespace
}  // namespace brisal
