// Brisal as a real program: one instance per user and settings file, a display that does
// not answer, and the start-up notes. Every case starts the real executable with an
// environment of its own (settings file, runtime folder, display).
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include <csignal>

#include "ChildProcess.h"

namespace brisal {
namespace {

constexpr int kWaitMs = 20000;

// One start of the program: the child, and its standard output and error in files of their
// own; how much of its error has been read so far, and how it ended once that is known.
struct Started {
    tessaro::testing::ChildProcess child;
    QString outputFile;
    QString errorFile;
    qint64 errorRead = 0;
    std::optional<tessaro::testing::ChildEnd> end;

    // Whether it still runs (a child that ended is reaped and its end kept).
    bool running() {
        if (!end) end = child.waitFor(std::chrono::milliseconds(0));
        return !end;
    }
    int exitCode() const { return end ? end->code : 0; }
    // What it wrote on standard error since the last read.
    QByteArray readAllStandardError() {
        QFile file(errorFile);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(errorRead)) return {};
        const QByteArray more = file.readAll();
        errorRead += more.size();
        return more;
    }
    QByteArray readAllStandardOutput() const {
        QFile file(outputFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void kill() {
        if (!end) end = child.kill();
    }
};

// The environment of a start: what the child leaves out of this process's and what it adds.
struct StartEnvironment {
    tessaro::testing::ChildOptions options;
    void insert(const char* name, const QString& value) {
        options.without(name).with({std::string(name) + "=" + value.toStdString()});
    }
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath("run"));
        ASSERT_TRUE(QFile::setPermissions(root_.filePath("run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    void TearDown() override {
        for (auto& process : running_) process->kill();
    }

    // The environment of a start: no display at all unless one is added.
    StartEnvironment Environment(const QString& settings = {}) const {
        StartEnvironment environment;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
            environment.options.without(name);
        environment.insert("BRISAL_SETTINGS",
                           settings.isEmpty() ? root_.filePath("Brisal.conf") : settings);
        environment.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
        environment.insert("HOME", root_.path());
        return environment;
    }

    Started* Start(const StartEnvironment& environment, const QStringList& arguments = {}) {
        auto process = std::make_unique<Started>();
        const QString name = QStringLiteral("start-%1").arg(running_.size());
        process->outputFile = root_.filePath(name + ".out");
        process->errorFile = root_.filePath(name + ".err");
        std::vector<std::string> command{BRISAL_PROGRAM};
        for (const QString& argument : arguments) command.push_back(argument.toStdString());
        tessaro::testing::ChildOptions options = environment.options;
        options.outputInto(process->outputFile.toStdString())
            .errorsInto(process->errorFile.toStdString())
            .workIn(root_.path().toStdString())
            .nothingToRead();
        EXPECT_TRUE(process->child.start(command, options));
        running_.push_back(std::move(process));
        return running_.back().get();
    }

    // Waits until the program has written `text` on standard error; returns all it wrote.
    static QByteArray WaitForError(Started* process, const QByteArray& text, QByteArray* all) {
        QDeadlineTimer deadline(kWaitMs);
        while (!all->contains(text) && !deadline.hasExpired() && process->running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            *all += process->readAllStandardError();
        }
        *all += process->readAllStandardError();
        return *all;
    }

    // Runs a start to its end; returns the exit code (-1 for a crash or a hang).
    static int Finish(Started* process) {
        if (!process->end)
            process->end = process->child.waitFor(std::chrono::milliseconds(kWaitMs));
        if (!process->end) return -1;
        return process->end->exited() ? process->end->code : -1;
    }

    // A display number with no X server behind it.
    static QString DeadDisplay() {
        for (int n = 99; n < 200; ++n)
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                return QStringLiteral(":%1").arg(n);
        return QStringLiteral(":199");
    }

    QTemporaryDir root_;
    std::vector<std::unique_ptr<Started>> running_;
};

TEST_F(ProgramTest, SecondStartForTheSameSettingsEndsAtOnce) {
    Started* first = Start(Environment(), {"--no-tray"});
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
        StartEnvironment environment = Environment();
        if (c.platform != nullptr) environment.insert("QT_QPA_PLATFORM", c.platform);
        Started* second = Start(environment, c.arguments);
        EXPECT_EQ(Finish(second), 0);
        const QByteArray error = second->readAllStandardError();
        EXPECT_TRUE(error.contains("Brisal is already running for the settings file " +
                                   root_.filePath("Brisal.conf").toUtf8()))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QByteArray::number(first->child.pid()))) << error.toStdString();
        EXPECT_FALSE(error.contains("running the schedule")) << error.toStdString();
        EXPECT_TRUE(error.contains("it runs the schedule without a window")) << error.toStdString();
        EXPECT_FALSE(error.contains("Its icon is in the tray")) << error.toStdString();
    }
    EXPECT_EQ(first->running(), true);
}

// Where the desktop has no tray, Brisal's own window is how the operator reaches it; a second
// start brings that window to the front and claims nothing about a tray.
TEST_F(ProgramTest, WithoutATrayTheWindowOpensAndASecondStartRaisesIt) {
    StartEnvironment environment = Environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");  // a display without a tray
    Started* first = Start(environment);
    QByteArray firstError;
    ASSERT_TRUE(WaitForError(first, "the status window is shown", &firstError)
                    .contains("the status window is shown"))
        << firstError.toStdString();
    EXPECT_TRUE(firstError.contains("the desktop has no system tray")) << firstError.toStdString();

    Started* second = Start(environment);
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
    EXPECT_EQ(first->running(), true);
}

TEST_F(ProgramTest, OtherSettingsFileIsAnotherInstance) {
    Started* first = Start(Environment(), {"--no-tray"});
    QByteArray error;
    ASSERT_TRUE(
        WaitForError(first, "running the schedule", &error).contains("running the schedule"));
    Started* other = Start(Environment(root_.filePath("other.conf")), {"--no-tray"});
    QByteArray otherError;
    EXPECT_TRUE(
        WaitForError(other, "running the schedule", &otherError).contains("running the schedule"))
        << otherError.toStdString();
    EXPECT_EQ(other->running(), true);
}

TEST_F(ProgramTest, LockOfAKilledInstanceDoesNotStopTheNextStart) {
    Started* first = Start(Environment(), {"--no-tray"});
    QByteArray error;
    ASSERT_TRUE(
        WaitForError(first, "running the schedule", &error).contains("running the schedule"));
    ASSERT_TRUE(first->child.signal(SIGKILL));
    first->end = first->child.waitFor(std::chrono::milliseconds(kWaitMs));
    ASSERT_TRUE(first->end);

    Started* next = Start(Environment(), {"--no-tray"});
    QByteArray nextError;
    EXPECT_TRUE(
        WaitForError(next, "running the schedule", &nextError).contains("running the schedule"))
        << nextError.toStdString();
}

TEST_F(ProgramTest, DisplayThatDoesNotAnswerRunsAsWithNoTray) {
    StartEnvironment environment = Environment();
    environment.insert("DISPLAY", DeadDisplay());
    Started* brisal = Start(environment);
    QByteArray error;
    WaitForError(brisal, "running the schedule", &error);
    EXPECT_TRUE(error.contains("no display to show a tray icon on; running as with --no-tray"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("running the schedule without a tray icon")) << error.toStdString();
    EXPECT_EQ(brisal->running(), true) << "exit code " << brisal->exitCode();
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
        StartEnvironment environment = Environment();
        environment.insert("WAYLAND_DISPLAY", "wayland-nobody-listens");
        environment.insert("DISPLAY", DeadDisplay());
        if (c.platform != nullptr) environment.insert("QT_QPA_PLATFORM", c.platform);
        Started* brisal = Start(environment);
        QByteArray error;
        WaitForError(brisal, "running the schedule", &error);
        EXPECT_TRUE(error.contains("no display to show a tray icon on")) << error.toStdString();
        EXPECT_TRUE(error.contains("running the schedule without a tray icon"))
            << error.toStdString();
        EXPECT_EQ(brisal->running(), true) << "exit code " << brisal->exitCode();
        brisal->kill();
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
        Started* brisal = Start(Environment(), c.arguments);
        QByteArray error;
        if (c.runs) {
            WaitForError(brisal, "running the schedule", &error);
            brisal->kill();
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
    Started* brisal = Start(Environment(), {"--bogus"});
    EXPECT_EQ(Finish(brisal), 1);
    const QByteArray error = brisal->readAllStandardError();
    EXPECT_TRUE(error.contains("bogus")) << error.toStdString();
    EXPECT_FALSE(error.contains("no display")) << error.toStdString();
}

}  // namespace
}  // namespace brisal
