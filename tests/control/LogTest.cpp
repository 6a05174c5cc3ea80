// What the log writes: its own lines untouched, outside text masked by whole values only,
// URLs without their secrets.

#include <gtest/gtest.h>

#include <sstream>

#include "Log.h"

namespace tessaro {
namespace {

TEST(LogLines, OwnLinesAreNeverAlteredWhateverTheSecret) {
    std::ostringstream out, err;
    Log log(out, err);
    for (const char* secret : {"1", "p", "Printer", "0"}) log.addSecret(secret);
    log.line("Number of PDF Files Created : 1");
    log.line("Opening Printer p....");
    log.error("PDFlib error: 1");
    EXPECT_EQ(out.str(), "Number of PDF Files Created : 1\nOpening Printer p....\n");
    EXPECT_EQ(err.str(), "PDFlib error: 1\n");
}

TEST(LogLines, OutsideTextIsMaskedOnlyWhereTheSecretIsAWholeValue) {
    std::ostringstream out;
    Log log(out, out);
    EXPECT_EQ(log.maskSecrets("writeData^1"), "writeData^1")
        << "nothing registered, nothing masked";
    log.addSecret("1");
    log.addSecret("p&ss=W0rd");
    log.addSecret("");
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"writeData^1", "writeData^********"},
        {"1", "********"},
        {"x1y^12^a1", "x1y^12^a1"},
        {"1^1 1", "********^******** ********"},
        {"DownloadFile^http://s/f?password=p&ss=W0rd&x=2",
         "DownloadFile^http://s/f?password=********&x=2"},
        {"p&ss=W0rdX p&ss=W0rd", "p&ss=W0rdX ********"},
        {"\xC3\xA9"
         "1",
         "\xC3\xA9"
         "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(log.maskSecrets(c.text), c.masked) << c.text;
}

TEST(LogLines, UrlsAreLoggedWithoutUserinfoAndQueryValues) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/reports", "http://127.0.0.1:8080/reports"},
        {"https://lab:S3cret@reports.example/get?site=4711&password=x",
         "https://reports.example/get?site=********&password=********"},
        {"http://a:b@c@host/p?x", "http://host/p?********"},
        {"http://host/p?a=&b=1&&c#frag=secret", "http://host/p?a=&b=********&&********"},
        {"http://host/path@file?q=1", "http://host/path@file?q=********"},
        {"user:pw@host/x?k=v", "host/x?k=********"},
        {"&batch=1&password=x", "&batch=********&password=********"},
        {"no-url-at-all", "no-url-at-all"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace tessaro
