// vastrel-scheduler: the site's hourly schedule for a machine without a desktop. It reads the
// settings file Brisal keeps, chooses the same run folder, starts the runner in the
// scheduled hours and follows each run to its end exactly as `Brisal --no-tray` does, and it
// needs Qt Core alone: a headless site installs no widget, X or OpenGL library for it.

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

#include "InstanceLock.h"
#include "RunFiles.h"
#include "RunLauncher.h"
#include "SettingsStore.h"

namespace {

constexpr const char* kUsage =
    "Usage: vastrel-scheduler [--help | --version]\n"
    "Starts the report runner Tessaro on the site's hourly schedule, without a tray icon\n"
    "and without a display. The settings are those Brisal keeps (BRISAL_SETTINGS names\n"
    "another file); the run files go where Brisal puts them. More: man vastrel-scheduler\n";

}  // namespace

int main(int argc, char** argv) {
    // The options are answered before Qt starts: --version needs no event loop.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("vastrel-scheduler %s\n", VASTREL_VERSION);
            return 0;
        }
        std::fprintf(stderr, "vastrel-scheduler: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }

    const brisal::SettingsStore store = brisal::SettingsStore::FromEnvironment();
    // The same lock as Brisal's: one schedule per settings file, whichever program runs it.
    brisal::InstanceLock lock(store.FilePath());
    switch (lock.TryAcquire()) {
    case brisal::InstanceLock::Result::Acquired:
        break;
    case brisal::InstanceLock::Result::HeldByAnother:
        std::fprintf(stderr,
                     "vastrel-scheduler: the schedule of the settings file %s is already run "
                     "(process %lld); this second start ends without doing anything.\n",
                     qPrintable(store.FilePath()), static_cast<long long>(lock.HolderPid()));
        return 0;
    case brisal::InstanceLock::Result::Unavailable:
        // Not knowing is no reason to leave the site without its runs.
        std::fprintf(stderr,
                     "vastrel-scheduler: the lock file %s cannot be created, so a second "
                     "schedule for the same settings would not be noticed\n",
                     qPrintable(lock.Path()));
        break;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vastrel-scheduler"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VASTREL_VERSION));

    // The runner lies beside this program; an installed copy's folder belongs to root, and
    // the run files then go into the account's own state folder.
    const QString programFolder = QCoreApplication::applicationDirPath();
    const brisal::RunFolderChoice runFolder =
        brisal::ChooseRunFolderAndSay(programFolder, "vastrel-scheduler");
    brisal::RunLauncher launcher(store, brisal::GetKeyBase(), programFolder, runFolder.folder,
                                 brisal::LauncherServices{});
    launcher.Start();
    std::fprintf(stderr, "vastrel-scheduler: running the schedule; settings in %s\n",
                 qPrintable(store.FilePath()));
    return app.exec();
}
