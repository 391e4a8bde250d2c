/*
 * Tells an image by its name alone, without looking at its bytes: the lower-cased extension is
 * looked up in a table, and the kind found there picks the MIME type.
 */
#include "src/explorer/image_type.hpp"

#include <array>

namespace remote::image_type {

std::optional<std::string> extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A name ending in a dot gives an empty extension, not none: "a." gives "", while "a" gives
  // nothing.
  std::string out(path.substr(dot + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<ImageType> ImageType::of_file_name(std::string_view path) {
  using K = Kind;
  struct Entry {
    std::string_view ext;
    K kind;
  };
  static constexpr Entry kByExtension[] = {{"png", K::png},   {"jpg", K::jpeg}, {"jpeg", K::jpeg}, {"gif", K::gif},
                                           {"webp", K::webp}, {"bmp", K::bmp},  {"ico", K::ico},   {"avif", K::avif}};
  const auto ext = extension(path);
  if (!ext) return std::nullopt;
  for (const auto& e : kByExtension)
    if (e.ext == *ext) return ImageType{e.kind};
  return std::nullopt;
}

std::string_view ImageType::mime_type() const noexcept {
  static constexpr std::array<std::string_view, 7> kMime = {"image/png", "image/jpeg",   "image/gif", "image/webp",
                                                            "image/bmp", "image/x-icon", "image/avif"};
  // The kind's number is the index, so the table must keep the order of Kind: jpeg is 1 and gives
  // "image/jpeg".
  return kMime[static_cast<std::size_t>(kind)];
}

}  // namespace remote::image_type
