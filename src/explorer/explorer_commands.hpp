#pragma once
// The explorer's checkout reads: the file list with sizes, and one file's contents for the viewer and editor. Each
// is one checkout script run once on the background lane; the pure halves (script texts, output readers, the
// answer by kind) are declared beside the runs so the tests reach them. Beside them, a discussion's attachment
// image, read the same way from the attachment folder or from the agent's recorded snapshot.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/explorer/explorer_failure.hpp"
#include "src/explorer/image_type.hpp"
#include "src/explorer/text_file.hpp"
#include "src/explorer/video_type.hpp"
#include "src/runner/commands.hpp"

namespace remote::explorer_commands {

namespace json = platform::json;
using explorer_failure::ExplorerFailure;
template <class T>
using Outcome = platform::base::Result<T, ExplorerFailure>;

// ---- the file list ----------------------------------------------------------------------------------------------

inline constexpr std::uint64_t kListedFiles = 20000;  // paths sized at most; a longer listing is truncated

struct CheckoutFile {
  ids::CheckoutFilePath path;
  std::uint64_t size_bytes = 0;  // the target's size for a link
  friend bool operator==(const CheckoutFile&, const CheckoutFile&) = default;
};

struct CheckoutFiles {
  std::vector<CheckoutFile> files;  // by path bytes, one entry per path
  bool is_truncated = false;
};

std::string files_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree);
// The NUL-ended triples after the count line: regular files with readable sizes and valid paths, sorted stably by
// path bytes, the first of equal paths kept.
std::vector<CheckoutFile> sized_files(std::string_view bytes);
// The whole standard output of the list script.
Outcome<CheckoutFiles> read_files(std::string_view out);
boost::asio::awaitable<Outcome<CheckoutFiles>> checkout_files(ssh::RemoteCalls calls, ids::ProjectPath project,
                                                              std::optional<ids::WorktreeId> worktree);
// {"files": [{"path", "sizeBytes"}, ...], "isTruncated"}
json::Record to_json(const CheckoutFiles& files);

// ---- file contents ----------------------------------------------------------------------------------------------

inline constexpr std::uint64_t kMediaLimit = 10485760;  // images, videos and PDFs
inline constexpr std::uint64_t kFileLimit = 1048576;    // every other file
inline constexpr std::size_t kBinaryProbe = 8192;       // bytes looked at for a NUL

struct FileContent {
  struct Text {
    std::string content;
    std::string content_hash;
    std::uint64_t size_bytes = 0;
    text_file::LineEnding line_ending = text_file::LineEnding::lf;
    bool has_byte_order_mark = false;
    std::optional<text_file::ReadOnlyReason> read_only;
  };
  struct Binary {
    std::uint64_t size_bytes = 0;
  };
  struct Image {
    std::string mime_type;
    std::string data_base64;
    std::uint64_t size_bytes = 0;
  };
  struct Video {
    std::string mime_type;
    std::string data_base64;
    std::uint64_t size_bytes = 0;
  };
  struct Pdf {
    std::string data_base64;
    std::uint64_t size_bytes = 0;
  };
  struct TooLarge {
    std::uint64_t size_bytes = 0;
    std::uint64_t limit_bytes = 0;
  };
  std::variant<Text, Binary, Image, Video, Pdf, TooLarge> value;
};

// Each variant's keys in its own order, "kind" first.
json::Record to_json(const FileContent& content);
// The same keys as the dispatcher's answer, the data moved in.
json::Value to_value(FileContent&& content);

// The size on the first line and the bytes after it, or the reply failure of a missing or unreadable size.
struct SizedBody {
  std::uint64_t size = 0;
  std::string_view data;
};
Outcome<SizedBody> sized_body(std::string_view out);

FileContent image_content(image_type::ImageType type, std::uint64_t size, std::string_view data);
FileContent video_content(video_type::VideoType type, std::uint64_t size, std::string_view data);

// The limit of the path's kind: the media limit for images, videos and PDFs.
std::uint64_t limit_of(std::string_view path);
std::string content_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                           const ids::CheckoutFilePath& path);
// The answer for the path's kind from what the script reported.
FileContent content_of(std::string_view path, std::uint64_t size, std::string_view data);

// A media file's bytes encoded while the reply arrives, so that its answer is ready soon after the last byte:
// shown the output so far, it encodes the whole three-byte groups of the body after the size line. It does nothing
// for a path of no media kind, an unreadable size line or a size over the limit.
class ArrivingMedia {
 public:
  explicit ArrivingMedia(std::string_view path);
  void seen(std::string_view so_far);
  // The encoding of `data`, the body in `out` (the call's whole output), with what was encoded on the way.
  std::string encoded(std::string_view out, std::string_view data);

 private:
  bool on_;
  std::size_t body_ = std::string_view::npos;  // where the body starts in the output
  std::size_t done_ = 0;                       // bytes of the body encoded
  std::string text_;
};
// The same answer, a media file's encoding taken from `media`; `data` is the body in `out`, the whole output.
FileContent content_of(std::string_view path, std::uint64_t size, std::string_view data, std::string_view out,
                       ArrivingMedia& media);
// A failure whose code is outside_checkout records one security refusal; dial and relay failures record nothing.
boost::asio::awaitable<Outcome<FileContent>> checkout_file_content(ssh::RemoteCalls calls, ids::ProjectPath project,
                                                                   std::optional<ids::WorktreeId> worktree,
                                                                   ids::CheckoutFilePath path);

// ---- attachment images ------------------------------------------------------------------------------------------

// The uploaded file in the discussion's attachment folder: a regular file that is no link (else 5), its size line,
// then its bytes only when they are within the media limit. No checkout is entered.
std::string attachment_script(const ids::DiscussionId& discussion, const ids::AttachmentName& name);
// The agent's read of a recorded attachment: the program bare, the identifier and the snapshot quoted.
std::string attachment_read_line(const ids::DiscussionId& discussion, std::string_view snapshot);
// The image from either form's standard output; with a snapshot the bytes must be exactly the reported size and
// hash to it.
Outcome<FileContent> attachment_content(image_type::ImageType type, std::string_view out,
                                        const std::optional<std::string>& snapshot);
// The name's image type and the snapshot's form are checked before any connection; then one relayed call on the
// interactive lane.
boost::asio::awaitable<Outcome<FileContent>> discussion_attachment_image(commands::Context at,
                                                                         ids::WorkstationId workstation,
                                                                         ids::DiscussionId discussion,
                                                                         ids::AttachmentName name,
                                                                         std::optional<std::string> snapshot);

}  // namespace remote::explorer_commands
