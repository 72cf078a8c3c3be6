#pragma once
// Small builders for the JSON schemas of tool arguments.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "util/json_io.hpp"

namespace ruvo::tools::schema {

using util::Json;

Json of(const char* type);                                         // {"type": type}
Json described(const char* type, const std::string& description);  // plus a description
Json one_of(std::initializer_list<const char*> values);            // a string from a fixed list
Json string_array();                                               // an array of strings
Json bounded(int minimum, int maximum);  // an integer in [minimum, maximum]

// {"type":"object","properties":{...},"required":[...]}, properties in the order given;
// "required" is left out entirely, not sent empty, when nothing is required.
Json object(const std::vector<std::pair<std::string, Json>>& properties = {},
            const std::vector<std::string>& required = {});

}  // namespace ruvo::tools::schema
