#include "platform/json/append.hpp"

namespace platform::json {

namespace {
// What `dump` does inside nlohmann, with the caller's text as the output.
template <class J>
void append_dump(std::string& out, const J& v) {
  nlohmann::detail::serializer<J> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                         nlohmann::json::error_handler_t::replace);
  writer.dump(v, false, false, 0);
}
}  // namespace

void dump_to(std::string& out, const Value& v) { append_dump(out, v); }
void dump_to(std::string& out, const Record& v) { append_dump(out, v); }

}  // namespace platform::json
