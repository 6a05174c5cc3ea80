#pragma once
// The parameter map: the name=value pairs of the key file (server addresses, credentials,
// connection settings), which the server exchange and the command handlers read.

#include <map>
#include <string>

namespace tessaro {

// Names are compared exactly; a later entry replaces an earlier one.
using ParameterMap = std::map<std::string, std::string>;

// Looks name up; leaves value untouched and returns false when it is absent.
bool LookupParameter(const ParameterMap& parameters, const std::string& name, std::string& value);

}  // namespace tessaro
