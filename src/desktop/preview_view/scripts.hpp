#pragma once
// The two scripts every preview runs at the start of each top-level document, before the page's own: the element
// picker, then the watermark.

#include <optional>
#include <string>
#include <string_view>

namespace preview_view::scripts {

// The picker: error capture, `window.__quarnPick(on)`, and "quarn-pick://" messages that carry `proof`, a secret
// of the web view that frames of other pages cannot read.
std::string picker(std::string_view proof);

// The watermark: `window.__quarnWatermark(text)`, an SVG overlay put back whenever the page removes it.
std::string_view watermark();

// The call that shows `text` (none: removes the overlay), the text passing as a JSON literal.
std::string show_watermark_call(const std::optional<std::string>& text);

}  // namespace preview_view::scripts
