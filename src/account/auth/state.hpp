#pragma once
// The account state's three shapes.

#include <cstdint>
#include <variant>

#include "src/account/auth/credential.hpp"

namespace auth::state {

struct AuthState {
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  struct SignedIn {
    credential::Credential credential;
    std::uint64_t generation = 0;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  // Signed in, but the last refresh failed for a reason other than a rejection; keeps the credential from before.
  struct Reconnecting {
    credential::Credential credential;
    std::uint64_t generation = 0;
    friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
  };

  AuthState() = default;
  AuthState(SignedOut v) : value(v) {}
  AuthState(SignedIn v) : value(std::move(v)) {}
  AuthState(Reconnecting v) : value(std::move(v)) {}

  bool signed_out() const { return std::holds_alternative<SignedOut>(value); }
  // The credential of SignedIn or Reconnecting; null when signed out.
  const credential::Credential* credential() const;
  // The generation of SignedIn or Reconnecting; 0 when signed out.
  std::uint64_t generation() const;

  std::variant<SignedOut, SignedIn, Reconnecting> value;
  friend bool operator==(const AuthState&, const AuthState&) = default;
};

}  // namespace auth::state
