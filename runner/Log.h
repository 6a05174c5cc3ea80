#pragma once
// The runner's log: every message is one line on standard output. Lines marked as debug
// lines appear only when the run description file turned debug logging on. Secrets
// registered with the log (the password) are masked in every line it writes, so that no
// error text from a library can carry them into "output.log".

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

    // Every later line has each occurrence of secret replaced by "********".
    void addSecret(std::string secret);

private:
    std::string masked(std::string_view text) const;

    std::ostream& out_;
    std::ostream& err_;
    bool debug_ = false;
    std::vector<std::string> secrets_;
};

// Formats a number the way a C++ stream does by default (six significant digits,
// no trailing zeros): 12.345, 1.2, -72, 723.587.
std::string FormatGeneral(double value);

}  // namespace tessaro
