/*
 * Copies a parameter's value out through find, so asking never adds an entry.
 */
#include "ParameterMap.h"

namespace tessaro {

bool LookupParameter(const ParameterMap& parameters, const std::string& name, std::string& value) {
    auto it = parameters.find(name);
    if (it == parameters.end()) return false;
    value = it->second;
    return true;
}

}  // namespace tessaro
