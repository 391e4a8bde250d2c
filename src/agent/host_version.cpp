#include "src/agent/host_version.hpp"

#include "platform/json/fields.hpp"

namespace remote::host_version {

namespace json = platform::json;

namespace {

constexpr auto kFields = json::fields<HostVersions>(
    "HostVersions", json::agent_positional,  //
    json::optional("running", &HostVersions::running), json::optional("running_before", &HostVersions::running_before),
    json::required("installed", &HostVersions::installed),
    json::required("update_staged", &HostVersions::update_staged),
    json::defaulted("environment_update_staged", &HostVersions::environment_update_staged),
    json::defaulted("capabilities", &HostVersions::capabilities));

}  // namespace

json::Read<HostVersions> read_json(const json::Node& n, json::As<HostVersions>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const HostVersions& v) { return json::write_record(v, kFields); }

}  // namespace remote::host_version
