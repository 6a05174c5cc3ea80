// The key file reader and the line decipherment. The input is the key file itself; when it
// holds a NUL byte, the bytes before the first one are the cipher key instead of the
// default key (an empty key included).
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "control/RunState.h"
#include "server/KeyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view key = tessaro::kDefaultKeyFileCipherKey;
    if (const size_t nul = input.find('\0'); nul != std::string_view::npos) {
        key = input.substr(0, nul);
        input.remove_prefix(nul + 1);
    }
    // Deciphering and enciphering again gives the line back whenever there is a key.
    const std::string plain = tessaro::DecipherLine(input, key);
    if (!key.empty() && tessaro::EncipherLine(plain, key) != input) std::abort();

    const std::string path = tessaro::fuzz::InputAsFile(
        reinterpret_cast<const uint8_t*>(input.data()), input.size(), "key.txt");
    tessaro::ParameterMap parameters;
    (void)tessaro::ReadKeyFile(path, parameters, key);
    return 0;
}
