#pragma once
// The file kinds a checkout read tells by extension: images here (with the extension rule the other kinds share).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace remote::image_type {

// The text after the last "." of the whole path, in ASCII lower case; none without a ".". A folder's dot never
// gives one, since the text after it holds a "/".
std::optional<std::string> extension(std::string_view path);

struct ImageType {
  enum class Kind : std::uint8_t { png, jpeg, gif, webp, bmp, ico, avif };
  Kind kind;

  static std::optional<ImageType> of_file_name(std::string_view path);
  std::string_view mime_type() const noexcept;
  friend bool operator==(ImageType, ImageType) = default;
};

}  // namespace remote::image_type
