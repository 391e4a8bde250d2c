#include "src/account/auth/refresh_error.hpp"

#include "platform/base/overloaded.hpp"

namespace auth::refresh_error {

using platform::base::Overloaded;

RefreshError RefreshError::from_status(std::uint16_t status, std::optional<std::string> message) {
  if (status == 400 || status == 401 || status == 403) {
    return Rejected{message ? std::move(*message) : std::string(kSignInEnded)};
  }
  return Status{status};
}

std::string RefreshError::display() const {
  return std::visit(
      Overloaded{
          [](const Rejected& r) { return r.message; },
          [](const Transport&) { return std::string(kTransportText); },
          [](const Status& s) { return "QuarnOS answered HTTP " + std::to_string(s.status) + ". Retrying."; },
          [](const Unreadable& u) { return "QuarnOS sent an answer this version can't read: " + u.message; },
      },
      value);
}

std::string decoding_failure(std::string_view what) { return "error decoding response body: " + std::string(what); }

}  // namespace auth::refresh_error
