// Brisal as a real program: one instance per user and settings file, a display that does
// not answer, and the start-up notes. Every case starts the real executable with an
// environment of its own (settings file, runtime folder, display).
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace brisal {
namespace {

constexpr int kWaitMs = 20000;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath("run"));
        ASSERT_TRUE(QFile::setPermissions(root_.filePath("run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    void TearDown() override {
        for (auto& process : running_) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // The environment of a start: no display at all unless one is added.
    QProcessEnvironment Environment(const QString& settings = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
            environment.remove(QLatin1String(name));
        environment.insert("BRISAL_SETTINGS",
                           settings.isEmpty() ? root_.filePath("Brisal.conf") : settings);
        environment.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
        environment.insert("HOME", root_.path());
        return environment;
    }

    QProcess* Start(const QProcessEnvironment& environment, const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(root_.path());
        process->start(QStringLiteral(BRISAL_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted(kWaitMs));
        running_.push_back(std::move(process));
        return running_.back().get();
    }

    // Waits until the program has written `text` on standard error; returns all it wrote.
    static QByteArray WaitForError(QProcess* process, const QByteArray& text, QByteArray* all) {
        QDeadlineTimer deadline(kWaitMs);
        while (!all->contains(text) && !deadline.hasExpired() &&
               process->state() == QProcess::Running) {
            process->waitForReadyRead(200);
            *all += process->readAllStandardError();
        }
        *all += process->readAllStandardError();
        return *all;
    }

    // Runs a start to its end; returns the exit code (-1 for a crash or a hang).
    static int Finish(QProcess* process) {
        if (!process->waitForFinished(kWaitMs)) return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // A display number with no X server behind it.
    static QString DeadDisplay() {
        for (int n = 99; n < 200; ++n)
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                return QStringLiteral(":%1").arg(n);
        return QStringLiteral(":199");
    }

    QTemporaryDir root_;
    std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(ProgramTest, SecondStartForTheSameSettingsEndsAtOnce) {
    QProcess* first = Start(Environment(), {"--no-tray"});
    QByteArray firstError;
    ASSERT_TRUE(
        WaitForError(first, "running the schedule", &firstError).contains("running the schedule"))
        << firstError.toStdString();

    struct Case {
        const char* name;
        QStringList arguments;
        const char* platform;  // a display Qt can use, where a message box would be shown
    };
    const std::vector<Case> cases{
        {"no display", {}, nullptr},
        {"no tray asked", {"--no-tray"}, nullptr},
        {"with a display", {}, "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = Environment();
        if (c.platform != nullptr) environment.insert("QT_QPA_PLATFORM", c.platform);
        QProcess* second = Start(environment, c.arguments);
        EXPECT_EQ(Finish(second), 0);
        const QByteArray error = second->readAllStandardError();
        EXPECT_TRUE(error.contains("Brisal is already running for the settings file " +
                                   root_.filePath("Brisal.conf").toUtf8()))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QByteArray::number(first->processId()))) << error.toStdString();
        EXPECT_FALSE(error.contains("running the schedule")) << error.toStdString();
        EXPECT_TRUE(error.contains("it runs the schedule without a window")) << error.toStdString();
        EXPECT_FALSE(error.contains("Its icon is in the tray")) << error.toStdString();
    }
    EXPECT_EQ(first->state(), QProcess::Running);
}

// Where the desktop has no tray, Brisal's own window is how the operator reaches it; a second
// start brings that window to the front and claims nothing about a tray.
TEST_F(ProgramTest, WithoutATrayTheWindowOpensAndASecondStartRaisesIt) {
    QProcessEnvironment environment = Environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");  // a display without a tray
    QProcess* first = Start(environment);
    QByteArray firstError;
    ASSERT_TRUE(WaitForError(first, "the status window is shown", &firstError)
                    .contains("the status window is shown"))
        << firstError.toStdString();
    EXPECT_TRUE(firstError.contains("the desktop has no system tray")) << firstError.toStdString();

    QProcess* second = Start(environment);
    EXPECT_EQ(Finish(second), 0);
    const QByteArray error = second->readAllStandardError();
    EXPECT_TRUE(error.contains("Brisal is already running for the settings file"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("its window is brought to the front")) << error.toStdString();
    EXPECT_FALSE(error.contains("tray")) << error.toStdString();

    // The first one showed its window again.
    firstError.clear();
    EXPECT_TRUE(WaitForError(first, "the status window is shown", &firstError)
                    .contains("the status window is shown"))
        << firstError.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(ProgramTest, OtherSettingsFileIsAnotherInstance) {
    QProcess* first = Start(Environment(), {"--no-tray"});
    QByteArray error;
    ASSERT_TRUE(
        WaitForError(first, "running the schedule", &error).contains("running the schedule"));
    QProcess* other = Start(Environment(root_.filePath("other.conf")), {"--no-tray"});
    QByteArray otherError;
    EXPECT_TRUE(
        WaitForError(other, "running the schedule", &otherError).contains("running the schedule"))
        << otherError.toStdString();
    EXPECT_EQ(other->state(), QProcess::Running);
}

TEST_F(ProgramTest, LockOfAKilledInstanceDoesNotStopTheNextStart) {
    QProcess* first = Start(Environment(), {"--no-tray"});
    QByteArray error;
    ASSERT_TRUE(
        WaitForError(first, "running the schedule", &error).contains("running the schedule"));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(kWaitMs));

    QProcess* next = Start(Environment(), {"--no-tray"});
    QByteArray nextError;
    EXPECT_TRUE(
        WaitForError(next, "running the schedule", &nextError).contains("running the schedule"))
        << nextError.toStdString();
}

TEST_F(ProgramTest, DisplayThatDoesNotAnswerRunsAsWithNoTray) {
    QProcessEnvironment environment = Environment();
    environment.insert("DISPLAY", DeadDisplay());
    QProcess* brisal = Start(environment);
    QByteArray error;
    WaitForError(brisal, "running the schedule", &error);
    EXPECT_TRUE(error.contains("no display to show a tray icon on; running as with --no-tray"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("running the schedule without a tray icon")) << error.toStdString();
    EXPECT_EQ(brisal->state(), QProcess::Running) << "exit code " << brisal->exitCode();
}

// A Wayland display that does not answer never ends Brisal (Qt's Wayland platform would abort):
// the schedule runs as with --no-tray and the line says why.
TEST_F(ProgramTest, WaylandDisplayThatDoesNotAnswerRunsAsWithNoTray) {
    struct Case {
        const char* name;
        const char* platform;  // QT_QPA_PLATFORM, or none
    };
    const std::vector<Case> cases{{"wayland asked", "wayland"},
                                  {"wayland then xcb asked", "wayland;xcb"},
                                  {"only WAYLAND_DISPLAY", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = Environment();
        environment.insert("WAYLAND_DISPLAY", "wayland-nobody-listens");
        environment.insert("DISPLAY", DeadDisplay());
        if (c.platform != nullptr) environment.insert("QT_QPA_PLATFORM", c.platform);
        QProcess* brisal = Start(environment);
        QByteArray error;
        WaitForError(brisal, "running the schedule", &error);
        EXPECT_TRUE(error.contains("no display to show a tray icon on")) << error.toStdString();
        EXPECT_TRUE(error.contains("running the schedule without a tray icon"))
            << error.toStdString();
        EXPECT_EQ(brisal->state(), QProcess::Running) << "exit code " << brisal->exitCode();
        brisal->kill();
        brisal->waitForFinished(kWaitMs);
    }
}

TEST_F(ProgramTest, NoDisplayNoteOnlyWhenItMatters) {
    struct Case {
        QStringList arguments;
        bool runs;  // keeps running (the schedule) rather than answering and ending
        bool note;
    };
    const std::vector<Case> cases{
        {{"--version"}, false, false}, {{"-v"}, false, false}, {{"--help"}, false, false},
        {{"--no-tray"}, true, false},  {{}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess* brisal = Start(Environment(), c.arguments);
        QByteArray error;
        if (c.runs) {
            WaitForError(brisal, "running the schedule", &error);
            brisal->kill();
            brisal->waitForFinished(kWaitMs);
        } else {
            EXPECT_EQ(Finish(brisal), 0);
            error = brisal->readAllStandardError();
            EXPECT_FALSE(brisal->readAllStandardOutput().isEmpty());
        }
        EXPECT_EQ(error.contains("no display to show a tray icon on"), c.note)
            << error.toStdString();
    }
}

TEST_F(ProgramTest, UnknownOptionIsRefused) {
    QProcess* brisal = Start(Environment(), {"--bogus"});
    EXPECT_EQ(Finish(brisal), 1);
    const QByteArray error = brisal->readAllStandardError();
    EXPECT_TRUE(error.contains("bogus")) << error.toStdString();
    EXPECT_FALSE(error.contains("no display")) << error.toStdString();
}

}  // namespace
}  // namespace brisal
