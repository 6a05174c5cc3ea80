// Reading finished PDF files through the reader module: the facts of real files (one locked
// and one forbidding print, made by qpdf), a module that is not there, and the real runner
// program finding the module beside itself.

#include "pdf/PdfReader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FilesTestSupport.h"
#include "RunTool.h"
#include "TestFiles.h"
#include "control/RunState.h"
#include "TestHttpServer.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// qpdf's copy of in with the given encryption arguments.
std::string Encrypted(const TempFolder& folder, const std::string& arguments) {
    // The names in.pdf and out.pdf are fixed, so the caller has to write in.pdf into the folder
    // first, and a later call replaces the out.pdf of an earlier one. The arguments hold qpdf's
    // user password, owner password and key length in that order, then the restrictions.
    const std::string command =
        "qpdf --encrypt " + arguments + " -- " + folder / "in.pdf" + " " + folder / "out.pdf";
    // Any status but 0 counts as failure, also qpdf's 3 for warnings. The empty string then tells
    // the caller that there is no encrypted copy.
    if (testing::RunTool(command).status != 0) return {};
    return ReadFile(folder / "out.pdf");
}

// Each case's bytes are written to the same case.pdf and read back through the module. The plain
// file must be in the folder before the table is built, because Encrypted() runs while the table
// is initialised.
TEST(PdfReader, FactsOfRealFiles) {
    TempFolder folder;
    const std::string plain = testing::MakeTestPdf("Page");
    WriteFile(folder / "in.pdf", plain);
    struct Case {
        const char* name;
        std::string bytes;
        bool loads, locked, printable;
        int pages;
    };
    // An empty user password lets the file open without asking, so that case is not locked and its
    // one page is counted, while --print=none turns printable off. With a real user password the
    // file still loads, but as locked with 0 pages and not printable.
    const std::vector<Case> cases = {
        {"plain", plain, true, false, true, 1},
        {"printing forbidden", Encrypted(folder, "\"\" owner 256 --print=none"), true, false, false,
         1},
        {"user password", Encrypted(folder, "user owner 256"), true, true, false, 0},
        {"not a PDF file", "This is not a PDF file.", false, false, false, 0},
        {"empty", "", false, false, false, 0},
        {"cut short", plain.substr(0, 40), false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed qpdf run yields empty bytes, which would otherwise look like a reader that
        // refuses a good file. The case named "empty" passes here because it is not expected to
        // load.
        ASSERT_FALSE(c.loads && c.bytes.empty()) << "qpdf failed";
        WriteFile(folder / "case.pdf", c.bytes);
        const Result<PdfFileFacts> facts = ReadPdfFacts(folder / "case.pdf");
        ASSERT_EQ(facts.ok(), c.loads) << (facts ? "" : facts.error().message);
        // The refused cases end here, since there are no facts to dereference.
        if (!facts) continue;
        EXPECT_EQ(facts->locked, c.locked);
        EXPECT_EQ(facts->printable, c.printable);
        EXPECT_EQ(facts->pages, c.pages);
    }
    EXPECT_FALSE(ReadPdfFacts(folder / "missing.pdf"));
}

TEST(PdfReader, AModuleThatIsNotThereIsNamedInTheError) {
    TempFolder folder;
    // The fresh folder holds no module, so Load() has to fail, and its message must carry the full
    // path that was tried.
    const Result<PdfReaderModule> module = PdfReaderModule::Load(folder / kPdfReaderModuleName);
    ASSERT_FALSE(module);
    EXPECT_NE(module.error().message.find(folder / kPdfReaderModuleName), std::string::npos)
        << module.error().message;
}

// The runner program loads the module from its own folder: a PDF attachment is read and goes
// on to the (absent) print server, where printing fails; a file that is no PDF stops sooner.
TEST(PdfReader, TheRunnerProgramReadsAttachmentsWithTheModuleBesideIt) {
    // The key file below is enciphered with kDefaultKeyFileCipherKey, so the environment variable
    // for the cipher key is cleared before the runner starts.
    unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
    const std::string pdf = testing::MakeTestPdf("Attachment");
    const std::string text = "This is not a PDF file.";
    testing::TestHttpServer http;
    http.server().Get("/report.pdf", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(pdf, "application/pdf");
    });
    // The text is served as application/pdf too, so the content type cannot give it away and the
    // bytes have to be examined.
    http.server().Get("/text", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, "application/pdf");
    });
    // Each command carries the checksum of the very body its address serves, so the two
    // attachments differ in their content and not in a checksum error.
    const std::string commands = "PDFReport^" + http.url("/report.pdf") + "^" +
                                 std::to_string(testing::Crc32Of(pdf)) + "\r\nPDFReport^" +
                                 http.url("/text") + "^" + std::to_string(testing::Crc32Of(text)) +
                                 "\r\n";
    http.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(commands, "text/plain");
    });
    TempFolder folder;
    std::string key;
    for (const std::string& line : {"baseURL=" + http.url("/reports?site=1"),
                                    std::string("username=lab"), std::string("password=pw")})
        key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
    WriteFile(folder / "site.key", key);
    WriteFile(folder / "Brisal.ini",
              "SPOOLFILEDIRECTORY=" + folder / "spool" +
                  "\r\nFORMAT=R\r\nPRINTERNAME=Lab\r\nKEYFILE=" + folder / "site.key" + "\r\n");
    // CUPS_SERVER names a socket that nothing creates in the fresh folder, so no job can reach a
    // print server of the machine.
    testing::ChildProcess runner;
    ASSERT_TRUE(runner.start({VASTREL_BINARY_DIR "/runner/Tessaro", folder / "Brisal.ini"},
                             testing::ChildOptions()
                                 .outputInto(folder / "output.log")
                                 .with({"CUPS_SERVER=" + folder / "no-cups.sock"})));
    ASSERT_TRUE(runner.waitFor(std::chrono::seconds(120)));
    // The log is read after the runner has ended, when its output is complete. Each message must
    // come once: the first from the real PDF, the second from the text.
    const std::string output = ReadFile(folder / "output.log");
    EXPECT_EQ(testing::CountOccurrences(output, "Printing PDF Failed"), 1) << output;
    EXPECT_EQ(testing::CountOccurrences(output, "Could not laod PDF file"), 1) << output;
}

}  // namespace
}  // namespace tessaro
