#include "util/json_io.hpp"

#include "util/file_io.hpp"

namespace ruvo::util {

Result<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return text.error();
    Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return Error("malformed JSON in " + path.string());
    return value;
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<void> write_json_file(const std::filesystem::path& path, const Json& value) {
    return write_file_atomic(path, dump_json(value, 2));
}

}  // namespace ruvo::util
