#include "src/account/auth/state.hpp"

namespace auth::state {

const credential::Credential* AuthState::credential() const {
  if (const auto* s = std::get_if<SignedIn>(&value)) return &s->credential;
  if (const auto* r = std::get_if<Reconnecting>(&value)) return &r->credential;
  return nullptr;
}

std::uint64_t AuthState::generation() const {
  if (const auto* s = std::get_if<SignedIn>(&value)) return s->generation;
  if (const auto* r = std::get_if<Reconnecting>(&value)) return r->generation;
  return 0;
}

}  // namespace auth::state
