/*
 * Writes the run's messages to two streams and takes secrets out of text before it is logged.
 * Masking is left to the caller: line, debug and error write what they are given. maskSecrets
 * replaces only values registered earlier through addSecret, while UrlForLog needs no registration
 * and works from the URL's structure alone. maskedUrl chains the two.
 */
#include "Log.h"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace tessaro {
namespace {

constexpr std::string_view kMask = "********";

// Letters, digits and the bytes of multi-byte characters join a value to a word.
bool JoinsWord(char c) {
    // Where char is signed, bytes from 0x80 up would compare as negative without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

}  // namespace

Log::Log(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void Log::line(std::string_view text) {
    out_ << text << '\n';
    out_.flush();
}

void Log::debug(std::string_view text) {
    if (debug_) line(text);
}

void Log::error(std::string_view text) {
    // Flushed first so that earlier output comes before the error when both streams share a
    // destination.
    out_.flush();
    err_ << text << '\n';
    err_.flush();
}

void Log::addSecret(std::string secret) {
    // An empty secret would match at every position, and maskSecrets reads its first and last
    // character.
    if (secret.empty()) return;
    for (const auto& s : secrets_)
        if (s == secret) return;
    secrets_.push_back(std::move(secret));
}

std::string Log::maskedUrl(std::string_view url) const { return maskSecrets(UrlForLog(url)); }

std::string Log::maskSecrets(std::string_view text) const {
    std::string result(text);
    for (const auto& secret : secrets_) {
        size_t pos = result.find(secret);
        while (pos != std::string::npos) {
            const size_t end = pos + secret.size();
            // A side blocks the match only if both characters there join words: with secret "abc",
            // "xabc" stays but "x=abc" becomes "x=********".
            const bool whole =
                (pos == 0 || !JoinsWord(result[pos - 1]) || !JoinsWord(secret.front())) &&
                (end == result.size() || !JoinsWord(result[end]) || !JoinsWord(secret.back()));
            if (whole) {
                result.replace(pos, secret.size(), kMask);
                // Resumes behind the mask, so a secret made of asterisks cannot match its own
                // replacement forever.
                pos = result.find(secret, pos + kMask.size());
            } else {
                pos = result.find(secret, pos + 1);
            }
        }
    }
    return result;
}

std::string UrlForLog(std::string_view url) {
    // The fragment never reaches the server; it is not logged either.
    url = url.substr(0, url.find('#'));
    std::string result;
    size_t query = url.find('?');
    // Something without scheme or "?" that holds "=" is a bare query ("&batch=1").
    const bool bareQuery = query == std::string_view::npos &&
                           url.find("//") == std::string_view::npos &&
                           url.find('=') != std::string_view::npos;
    // Leaves front empty and sends the whole text through the masking loop below.
    if (bareQuery) query = 0;
    std::string_view front = url.substr(0, query);
    // Userinfo sits between "//" and the first "@" of the authority.
    if (const size_t slashes = front.find("//"); slashes != std::string_view::npos) {
        const size_t hostStart = slashes + 2;
        const size_t authorityEnd = std::min(front.find('/', hostStart), front.size());
        const std::string_view authority = front.substr(hostStart, authorityEnd - hostStart);
        // The last "@" counts, so a password that holds one is dropped whole.
        const size_t at = authority.rfind('@');
        result.append(front.substr(0, hostStart));
        result.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
        result.append(front.substr(authorityEnd));
    } else if (const size_t at = front.substr(0, front.find('/')).rfind('@');
               at != std::string_view::npos) {
        // No scheme, yet something that reads as userinfo before the host.
        result.append(front.substr(at + 1));
    } else {
        result.append(front);
    }
    if (query == std::string_view::npos) return result;
    if (!bareQuery) result += '?';
    std::string_view rest = url.substr(bareQuery ? 0 : query + 1);
    // Empty pieces keep their "&", so "a=1&" gives "a=********&".
    for (bool first = true;; first = false) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (!first) result += '&';
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            // A piece without "=" may be a bare value: only an empty one is shown.
            if (!pair.empty()) result.append(kMask);
        } else {
            result.append(pair.substr(0, eq + 1));
            if (eq + 1 < pair.size()) result.append(kMask);
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return result;
}

// A fresh stream carries no earlier precision or flags; 1234567 gives "1.23457e+06".
std::string FormatGeneral(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

}  // namespace tessaro
