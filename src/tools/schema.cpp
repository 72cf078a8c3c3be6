/*
 * Builds the JSON fragments that describe tool arguments: the smaller builders start from a bare
 * type and add keys to it, and `object` nests such fragments under "properties".
 */
#include "tools/schema.hpp"

namespace ruvo::tools::schema {

Json of(const char* type) {
    Json p = Json::object();
    p["type"] = type;
    return p;
}

Json described(const char* type, const std::string& description) {
    Json p = of(type);
    p["description"] = description;
    return p;
}

Json one_of(std::initializer_list<const char*> values) {
    Json p = of("string");
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    p["enum"] = std::move(list);
    return p;
}

Json string_array() {
    Json p = of("array");
    p["items"] = of("string");
    return p;
}

Json bounded(int minimum, int maximum) {
    Json p = of("integer");
    p["minimum"] = minimum;
    p["maximum"] = maximum;
    return p;
}

// For example, the property "id" made with of("string") and required {"id"} gives
// {"type":"object","properties":{"id":{"type":"string"}},"required":["id"]}.
Json object(const std::vector<std::pair<std::string, Json>>& properties,
            const std::vector<std::string>& required) {
    Json parameters = Json::object();
    parameters["type"] = "object";
    Json props = Json::object();
    for (const auto& [key, s] : properties) props[key] = s;
    parameters["properties"] = std::move(props);
    // Names are copied without being checked against the properties, so the caller must keep both
    // lists in agreement.
    if (!required.empty()) {
        Json names = Json::array();
        for (const auto& r : required) names.push_back(r);
        parameters["required"] = std::move(names);
    }
    return parameters;
}

}  // namespace ruvo::tools::schema
