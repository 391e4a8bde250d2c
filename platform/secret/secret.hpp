#pragma once
// A client of the desktop's Secret Service (libsecret): text entries found by (service name, account).
// Every call blocks while the Secret Service answers; run them off the main thread (rt::spawn_blocking).
// No call ever prompts: a locked keyring is reported as such instead of being read as an empty one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace platform::secret {

enum class Failure {
  Unavailable,  // no Secret Service could be reached
  Locked,       // the keyring holding the entry, or the default one (which may hide what it holds), is locked
  Other,        // any other failure the Secret Service or libsecret reported
};

struct Error {
  Failure kind;
  std::string message;  // libsecret's or our own description
};

// The entries of one service name. Constructing one does not reach the Secret Service: every call connects
// afresh (a session of its own), so a restarted Secret Service is found again by the next call.
class Store {
 public:
  explicit Store(std::string service);

  // The entry's text; nothing when no such entry exists. A copy counts as locked when its collection is. An entry
  // seen only in locked collections is `Failure::Locked`, and so is one seen nowhere while the default collection
  // is locked (some Secret Services hide the items of a locked collection): never nothing.
  base::Result<std::optional<std::string>, Error> get(std::string_view account) const;
  // Replaces the value of the entry where it lives, in whichever collection; creates it in the default collection
  // when it exists nowhere. A locked copy, or a locked default collection for a new entry, is `Failure::Locked`.
  base::Result<void, Error> set(std::string_view account, std::string_view label, std::string_view value) const;
  // Deletes every unlocked copy of the entry; true when one was deleted. A locked copy is left and reported, and
  // so is a locked default collection that shows no copy.
  base::Result<bool, Error> remove(std::string_view account) const;

  const std::string& service() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::secret
