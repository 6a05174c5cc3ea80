// The key file tool and the sample report server, run as the programs they are.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "ChildProcess.h"
#include "control/RunState.h"
#include "TestFiles.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;
using testing::WriteFile;

// Starts a child program with its standard output on a pipe, without the cipher key of this
// process's environment and with env added. With withErrors the child's standard error goes
// into the same pipe.
void StartChild(ChildProcess& child, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, bool withErrors = false) {
    // The cipher key variable is taken out of the inherited environment before env is added, so a
    // key from the developer's shell cannot change a result, while a test that passes its own
    // value still gets it. A failed start throws, which ends the calling test even from inside a
    // helper that returns a value.
    if (!child.start(args, testing::ChildOptions()
                               .outputThroughPipe(withErrors)
                               .without("TESSARO_KEYFILE_CIPHER_KEY")
                               .with(env)))
        throw std::runtime_error("cannot start " + args[0]);
}

// googletest builds a new fixture for each test, so no test sees files of another. The order of
// the members matters: dir is initialised from temp, which must therefore be declared first.
struct Tools : ::testing::Test {
    TempFolder temp{"tessaro-tools"};
    const fs::path dir = temp.path();
    // The name may contain folders, as in "root/files/logo.jpg", which first makes root/files.
    // Writing the same name again replaces what the next run reads. The full path comes back as a
    // string, ready to be a command-line argument.
    std::string write(const std::string& name, const std::string& content) {
        fs::create_directories((dir / name).parent_path());
        WriteFile(dir / name, content);
        return (dir / name).string();
    }
};

// The status is -1 when the tool was ended by a signal, so a crash does not pass for an exit
// status. Messages on standard error are in out only when the run asked for them.
struct ToolRun {
    int status;
    std::string out;
};

// Runs the tool to its end. The output is read up to its end before the wait: a child that fills
// the pipe blocks until someone reads, and a wait placed first would then never return.
ToolRun KeyFileTool(std::vector<std::string> args, std::vector<std::string> env = {},
                    bool withErrors = false) {
    args.insert(args.begin(), VASTREL_KEYFILE_TOOL);
    ChildProcess child;
    StartChild(child, args, env, withErrors);
    std::string out = child.readAll();
    return {child.wait().code, out};
}

// Takes one file through both directions: the tool enciphers it, ReadKeyFile reads it inside this
// process, and the tool deciphers it again with and without the password shown.
TEST_F(Tools, KeyFileToolEnciphersAndHidesThePassword) {
    // One line ends in CR LF and the others in LF, yet the username expected below has no CR. The
    // URLs contain a second '=', so a name must end at the first one: "baseURL" and the whole
    // rest, "site=4" included.
    const std::string plain = write("plain.txt",
                                    "baseURL=https://reports.example/get?site=4\n"
                                    "username=lab\r\n"
                                    "password=Hunter2Secret\n"
                                    "receiptURL=https://reports.example/receipt?site=4\n");
    const std::string key = (dir / "site.key").string();
    const ToolRun made = KeyFileTool({"encipher", plain, key});
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(made.out.find("Hunter2Secret"), std::string::npos);
    // The mask keeps the six permission bits of group and others, and all must be clear: mode 0600
    // passes, 0640 leaves group_read and fails.
    EXPECT_EQ((fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all)),
              fs::perms::none);

    // The runner reads what the tool writes.
    ParameterMap parameters;
    // StartChild removed the key variable and this test gives none, so the tool must have used the
    // default key for this read to succeed.
    ASSERT_TRUE(ReadKeyFile(key, parameters, kDefaultKeyFileCipherKey));
    EXPECT_EQ(parameters, (ParameterMap{{"baseURL", "https://reports.example/get?site=4"},
                                        {"username", "lab"},
                                        {"password", "Hunter2Secret"},
                                        {"receiptURL", "https://reports.example/receipt?site=4"}}));

    const ToolRun shown = KeyFileTool({"decipher", key});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out,
              "baseURL=https://reports.example/get?site=4\nusername=lab\npassword=********\n"
              "receiptURL=https://reports.example/receipt?site=4\n");
    const ToolRun revealed = KeyFileTool({"decipher", "--show-password", key});
    EXPECT_NE(revealed.out.find("password=Hunter2Secret\n"), std::string::npos);
}

// The passphrase is a second name whose value is masked. The path in clientKey stays readable, so
// masking has to go by the whole name and not by a shared beginning.
TEST_F(Tools, KeyFileToolHidesTheClientKeyPassphrase) {
    const std::string plain =
        write("plain.txt", "clientKey=/etc/site.key\nclientKeyPassword=Pass9Phrase\n");
    const std::string key = (dir / "site.key").string();
    ASSERT_EQ(KeyFileTool({"encipher", plain, key}).status, 0);
    EXPECT_EQ(KeyFileTool({"decipher", key}).out,
              "clientKey=/etc/site.key\nclientKeyPassword=********\n");
    EXPECT_NE(KeyFileTool({"decipher", "--show-password", key})
                  .out.find("clientKeyPassword=Pass9Phrase\n"),
              std::string::npos);
}

// Reading the file here with the literal "siteKey" shows that the variable's value is used as the
// key itself. The decipher run needs the variable again, because each child starts without it.
TEST_F(Tools, KeyFileToolTakesTheCipherKeyFromTheEnvironment) {
    const std::string plain = write("plain.txt", "username=lab\n");
    const std::string key = (dir / "site.key").string();
    ASSERT_EQ(KeyFileTool({"encipher", plain, key}, {"TESSARO_KEYFILE_CIPHER_KEY=siteKey"}).status,
              0);
    ParameterMap parameters;
    ASSERT_TRUE(ReadKeyFile(key, parameters, "siteKey"));
    EXPECT_EQ(parameters, (ParameterMap{{"username", "lab"}}));
    EXPECT_EQ(KeyFileTool({"decipher", key}, {"TESSARO_KEYFILE_CIPHER_KEY=siteKey"}).out,
              "username=lab\n");
}

TEST_F(Tools, KeyFileToolRefusesALineThatWouldNotReadBack) {
    // A fourth byte chosen to encipher to LF would split the line when it is read.
    const std::string key = kDefaultKeyFileCipherKey;
    // Solves splitter + key[3] + key length = 10 modulo 256, 10 being LF. With a key byte of 100
    // and a length of 20, 10 - 100 - 20 is -110, whose low byte is 146, and 146 + 100 + 20 = 266
    // leaves 10. The size makes the subtraction unsigned, but wrapping does not change the low
    // byte.
    const char splitter =
        static_cast<char>((10 - static_cast<unsigned char>(key[3]) - key.size()) & 0xFF);
    // "pas" fills the places 0 to 2, so the chosen byte stands at place 3 and meets key[3], the
    // key byte it was computed for.
    const std::string plain = write("plain.txt", std::string("pas") + splitter + "=x\n");
    const ToolRun refused = KeyFileTool({"encipher", plain, (dir / "site.key").string()});
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(fs::exists(dir / "site.key"));
    EXPECT_NE(KeyFileTool({"decipher", dir.string()}).status, 0) << "a folder is not a key file";
}

TEST_F(Tools, KeyFileToolAnswersHelpAndRefusesWrongArguments) {
    const ToolRun help = KeyFileTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("vastrel-keyfile encipher <plain file> <key file>"), std::string::npos);
    // Wrong usage ends with 2, apart from the 1 that the tests below expect when the arguments are
    // right but the file's content is refused.
    EXPECT_EQ(KeyFileTool({}).status, 2);
    EXPECT_EQ(KeyFileTool({"encipher", "only-one"}).status, 2);
}

// A key file deciphered with another key is bytes without meaning: they are not shown.
TEST_F(Tools, KeyFileToolDoesNotShowWhatTheWrongCipherKeyGives) {
    const std::string plain = write("plain.txt",
                                    "baseURL=https://reports.example/get?site=4\n"
                                    "username=lab\npassword=Hunter2Secret\n");
    const std::string key = (dir / "site.key").string();
    ASSERT_EQ(KeyFileTool({"encipher", plain, key}, {"TESSARO_KEYFILE_CIPHER_KEY=siteKey"}).status,
              0);
    // Both forms are tried because the mask alone could hide a value in the first one; with
    // --show-password nothing but the check of the deciphered text keeps the bytes back.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decipher", key}, {"decipher", "--show-password", key}}) {
        // No key is passed, so the tool deciphers with the default key a file made with "siteKey".
        // Standard error is read too, so that stray bytes are noticed on either stream.
        const ToolRun wrong = KeyFileTool(args, {}, true);
        EXPECT_EQ(wrong.status, 1);
        EXPECT_NE(wrong.out.find("does not decipher to name=value lines"), std::string::npos)
            << wrong.out;
        // Allows LF and printable ASCII, 0x20 to 0x7E. Bytes from 0x80 up fail whether char is
        // signed (they are negative) or unsigned (they are not below 0x7F).
        for (const char c : wrong.out)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F))
                << "a byte that is no text: " << wrong.out;
    }
}

// Enciphering twice would give a file that one deciphering does not turn back into names and
// values, so the second run must fail and leave no output file behind.
TEST_F(Tools, KeyFileToolRefusesToEncipherAKeyFileAgain) {
    const std::string plain = write("plain.txt", "username=lab\npassword=Hunter2Secret\n");
    const std::string key = (dir / "site.key").string();
    ASSERT_EQ(KeyFileTool({"encipher", plain, key}).status, 0);
    const std::string twice = (dir / "twice.key").string();
    const ToolRun refused = KeyFileTool({"encipher", key, twice}, {}, true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("is not name=value text"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(twice));
    // Blank lines and values with blanks or UTF-8 letters are plain text still.
    const std::string odd = write("odd.txt", "\nusername = Müller lab\r\n\npassword=a b\tc\n");
    // The output path is the one the refused run left absent. The two-byte letter has bytes above
    // 0x7F, so the check for plain text cannot be a test for ASCII.
    EXPECT_EQ(KeyFileTool({"encipher", odd, twice}).status, 0);
}

TEST_F(Tools, KeyFileToolWarnsWhenTheServerIsReachedWithoutEncryption) {
    const std::string warning =
        "The report server is reached without encryption: the password and results travel in clear";
    // The lines carry no final line end, as the loop adds it together with a password line; one
    // case may hold several lines.
    struct Case {
        std::string lines;
        bool warns;
    };
    // The warning depends on the scheme and the host of either URL, whatever the case of their
    // letters, and with a user name or port around the host. Loopback hosts are exempt: the whole
    // 127 block, localhost and the IPv6 form. A host name that merely begins with loopback digits
    // is not, and a URL in another field does not count.
    const Case cases[] = {
        {"baseURL=http://reports.lab.example/get.php?site=4", true},
        {"receiptURL=HTTP://10.1.2.3:8080/receipt?site=4", true},
        {"baseURL=http://user@192.168.1.5/get?site=4", true},
        {"baseURL=http://[2001:db8::1]:80/get?site=4", true},
        {"baseURL=http://127.0.0.1.example.org/get?site=4", true},
        {"baseURL=https://reports.lab.example/get?site=4\nreceiptURL=http://reports.lab.example/r",
         true},
        {"baseURL=https://reports.lab.example/get.php?site=4", false},
        {"baseURL=http://127.0.0.1:8080/get?site=4", false},
        {"baseURL=http://127.8.9.10/get?site=4", false},
        {"baseURL=http://LocalHost:81/get?site=4", false},
        {"receiptURL=http://[::1]:8080/receipt", false},
        {"username=http://reports.lab.example/", false},
    };
    for (const Case& c : cases) {
        const std::string plain = write("plain.txt", c.lines + "\npassword=x\n");
        const std::string key = (dir / "site.key").string();
        const ToolRun made = KeyFileTool({"encipher", plain, key}, {}, true);
        EXPECT_EQ(made.status, 0) << c.lines;
        // Compares two truth values, so a warning that appears where none is due fails just like
        // one that is missing.
        EXPECT_EQ(made.out.find(warning) != std::string::npos, c.warns) << c.lines << "\n"
                                                                        << made.out;
        EXPECT_TRUE(fs::exists(key)) << "a warning, not a refusal: " << c.lines;
        // Without this the file of one round would satisfy the existence check of the next, even
        // if that run wrote nothing.
        fs::remove(key);
    }
}

TEST_F(Tools, SampleServerServesQueueFilesAndReceiptsButNothingOutsideItsFolder) {
    write("root/commands/01-retry.txt", "RETRY^1\n");
    write("root/commands/02-report.txt",
          "Image^{{SERVER}}/files/logo.jpg^1^1^1^1\r\ncloseBatch^B1\r\n");
    // The length is given because the fourth byte is NUL, where a plain C string would end: four
    // bytes and then "jpeg" make 8.
    write("root/files/logo.jpg", std::string("\xff\xd8\xff\x00jpeg", 8));
    write("root/secret.txt", "not to be served");
    // The link's own path lies inside the served folder while its target does not, so a check of
    // the requested path alone would let it through.
    fs::create_symlink(dir / "root/secret.txt", dir / "root/files/link.txt");

    ChildProcess server;
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the first
    // output line then tells which one. If an assertion ends the test early, the destructor of
    // server kills the process.
    StartChild(server, {VASTREL_SAMPLE_SERVER, "--port", "0", "--root", (dir / "root").string()});
    const std::string first = server.readLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const int port = std::stoi(first.substr(prefix.size()));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    httplib::Client client("127.0.0.1", port);
    // The password contains a bare '&', which normally starts the next parameter. A log that
    // masked only up to it would show the rest, which is why both halves are searched for at the
    // end.
    const std::string query = "/reports?site=1&username=lab&password=Hunter2&Secret&partialFlag=B";
    auto answer = client.Get(query.c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "RETRY^1\n");
    for (int i = 0; i < 2; ++i) {
        answer = client.Get(query.c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "Image^" + base + "/files/logo.jpg^1^1^1^1\r\ncloseBatch^B1\r\n")
            << "the last file answers every later request";
    }
    answer = client.Get("/receipt?site=1&batch=B-17");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "confirmed B-17");
    answer = client.Get("/files/logo.jpg");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::string("\xff\xd8\xff\x00jpeg", 8));
    // In turn: a parent step, the same step percent-encoded, the symbolic link, a double slash
    // that leaves an absolute path after the prefix, and the folder itself.
    for (const char* outside : {"/files/../secret.txt", "/files/%2e%2e/secret.txt",
                                "/files/link.txt", "/files//etc/passwd", "/files/"}) {
        answer = client.Get(outside);
        ASSERT_TRUE(answer) << outside;
        EXPECT_NE(answer->status, 200) << outside;
        EXPECT_EQ(answer->body.find("not to be served"), std::string::npos) << outside;
    }

    // The signal must come before readAll, which returns only once the server has closed its
    // output; without it both sides would wait for each other.
    server.signal(SIGTERM);
    const std::string log = server.readAll();
    EXPECT_EQ(server.wait().code, 0) << "a clean stop on SIGTERM";
    EXPECT_NE(log.find("GET /reports?site=1&username=lab&password=********&partialFlag=B"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /receipt?site=1&batch=B-17"), std::string::npos) << log;
}

// The server sends a command file in blocks of 1 MB; a placeholder cut by the end of a block
// (at every place it can be cut) is still replaced, and text that only looks like its start,
// at the very end of the file too, goes out as it is.
TEST_F(Tools, SampleServerReplacesThePlaceholderCutByItsBlocks) {
    constexpr size_t kBlock = 1024 * 1024;
    const std::string placeholder = "{{SERVER}}";
    // Ten blocks give nine inner block ends, one for each of the nine ways to cut the ten
    // characters of the placeholder.
    std::string content(10 * kBlock, 'x');
    // The placeholder starts cut bytes before the end of block number cut. For cut = 3 that is 3 *
    // 1048576 - 3 = 3145725, so "{{S" ends the third block and "ERVER}}" opens the fourth.
    for (size_t cut = 1; cut < placeholder.size(); ++cut)
        content.replace(cut * kBlock - cut, placeholder.size(), placeholder);
    // Eight characters replace eight, so the size and the places of the other placeholders stay as
    // they are.
    content.replace(content.size() - kBlock / 2, 8, "{{SERVE}");
    content += "\r\n{{SERV";
    write("root/commands/01.txt", content);

    ChildProcess server;
    StartChild(server, {VASTREL_SAMPLE_SERVER, "--port", "0", "--root", (dir / "root").string()});
    const std::string first = server.readLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const int port = std::stoi(first.substr(prefix.size()));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::string expected = content;
    // The search goes on from the start of the URL just put in, which holds no placeholder, so
    // each round removes one and the loop ends.
    for (size_t at = expected.find(placeholder); at != std::string::npos;
         at = expected.find(placeholder, at))
        expected.replace(at, placeholder.size(), base);
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/reports?site=1");
    ASSERT_TRUE(answer);
    // With a five-digit port the URL has 22 characters, 12 more than the placeholder, so nine
    // replacements add 108 bytes. Comparing the sizes first gives a short hint when one was
    // missed.
    EXPECT_EQ(answer->body.size(), expected.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, some 10 MB each, on a
    // failure.
    EXPECT_TRUE(answer->body == expected)
        << "the body differs from the file with the placeholders replaced";
}

}  // namespace
}  // namespace tessaro
