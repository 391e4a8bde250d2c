#pragma once
// The videos a checkout read tells by extension (the extension rule is image_type's).

#include <cstdint>
#include <optional>
#include <string_view>

namespace remote::video_type {

struct VideoType {
  enum class Kind : std::uint8_t { mp4, webm, ogg };
  Kind kind;

  static std::optional<VideoType> of_file_name(std::string_view path);
  std::string_view mime_type() const noexcept;
  friend bool operator==(VideoType, VideoType) = default;
};

}  // namespace remote::video_type
