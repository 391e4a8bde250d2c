#pragma once
// The elements of a JSON array found while its text is still arriving, so that each can be read as soon as it is
// complete instead of after the last byte came. It follows only what decides where an element ends (strings and
// their escapes, nesting) and checks nothing else: whoever reads an element's text checks it.
//
//   json::ArraySplitter split(R"({"list":[)");
//   std::vector<json::ArraySplitter::Span> done;
//   split.feed(text_so_far, done);  // again with each longer text; `done` gets each element completed since

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

class ArraySplitter {
 public:
  // An element's text: [from, to) of the text fed, white space around it left out.
  struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  enum class State {
    open,     // the array may still take elements
    closed,   // its ']' came, at end() - 1; what follows is not looked at
    refused,  // the text doesn't start with the prefix, or the array isn't in a form this follows
  };

  // `prefix`: the text's bytes up to the array's first element, its '[' included (no white space after it).
  explicit ArraySplitter(std::string_view prefix) : prefix_(prefix) {}

  // `text`: the text so far, which begins with every text fed before (it may have moved: only offsets are kept).
  // Appends to `done` the elements completed since the last feed, in order. An element is complete at the ',' or
  // ']' after it, so the last one comes with the array's end.
  State feed(std::string_view text, std::vector<Span>& done);
  State state() const { return state_; }
  // Just past the array's ']', once closed.
  std::size_t end() const { return end_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string prefix_;
  State state_ = State::open;
  std::size_t at_ = 0;             // the next byte to look at
  std::size_t depth_ = 0;          // arrays and objects open inside the element
  bool in_string_ = false;
  bool escaped_ = false;           // inside a string, right after a backslash
  std::size_t start_ = kNone;      // the element's first byte, none between elements
  std::size_t last_ = 0;           // just past the element's last byte that isn't white space
  std::size_t elements_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform::json
