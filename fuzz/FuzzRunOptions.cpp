// The run description reader on any file content. A KEYFILE line names a file to read at
// once; names outside the scratch folder are taken as they come (reading only).
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "control/RunState.h"
#include "control/RunOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tessaro::fuzz::InputAsFile(data, size, "Brisal.ini");
    std::ostringstream out, err;
    tessaro::Log log(out, err);
    tessaro::RunState state(log, tessaro::RunDevices{});
    (void)tessaro::ReadIniFile(path, state);
    return 0;
}
