/*
 * Tells a video by its name alone, using the images' extension rule, and gives the MIME type of
 * the kind found.
 */
#include "src/explorer/video_type.hpp"

#include <array>

#include "src/explorer/image_type.hpp"

namespace remote::video_type {

std::optional<VideoType> VideoType::of_file_name(std::string_view path) {
  const auto ext = image_type::extension(path);
  if (!ext) return std::nullopt;
  if (*ext == "mp4") return VideoType{Kind::mp4};
  if (*ext == "webm") return VideoType{Kind::webm};
  if (*ext == "ogv" || *ext == "ogg") return VideoType{Kind::ogg};
  return std::nullopt;
}

std::string_view VideoType::mime_type() const noexcept {
  static constexpr std::array<std::string_view, 3> kMime = {"video/mp4", "video/webm", "video/ogg"};
  // Indexed by the kind's number, so the table must follow the order of Kind: webm is 1.
  return kMime[static_cast<std::size_t>(kind)];
}

}  // namespace remote::video_type
