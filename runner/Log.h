#pragma once
// The runner's log: every message is one line on standard output. Lines marked as debug
// lines appear only when the run description file turned debug logging on.
//
// No line is built to hold a secret: URLs pass through UrlForLog first. Text that came from
// outside (the server's command lines) may still echo a secret registered with the log (the
// password); such text goes through maskSecrets(), which masks every whole occurrence. The log
// itself never alters a line, so fixed texts and figures always stand as written.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class Log {
public:
    Log(std::ostream& out, std::ostream& err);

    // Always written to standard output.
    void line(std::string_view text);
    // Written to standard output only while debug logging is on.
    void debug(std::string_view text);
    // Written to standard error (PDF library errors, fatal start-up failures).
    void error(std::string_view text);

    void setDebug(bool on) { debug_ = on; }
    bool debugEnabled() const { return debug_; }

    // Registers a value that maskSecrets() masks from now on.
    void addSecret(std::string secret);

    // text with each occurrence of a registered secret that stands as a whole value (no
    // letter or digit joins it on either side) replaced by "********". For text that came
    // from outside and may echo a secret; never for the runner's own texts.
    std::string maskSecrets(std::string_view text) const;
    // A URL that came from outside as it may be logged: UrlForLog, then masked as outside
    // text, since the server may put a secret into a path, which UrlForLog keeps.
    std::string maskedUrl(std::string_view url) const;

private:
    std::ostream& out_;
    std::ostream& err_;
    bool debug_ = false;
    std::vector<std::string> secrets_;
};

// A URL as it may be logged: no user name or password before the host, every query value
// replaced by "********", no fragment. Scheme, host, port, path and query keys stay.
std::string UrlForLog(std::string_view url);

// Formats a number the way a C++ stream does by default (six significant digits,
// no trailing zeros): 12.345, 1.2, -72, 723.587.
std::string FormatGeneral(double value);

}  // namespace tessaro
