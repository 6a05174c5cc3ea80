#pragma once
// A site for journal tests: a temporary folder with a key file and a run description, an
// in-process report server whose command file the test sets, and helpers that read the
// journal with plain SQL. Programs are run with RunProgram (ChildProcess.h).

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../files/FilesTestSupport.h"
#include "ChildProcess.h"
#include "control/RunState.h"
#include "RunTool.h"
#include "TestHttpServer.h"
#include "journal/Sqlite.h"
#include "server/KeyFile.h"

namespace tessaro::testing {

// The SHA-256 of a file as sha256sum prints it, so the journal's digest is checked by a
// second, independent implementation.
inline std::string Sha256Sum(const std::string& path) {
    std::istringstream words(RunTool("sha256sum -b " + Quote(path), ToolErrors::Discarded).output);
    std::string hex;
    words >> hex;
    return hex.substr(0, 64);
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
        http.server().Get(R"(/files/(.+))",
                          [this](const httplib::Request& req, httplib::Response& res) {
                              std::lock_guard lock(mutex);
                              auto it = files.find(req.matches[1]);
                              if (it == files.end()) {
                                  res.status = 404;
                                  return;
                              }
                              res.set_content(it->second, "application/octet-stream");
                          });
        std::string key;
        for (const std::string& line :
             {"baseURL=" + http.url("/reports?site=1"), "receiptURL=" + http.url("/receipt?site=1"),
              std::string("username=lab"), "password=" + std::string(kPassword)})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
    }

    // The run description: the usual folders and key file, then extra lines.
    std::string runDescription(const std::string& extra = "") const {
        const std::string ini = folder / "Brisal.ini";
        WriteFile(ini, "SPOOLFILEDIRECTORY=" + folder / "spool" + "\r\nDATADIRECTORY=" +
                           folder / "data" + "\r\nPDFDIRECTORY=" + folder / "pdf" +
                           "\r\nFILEEXT=hl7\r\nFORMAT=R\r\nKEYFILE=" + folder / "site.key" +
                           "\r\n" + extra);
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
inline std::vector<std::vector<std::string>> Rows(const std::string& journal,
                                                  const std::string& sql) {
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

}  // namespace tessaro::testing
