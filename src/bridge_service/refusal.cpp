/*
 * Builds the one sentence the workstation program is shown for each kind of refusal, putting the
 * detail in where the kind carries one.
 */
#include "src/bridge_service/refusal.hpp"

#include "platform/base/quoting.hpp"

namespace bridge::refusal {

std::string Refusal::text() const {
  switch (kind) {
    case Kind::BadRequest:
      return "bad request";
    case Kind::UnknownOperation:
      return "unknown operation " + platform::base::quoted(detail);
    case Kind::PasteRequired:
      return "clipboard reads need a paste on your keyboard";
    case Kind::CopyTooLarge:
      // The figure is written out, not taken from kMaxCopyBytes (1048576 bytes), so the two must
      // change together; the 64 MiB below and kMaxReadBytes are tied in the same way.
      return "can copy at most 1 MiB";
    case Kind::NotText:
      return "only text can be copied";
    case Kind::ShortWrite:
      return "short write";
    case Kind::NothingOnClipboard:
      return "no " + detail + " on the clipboard";
    case Kind::ClipboardTooLarge:
      return "the " + detail + " on the clipboard is larger than 64 MiB";
    case Kind::UnsupportedLink:
      return "only http and https links can be opened";
    case Kind::PrivateLink:
      return "links to local or private addresses aren't opened from the workstation; open it yourself if you "
             "trust it: " +
             detail;
    case Kind::TooManyLinks:
      return "too many links opened; open it yourself: " + detail;
    case Kind::Message:
      return detail;
  }
  // Every Kind returns above, so only a value outside the enumeration gets here.
  return detail;
}

}  // namespace bridge::refusal
