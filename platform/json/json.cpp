#include "platform/json/json.hpp"

namespace platform::json {

std::string dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const Record& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace platform::json
