/*
 * Cuts an array's text into element spans with a state machine that stops where the text ends and
 * resumes there on the next call. The prefix is matched first; then string, escape, nesting and
 * element state live in members, because a cut may fall inside a string, an escape or a nested
 * value. Closed and refused are final: later calls return them at once.
 */
#include "platform/json/split.hpp"

#include "platform/json/lex.hpp"

namespace platform::json {

ArraySplitter::State ArraySplitter::feed(std::string_view text, std::vector<Span>& done) {
  if (state_ != State::open) return state_;
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* p = base + at_;
  // The prefix may itself arrive in pieces.
  while (p < end && static_cast<std::size_t>(p - base) < prefix_.size()) {
    if (*p != prefix_[static_cast<std::size_t>(p - base)]) return state_ = State::refused;
    ++p;
  }
  auto offset = [&](const char* q) { return static_cast<std::size_t>(q - base); };
  while (p < end) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        ++p;
        continue;
      }
      // A string's body is mostly one plain run; a control byte or non-ASCII is the reader's to judge.
      p = lex::plain_run(p, end);
      if (p == end) break;
      if (*p == '"') {
        in_string_ = false;
        last_ = offset(++p);
      } else {
        escaped_ = *p == '\\';
        ++p;
      }
      continue;
    }
    const char c = *p;
    if (lex::Cursor::is_space(c)) {
      ++p;
      continue;
    }
    if (depth_ == 0 && (c == ',' || c == ']')) {
      if (start_ == kNone) {
        // Nothing before it: only the empty array's ']' is in form.
        if (c == ']' && elements_ == 0) {
          end_ = offset(p + 1);
          at_ = end_;
          return state_ = State::closed;
        }
        return state_ = State::refused;
      }
      // White space moves p but not last_: after a 6-byte prefix, `true ,` gives the span [6, 10).
      done.push_back({start_, last_});
      ++elements_;
      start_ = kNone;
      ++p;
      if (c == ']') {
        end_ = offset(p);
        at_ = end_;
        return state_ = State::closed;
      }
      continue;
    }
    if (start_ == kNone) start_ = offset(p);
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        // Both bracket kinds share one count, so `{[}]` runs 1, 2, 1, 0 unmatched.
        ++depth_;
        break;
      case '}':
      case ']':
        // Only '}' gets here at depth 0, since ']' ended the array above; decrementing would wrap
        // the unsigned count.
        if (depth_ == 0) return state_ = State::refused;
        --depth_;
        break;
      default:
        break;
    }
    last_ = offset(++p);
  }
  at_ = offset(p);
  return state_;
}

}  // namespace platform::json
