#pragma once
// The service's HTTP API: the failure value of every call on the road to it.

#include <string>
#include <string_view>
#include <variant>

#include "platform/json/json.hpp"

namespace api {

inline constexpr std::string_view kSignedOutText = "You're signed out. Sign in again.";
inline constexpr std::string_view kOrganizationChangedText =
    "You switched organizations before this request finished. Check the current organization before trying again.";

// One failure of a call to the service. The interface receives it as JSON; callers whose own failure is a
// sentence take its display text.
class ApiFailure {
 public:
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };
  struct Offline {
    std::string message;
    bool operator==(const Offline&) const = default;
  };
  struct Refused {
    std::string message;
    bool operator==(const Refused&) const = default;
  };
  struct OrganizationChanged {
    bool operator==(const OrganizationChanged&) const = default;
  };
  using Kind = std::variant<SignedOut, Offline, Refused, OrganizationChanged>;

  ApiFailure(Kind kind) : kind_(std::move(kind)) {}
  ApiFailure(SignedOut k) : kind_(k) {}
  ApiFailure(Offline k) : kind_(std::move(k)) {}
  ApiFailure(Refused k) : kind_(std::move(k)) {}
  ApiFailure(OrganizationChanged k) : kind_(k) {}

  static ApiFailure signed_out() { return SignedOut{}; }
  static ApiFailure offline(std::string message) { return Offline{std::move(message)}; }
  static ApiFailure refused(std::string message) { return Refused{std::move(message)}; }
  static ApiFailure organization_changed() { return OrganizationChanged{}; }

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind() noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  // "signed_out", "offline", "refused" or "organization_changed".
  std::string_view kind_name() const noexcept;

  // The display form: the fixed sentence, or the carried message.
  std::string text() const;

  // {"kind": ...} with "message" after it for offline and refused (also when the message is empty).
  platform::json::Record to_json() const;

  bool operator==(const ApiFailure&) const = default;

 private:
  Kind kind_;
};

// The conversion to plain text: the display form, moving the message out.
std::string to_string(ApiFailure failure);

}  // namespace api
