#pragma once
// Why the bridge did not carry a request out. Every refusal has one fixed text, which the bridge sends back to
// the workstation program as the reply's error.

#include <string>
#include <utility>

namespace bridge::refusal {

struct Refusal {
  enum class Kind {
    BadRequest,
    UnknownOperation,  // detail: the op as sent
    PasteRequired,
    CopyTooLarge,
    NotText,
    ShortWrite,
    NothingOnClipboard,  // detail: the MIME type
    ClipboardTooLarge,   // detail: the MIME type
    UnsupportedLink,
    PrivateLink,   // detail: the link as sent
    TooManyLinks,  // detail: the link as sent
    Message,       // detail: the whole text
  };
  Refusal() = default;
  Refusal(Kind k, std::string d = {}) : kind(k), detail(std::move(d)) {}

  Kind kind = Kind::BadRequest;
  std::string detail;

  std::string text() const;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace bridge::refusal
