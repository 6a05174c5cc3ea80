#pragma once
// A site for journal tests: a temporary folder with a key file and a run description, an
// in-process report server whose command file the test sets, and helpers that read the
// journal with plain SQL.

#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../files/FilesTestSupport.h"
#include "RunState.h"
#include "TestHttpServer.h"
#include "journal/Sqlite.h"
#include "server/KeyFile.h"

extern char** environ;

namespace tessaro::testing {

// The SHA-256 of a file as sha256sum prints it, so the journal's digest is checked by a
// second, independent implementation.
inline std::string Sha256Sum(const std::string& path) {
    const std::string command = "sha256sum -b '" + path + "'";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    char hex[65] = {};
    if (std::fscanf(pipe.get(), "%64s", hex) != 1) return {};
    return hex;
}

class JournalSite {
public:
    static constexpr const char* kPassword = "s3cret-pw";

    JournalSite() {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        http.server().Get("/reports", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            std::string answer = commands;
            if (!retryAnswers.empty()) {
                answer = retryAnswers.front();
                retryAnswers.erase(retryAnswers.begin());
            }
            res.set_content(answer, "text/plain");
        });
        http.server().Get("/receipt", [this](const httplib::Request&, httplib::Response& res) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex);
                ++receipts;
                hook = onReceipt;
            }
            if (hook) hook();
            std::lock_guard lock(mutex);
            res.set_content(receiptAnswer, "text/plain");
        });
        http.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = files.find(req.matches[1]);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        std::string key;
        for (const std::string& line : {"baseURL=" + http.url("/reports?site=1"),
                                        "receiptURL=" + http.url("/receipt?site=1"),
                                        std::string("username=lab"), "password=" + std::string(kPassword)})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
    }

    // The run description: the usual folders and key file, then extra lines.
    std::string runDescription(const std::string& extra = "") const {
        const std::string ini = folder / "Brisal.ini";
        WriteFile(ini, "SPOOLFILEDIRECTORY=" + folder / "spool" + "\r\nDATADIRECTORY=" + folder / "data" +
                           "\r\nPDFDIRECTORY=" + folder / "pdf" + "\r\nFILEEXT=hl7\r\nFORMAT=R\r\nKEYFILE=" +
                           folder / "site.key" + "\r\n" + extra);
        return ini;
    }

    std::string journalPath() const { return folder / "spool/journal.sqlite"; }

    TempFolder folder;
    TestHttpServer http;
    std::mutex mutex;
    std::string commands;
    std::vector<std::string> retryAnswers;
    std::string receiptAnswer = "confirmed";
    int receipts = 0;
    std::function<void()> onReceipt;  // called (unlocked) before a receipt is answered
    std::map<std::string, std::string> files;
};

// Every row of a query as text columns (NULL as "<null>").
inline std::vector<std::vector<std::string>> Rows(const std::string& journal, const std::string& sql) {
    SqliteDatabase db(journal, SqliteDatabase::Mode::ReadOnly);
    SqliteStatement statement = db.prepare(sql);
    std::vector<std::vector<std::string>> rows;
    while (statement.step()) {
        std::vector<std::string> row;
        for (int column = 0; column < statement.columns(); ++column) {
            row.push_back(statement.isNull(column) ? "<null>" : statement.text(column));
        }
        rows.push_back(row);
    }
    return rows;
}

// Starts a program of the build with its standard output and error in outputFile.
inline pid_t StartProgram(const std::vector<std::string>& args, const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), ::environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end; its exit status (-1 when it did not exit normally) and output.
inline int RunProgram(const std::vector<std::string>& args, const std::string& outputFile, std::string& output) {
    const pid_t pid = StartProgram(args, outputFile);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    output = ReadFile(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessaro::testing
