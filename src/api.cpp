/*
 * Gives an API failure its three outward forms: a kind name, a sentence and a JSON record. The
 * visitors name every alternative and have no catch-all, so a new kind won't compile until it has
 * a name and a text here.
 */
#include "src/api.hpp"

#include "platform/base/overloaded.hpp"

namespace api {

using platform::base::Overloaded;

std::string_view ApiFailure::kind_name() const noexcept {
  return std::visit(Overloaded{
                        [](const SignedOut&) { return std::string_view("signed_out"); },
                        [](const Offline&) { return std::string_view("offline"); },
                        [](const Refused&) { return std::string_view("refused"); },
                        [](const OrganizationChanged&) { return std::string_view("organization_changed"); },
                    },
                    kind_);
}

// Passes a copy, so the failure keeps its message.
std::string ApiFailure::text() const { return to_string(*this); }

platform::json::Record ApiFailure::to_json() const {
  platform::json::Record out = platform::json::Record::object();
  out["kind"] = kind_name();
  // At most one of these two finds its alternative; the other kinds carry no message and get no
  // such key.
  if (const auto* offline = std::get_if<Offline>(&kind_)) out["message"] = offline->message;
  if (const auto* refused = std::get_if<Refused>(&kind_)) out["message"] = refused->message;
  return out;
}

// Takes the failure by value, so moving the message out empties only this parameter. A caller that
// is done with its failure can move it in and spare the copy.
std::string to_string(ApiFailure failure) {
  return std::visit(Overloaded{
                        [](ApiFailure::SignedOut&) { return std::string(kSignedOutText); },
                        [](ApiFailure::Offline& k) { return std::move(k.message); },
                        [](ApiFailure::Refused& k) { return std::move(k.message); },
                        [](ApiFailure::OrganizationChanged&) { return std::string(kOrganizationChangedText); },
                    },
                    failure.kind());
}

}  // namespace api
