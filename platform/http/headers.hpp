#pragma once
// Header values: which texts may be sent or read as one, HTTP dates, and the wait a Retry-After asks for.

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::http {

// Whether `text` may be sent as a header value (no control characters but TAB).
bool valid_header_value(std::string_view text) noexcept;
// Whether `text` is visible ASCII, spaces and TABs only: what a header value read as text may hold.
bool printable_header_value(std::string_view text) noexcept;

// An HTTP date in any of its three forms: the IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT", a two-digit year below 70 being 20xx) and the asctime form
// ("Sun Nov  6 08:49:37 1994"). White space between the parts is loose, as most servers' readers are: any run,
// or none where a number or word begins. None when the text is none of them or names no calendar time.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text);

// A Retry-After value: whole seconds (capped at what a duration in nanoseconds holds), or an HTTP date (the time
// until it, zero when past); none otherwise. Spaces and TABs around the value are ignored.
std::optional<std::chrono::nanoseconds> retry_after_delay(std::string_view value,
                                                          std::chrono::system_clock::time_point now);

}  // namespace platform::http
