#include "src/agent/host_version.hpp"

namespace remote::host_version {

namespace json = platform::json;

json::Read<HostVersions> read_json(const json::Node& n, json::As<HostVersions>) {
  HostVersions v;
  std::optional<std::string> installed;
  std::optional<bool> update_staged;
  auto ok = json::RecordReader("HostVersions", json::agent_positional)
                .optional("running", v.running)
                .optional("running_before", v.running_before)
                .required("installed", installed)
                .required("update_staged", update_staged)
                .defaulted("environment_update_staged", v.environment_update_staged)
                .defaulted("capabilities", v.capabilities)
                .read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  v.installed = std::move(*installed);
  v.update_staged = *update_staged;
  return v;
}

json::Record to_json(const HostVersions& v) {
  json::Record out = json::Record::object();
  out["running"] = json::or_null(v.running);
  out["running_before"] = json::or_null(v.running_before);
  out["installed"] = v.installed;
  out["update_staged"] = v.update_staged;
  out["environment_update_staged"] = v.environment_update_staged;
  out["capabilities"] = json::list_of(v.capabilities);
  return out;
}

}  // namespace remote::host_version
