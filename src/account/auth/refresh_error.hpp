#pragma once
// Why a session request (refresh, legacy migration, sign-in exchange) failed. Only `Rejected` ends the sign-in;
// the other kinds leave the member signed in and reconnecting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace auth::refresh_error {

struct RefreshError {
  struct Rejected {
    std::string message;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  struct Transport {
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct Status {
    std::uint16_t status = 0;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Unreadable {
    std::string message;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };

  RefreshError(Rejected v) : value(std::move(v)) {}
  RefreshError(Transport v) : value(v) {}
  RefreshError(Status v) : value(v) {}
  RefreshError(Unreadable v) : value(std::move(v)) {}

  // 400, 401 and 403 reject the session (with the service's message, or a sentence of ours when there is none);
  // every other status, 402 included, is a `Status` and the message is dropped.
  static RefreshError from_status(std::uint16_t status, std::optional<std::string> message);
  // The HTTP client's own description is not kept.
  template <class HttpError>
  static RefreshError from_transport(const HttpError&) {
    return Transport{};
  }

  bool is_rejected() const { return std::holds_alternative<Rejected>(value); }
  // The text shown to the member.
  std::string display() const;

  std::variant<Rejected, Transport, Status, Unreadable> value;
  friend bool operator==(const RefreshError&, const RefreshError&) = default;
};

inline constexpr const char* kSignInEnded = "Your sign-in ended. Sign in again.";
inline constexpr const char* kTransportText = "Can't reach QuarnOS. Check your connection.";

// The HTTP client's wording for a body that isn't what was expected: the text of an Unreadable answer.
std::string decoding_failure(std::string_view what);

}  // namespace auth::refresh_error
