/*
 * Turns the address a preview's picker sends into an element, the end of picking or a refusal.
 * pick_message goes by the host and, for an element, checks the size of `d`, mends its escapes,
 * reads it as a RawElement and cleans that into a PickedElement. The order matters: the reader
 * would refuse an unmended text, and cleaning works on characters whose JSON escapes are already
 * resolved.
 */
#include "src/desktop/preview_view/pick.hpp"

#include <cctype>
#include <optional>

#include "platform/base/text.hpp"

namespace preview_view::pick {

namespace base = platform::base;

// Absent `errors` reads as an empty list, while an absent selector or text is refused; both are
// therefore set once `ok` holds.
json::Read<RawElement> read_json(const json::Node& n, json::As<RawElement>) {
  std::optional<std::string> selector, text;
  std::vector<std::string> errors;
  auto ok = json::RecordReader("RawElement", json::agent_positional)
                .required("selector", selector)
                .required("text", text)
                .defaulted("errors", errors)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return RawElement{std::move(*selector), std::move(*text), std::move(errors)};
}

json::Record PickedElement::to_json() const {
  json::Record r;
  r["selector"] = selector;
  r["text"] = text;
  r["errors"] = json::list_of(errors);
  return r;
}

std::string cleaned(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  // Dropped characters don't count: five U+0001 before "abc" with a limit of 3 still give "abc".
  // Trimming comes last, so "ab   cd" cut at 4 gives "ab".
  while (!text.empty() && count < limit) {
    base::Utf8Step step = base::next_utf8(text);
    text.remove_prefix(step.length);
    char32_t c = step.character;
    if (c == U'\uE000' || c == U'\uE001' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    base::append_utf8(kept, c);
    ++count;
  }
  return std::string(base::trim(kept));
}

namespace {

bool is_hex4(std::string_view s) {
  if (s.size() < 4) return false;
  for (char c : s.substr(0, 4))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The escape "\uXXXX" at `at`, as its value, when there is one.
std::optional<unsigned> escape_at(std::string_view text, std::size_t at) {
  // The length is tested first, so an `at` past the end reads nothing.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text.substr(at + 2))) return {};
  return static_cast<unsigned>(std::stoul(std::string(text.substr(at + 2, 4)), nullptr, 16));
}

// A script's JSON text may escape half of a surrogate pair (a text cut inside a character); the reader refuses
// that, so each lone half is read as U+FFFD, as a UTF-16 decoder would.
std::string mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    auto unit = escape_at(text, i);
    if (!unit) {  // another escape: both characters stay, so "\\u" is not taken for an escape
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    bool high = *unit >= 0xD800 && *unit <= 0xDBFF, low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    auto next = high ? escape_at(text, i + 6) : std::nullopt;
    if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out.append(high || low ? std::string_view("\\uFFFD") : text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

}  // namespace

base::Result<PickMessage, std::string> pick_message(const platform::url::Url& address) {
  const std::string host = address.host.value_or("");
  if (host == "ended") return PickMessage(Ended{});
  if (host != "element") return base::unexpected(std::string("unknown pick message"));
  auto d = platform::url::form_value(address.query.value_or(""), "d");
  if (!d) return base::unexpected(std::string("the pick has no element"));
  if (d->size() > kMaxPickBytes)
    return base::unexpected("the pick is over " + std::to_string(kMaxPickBytes) + " bytes");
  auto raw = json::read_text<RawElement>(mend_lone_surrogates(*d));
  if (!raw) return base::unexpected("the pick isn't valid: " + raw.error().message);
  PickedElement element;
  element.selector = cleaned(raw->selector, kMaxSelector);
  // Tested after cleaning, so a selector of blanks and control characters alone is refused.
  if (element.selector.empty()) return base::unexpected(std::string("the pick has no selector"));
  const auto& errors = raw->errors;
  // Starts at the last kMaxErrors entries: with 7 errors, at index 2. The comparison keeps the
  // unsigned subtraction from wrapping when there are fewer. An error that cleans to nothing isn't
  // replaced by an older one.
  for (std::size_t i = errors.size() > kMaxErrors ? errors.size() - kMaxErrors : 0; i < errors.size(); ++i) {
    std::string e = cleaned(errors[i], kMaxErrorText);
    if (!e.empty()) element.errors.push_back(std::move(e));
  }
  element.text = cleaned(raw->text, kMaxText);
  return PickMessage(std::move(element));
}

}  // namespace preview_view::pick
