#include "Log.h"

#include <ostream>
#include <sstream>

namespace tessaro {

Log::Log(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void Log::line(std::string_view text) {
    out_ << masked(text) << '\n';
    out_.flush();
}

void Log::debug(std::string_view text) {
    if (debug_) line(text);
}

void Log::error(std::string_view text) {
    out_.flush();
    err_ << masked(text) << '\n';
    err_.flush();
}

void Log::addSecret(std::string secret) {
    if (secret.empty()) return;
    for (const auto& s : secrets_)
        if (s == secret) return;
    secrets_.push_back(std::move(secret));
}

std::string Log::masked(std::string_view text) const {
    std::string result(text);
    for (const auto& secret : secrets_) {
        for (size_t pos = result.find(secret); pos != std::string::npos;
             pos = result.find(secret, pos + 8))
            result.replace(pos, secret.size(), "********");
    }
    return result;
}

std::string FormatGeneral(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

}  // namespace tessaro
