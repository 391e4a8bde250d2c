/*
 * Reads a checkout's files and a discussion's attachment images over the relay: a command text is
 * built, run once, and its standard output read back into a value that can become JSON. Each reply
 * begins with a line holding a number, a file count or a file size, and the data follows the first
 * line feed. For a checkout file the path picks the limit, which goes into the script and is
 * tested again on the reported size. ArrivingMedia encodes media during the call and content_of
 * finishes it. Attachments share sized_body and image_content with checkout files.
 */
#include "src/explorer/explorer_commands.hpp"

#include <algorithm>
#include <utility>

#include "platform/base/encoding.hpp"
#include "platform/base/memory.hpp"
#include "platform/base/text.hpp"
#include "src/agent/attachments.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/quote.hpp"
#include "src/agent/shell_script.hpp"
#include "src/connection/ensure.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/explorer/explorer_script.hpp"
#include "src/explorer/file_content.sh.hpp"
#include "src/explorer/file_list.sh.hpp"
#include "src/telemetry/telemetry.hpp"

namespace remote::explorer_commands {

namespace base = platform::base;

namespace {

// These details follow "The workstation couldn't answer: " in the failure's message, so each is
// worded as the rest of that sentence.
constexpr std::string_view kCountMissing = "the file count is missing from the reply";
constexpr std::string_view kCountNotANumber = "the file count isn't a number";
constexpr std::string_view kSizeMissing = "the file size is missing from the reply";
constexpr std::string_view kSizeNotANumber = "the file size isn't a number";
constexpr std::string_view kNotAnImage = "only image attachments are shown";
constexpr std::string_view kInvalidSnapshot = "invalid recorded attachment ID";
constexpr std::string_view kSnapshotMismatch = "the recorded attachment did not match its ID";

// A successful script whose data can't be read: command_failed with the fixed detail.
ExplorerFailure reply_failure(std::string_view detail) { return ExplorerFailure::from_exit(std::nullopt, detail); }

// The number on a reply's first line: lossy UTF-8, white space trimmed at both ends.
std::optional<std::uint64_t> line_number(std::string_view line) {
  const std::string text = base::utf8_lossy(line);
  // Only the first line is trimmed. sized_files hands its sizes over as they are, so " 1" is a
  // number here and refused there.
  return base::parse_decimal_u64(base::trim(text));
}

// The extension comes back in lower case, so report.PDF counts, while a file named just pdf has no
// extension and doesn't.
bool is_pdf(std::string_view path) { return image_type::extension(path) == "pdf"; }

}  // namespace

// ---- the file list ----------------------------------------------------------------------------------------------

std::string files_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree) {
  const std::string dir = explorer_script::checkout_dir(project, worktree);
  auto statements = explorer_script::read_prefix(dir);
  // read_files compares the reported count with this same kListedFiles, so the limit given to the
  // script and the truncation test must stay one constant.
  for (auto& s : shell_script::statements(
           embedded_scripts::file_list,
           {{"limit", shell_script::Value::number(kListedFiles)}, {"dir", shell_script::Value::composed(dir)}}))
    statements.push_back(std::move(s));
  return explorer_script::script(statements);
}

std::vector<CheckoutFile> sized_files(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  // Each pass takes the bytes before the next NUL and then drops them together with it. The pieces
  // stay valid, because remove_prefix only moves the start of the view and leaves the caller's
  // buffer alone.
  for (std::size_t nul; (nul = bytes.find('\0')) != std::string_view::npos; bytes.remove_prefix(nul + 1))
    pieces.push_back(bytes.substr(0, nul));
  // What follows the last NUL (a cut record) is not used.
  std::vector<CheckoutFile> files;
  // The pieces run type, size, path. Of five pieces only 0 to 2 are read, since 3 + 3 is more than
  // 5, so a reply cut inside a record loses just that record.
  for (std::size_t i = 0; i + 3 <= pieces.size(); i += 3) {
    // The prefix covers both "regular file" and "regular empty file", stat's two descriptions of a
    // plain file.
    if (!base::utf8_lossy(pieces[i]).starts_with("regular")) continue;
    const auto size = base::parse_decimal_u64(base::utf8_lossy(pieces[i + 1]));
    if (!size) continue;
    // The path's own bytes are tested instead of being decoded lossily: a name with a replaced
    // byte would no longer lead to its file.
    if (!base::is_valid_utf8(pieces[i + 2])) continue;
    auto path = ids::CheckoutFilePath::parse(pieces[i + 2]);
    if (!path) continue;
    files.push_back(CheckoutFile{std::move(*path), *size});
  }
  // The order of equal paths must survive the sort, because unique keeps the first of each run and
  // only finds equals that stand side by side: m.txt listed with sizes 7, 8 and 9 stays with 7.
  // The views compare as unsigned bytes, so names past ASCII come after z.
  std::stable_sort(files.begin(), files.end(),
                   [](const CheckoutFile& a, const CheckoutFile& b) { return a.path.view() < b.path.view(); });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const CheckoutFile& a, const CheckoutFile& b) { return a.path == b.path; }),
              files.end());
  return files;
}

Outcome<CheckoutFiles> read_files(std::string_view out) {
  const auto lf = out.find('\n');
  if (lf == std::string_view::npos) return base::unexpected(reply_failure(kCountMissing));
  const auto count = line_number(out.substr(0, lf));
  if (!count) return base::unexpected(reply_failure(kCountNotANumber));
  // Truncation follows from the reported count and not from the length of the list, which can be
  // shorter because sized_files skips records: a count of 20000 is complete, 20001 is truncated.
  return CheckoutFiles{sized_files(out.substr(lf + 1)), *count > kListedFiles};
}

boost::asio::awaitable<Outcome<CheckoutFiles>> checkout_files(ssh::RemoteCalls calls, ids::ProjectPath project,
                                                              std::optional<ids::WorktreeId> worktree) {
  auto out = co_await explorer_script::run(std::move(calls), files_script(project, worktree));
  if (!out) co_return base::unexpected(std::move(out).error());
  co_return read_files(*out);
}

json::Record to_json(const CheckoutFiles& files) {
  // Made an array from the start, so a checkout without files still gives a list; a Record made
  // from nothing is null, as readOnly below relies on.
  json::Record list = json::Record::array();
  for (const auto& f : files.files) {
    json::Record one;
    one["path"] = f.path.text();
    one["sizeBytes"] = f.size_bytes;
    list.push_back(std::move(one));
  }
  json::Record out;
  out["files"] = std::move(list);
  out["isTruncated"] = files.is_truncated;
  return out;
}

// ---- file contents ----------------------------------------------------------------------------------------------

namespace {

// One writer for both JSON types: a Record keeps the keys in this order; a Value (the dispatcher's answer) takes the
// data moved in rather than copied a second time.
template <class J, class C>
J content_json(C&& content) {
  J out;
  std::visit(
      [&out](auto&& v) {
        using V = std::decay_t<decltype(v)>;
        // Hands on the large strings. For a const content, C&& is an lvalue reference and the
        // field is copied; for an rvalue it is an rvalue reference and the field is moved out,
        // which leaves the content used up.
        auto take = [](auto&& field) -> decltype(auto) {
          if constexpr (std::is_rvalue_reference_v<C&&>)
            return std::move(field);
          else
            return static_cast<const std::decay_t<decltype(field)>&>(field);
        };
        if constexpr (std::is_same_v<V, FileContent::Text>) {
          out["kind"] = "text";
          out["content"] = take(v.content);
          out["contentHash"] = v.content_hash;
          out["sizeBytes"] = v.size_bytes;
          out["lineEnding"] = std::string(text_file::word(v.line_ending));
          out["hasByteOrderMark"] = v.has_byte_order_mark;
          // Both arms are spelled as J to give the conditional one type; J() is null, meaning that
          // nothing keeps the file from being edited.
          out["readOnly"] = v.read_only ? J(std::string(text_file::word(*v.read_only))) : J();
        } else if constexpr (std::is_same_v<V, FileContent::Binary>) {
          out["kind"] = "binary";
          out["sizeBytes"] = v.size_bytes;
        } else if constexpr (std::is_same_v<V, FileContent::Image> || std::is_same_v<V, FileContent::Video>) {
          out["kind"] = std::is_same_v<V, FileContent::Image> ? "image" : "video";
          out["mimeType"] = v.mime_type;
          out["dataBase64"] = take(v.data_base64);
          out["sizeBytes"] = v.size_bytes;
        } else if constexpr (std::is_same_v<V, FileContent::Pdf>) {
          out["kind"] = "pdf";
          out["dataBase64"] = take(v.data_base64);
          out["sizeBytes"] = v.size_bytes;
        } else {
          // TooLarge has no test of its own. A kind added to the variant without a branch lands
          // here, and compiles only if it has both size_bytes and limit_bytes.
          out["kind"] = "too_large";
          out["sizeBytes"] = v.size_bytes;
          out["limitBytes"] = v.limit_bytes;
        }
      },
      std::forward<C>(content).value);
  return out;
}

}  // namespace

json::Record to_json(const FileContent& content) { return content_json<json::Record>(content); }

json::Value to_value(FileContent&& content) { return content_json<json::Value>(std::move(content)); }

Outcome<SizedBody> sized_body(std::string_view out) {
  const auto lf = out.find('\n');
  if (lf == std::string_view::npos) return base::unexpected(reply_failure(kSizeMissing));
  const auto size = line_number(out.substr(0, lf));
  if (!size) return base::unexpected(reply_failure(kSizeNotANumber));
  // The data is a view into `out`, so the reply must outlive it. Its length isn't compared with
  // the size here, because a file over the limit rightly comes with a size line and no body.
  return SizedBody{*size, out.substr(lf + 1)};
}

namespace {

// A media file's text for the page: `encode` gives the base64 of the bytes.
template <class Encode>
FileContent image_content(image_type::ImageType type, std::uint64_t size, std::string_view data, Encode&& encode) {
  // The reported size decides, before encode is called: 10485760 still gives an image, 10485761
  // gives TooLarge whatever the body holds.
  if (size > kMediaLimit) return FileContent{FileContent::TooLarge{size, kMediaLimit}};
  return FileContent{FileContent::Image{std::string(type.mime_type()), encode(data), size}};
}

template <class Encode>
FileContent video_content(video_type::VideoType type, std::uint64_t size, std::string_view data, Encode&& encode) {
  if (size > kMediaLimit) return FileContent{FileContent::TooLarge{size, kMediaLimit}};
  return FileContent{FileContent::Video{std::string(type.mime_type()), encode(data), size}};
}

// Must name the same kinds as the media branches of content_with. limit_of and ArrivingMedia both
// rely on it; a kind left out here would be requested with the smaller limit and then judged by
// the larger one.
bool is_media(std::string_view path) {
  return image_type::ImageType::of_file_name(path) || video_type::VideoType::of_file_name(path) || is_pdf(path);
}

// The extension is asked first, and media bytes are passed on without a look at them; only for
// other paths does the content choose between binary and text. No path through here calls encode
// more than once, which ArrivingMedia needs, since it gives its text away.
template <class Encode>
FileContent content_with(std::string_view path, std::uint64_t size, std::string_view data, Encode&& encode) {
  if (auto image = image_type::ImageType::of_file_name(path)) return image_content(*image, size, data, encode);
  if (auto video = video_type::VideoType::of_file_name(path)) return video_content(*video, size, data, encode);
  if (is_pdf(path)) {
    if (size > kMediaLimit) return FileContent{FileContent::TooLarge{size, kMediaLimit}};
    return FileContent{FileContent::Pdf{encode(data), size}};
  }
  if (size > kFileLimit) return FileContent{FileContent::TooLarge{size, kFileLimit}};
  // substr stops at the end of the data, so a file shorter than the probe is looked at whole and
  // an empty one is text.
  if (data.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return FileContent{FileContent::Binary{size}};
  auto decoded = text_file::decode(data);
  // The hash covers the stored bytes and not the decoded text, so it holds whatever decoding
  // changes.
  return FileContent{FileContent::Text{std::move(decoded.text), content_hash::sha256_hex(data), size,
                                       decoded.line_ending, decoded.has_byte_order_mark, decoded.read_only}};
}

}  // namespace

FileContent image_content(image_type::ImageType type, std::uint64_t size, std::string_view data) {
  // Four arguments select the template above, so this is no call to itself.
  return image_content(type, size, data, base::base64_encode);
}

FileContent video_content(video_type::VideoType type, std::uint64_t size, std::string_view data) {
  return video_content(type, size, data, base::base64_encode);
}

std::uint64_t limit_of(std::string_view path) { return is_media(path) ? kMediaLimit : kFileLimit; }

std::string content_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                           const ids::CheckoutFilePath& path) {
  auto statements = explorer_script::read_prefix(explorer_script::checkout_dir(project, worktree));
  // The script is given the limit that content_with applies to the reply, so both ends measure the
  // file by the same number.
  for (auto& s : shell_script::statements(embedded_scripts::file_content,
                                          {{"path", shell_script::Value::word(path.view())},
                                           {"limit", shell_script::Value::number(limit_of(path.view()))}}))
    statements.push_back(std::move(s));
  return explorer_script::script(statements);
}

FileContent content_of(std::string_view path, std::uint64_t size, std::string_view data) {
  return content_with(path, size, data, base::base64_encode);
}

ArrivingMedia::ArrivingMedia(std::string_view path) : on_(is_media(path)) {}

// Takes the whole output so far on every call, not just the new bytes. The buffer may be another
// one each time, which is why only offsets are kept. The output must not shrink between calls,
// because the subtraction below is unsigned.
void ArrivingMedia::seen(std::string_view so_far) {
  if (!on_) return;
  if (body_ == std::string_view::npos) {
    const auto lf = so_far.find('\n');
    // The size line itself may still be arriving; nothing is noted, and the next call searches
    // again.
    if (lf == std::string_view::npos) return;
    const auto size = line_number(so_far.substr(0, lf));
    // Giving up is final: later calls return at once, and encoded then starts from nothing if it
    // is asked at all.
    if (!size || *size > kMediaLimit) {
      on_ = false;
      return;
    }
    body_ = lf + 1;
    // Room for four characters per group of three bytes, a begun group included: 7 bytes need (7 +
    // 2) / 3 * 4 = 12. The test above bounds the reported size, so at most 13981016 characters are
    // reserved.
    base::reserve_large(text_, (*size + 2) / 3 * 4);
  }
  // Three bytes give four characters without padding, so pieces cut at multiples of three join to
  // the encoding of the whole. With 8 body bytes so far, 8 / 3 * 3 = 6 are encoded and two wait
  // for the next call.
  const std::size_t whole = (so_far.size() - body_) / 3 * 3;
  if (whole <= done_) return;
  base::base64_append(text_, so_far.substr(body_ + done_, whole - done_));
  done_ = whole;
}

std::string ArrivingMedia::encoded(std::string_view out, std::string_view data) {
  // The body must be the one seen on the way: the same place in the output, at least as long.
  if (!on_ || body_ == std::string_view::npos || data.data() != out.data() + body_ || data.size() < done_)
    return base::base64_encode(data);
  // done_ is a multiple of three, so the rest can be encoded from there; only this last piece may
  // end in padding.
  base::base64_append(text_, data.substr(done_));
  // The text is moved out next. With on_ false a second call encodes the whole body anew and
  // doesn't append to an emptied string.
  on_ = false;
  return std::move(text_);
}

FileContent content_of(std::string_view path, std::uint64_t size, std::string_view data, std::string_view out,
                       ArrivingMedia& media) {
  return content_with(path, size, data, [&](std::string_view body) { return media.encoded(out, body); });
}

boost::asio::awaitable<Outcome<FileContent>> checkout_file_content(ssh::RemoteCalls calls, ids::ProjectPath project,
                                                                   std::optional<ids::WorktreeId> worktree,
                                                                   ids::CheckoutFilePath path) {
  // The callback holds a reference to this object, so it has to live in the coroutine's frame
  // until the call has ended.
  ArrivingMedia media(path.view());
  auto output = co_await calls.relayed(content_script(project, worktree, path), std::string(),
                                       [&media](std::string_view so_far) { media.seen(so_far); });
  if (!output) co_return base::unexpected(ExplorerFailure::connection(std::move(output).error()));
  // The output changes hands here. ArrivingMedia isn't disturbed by that, because it compares the
  // body's place relative to `out` and keeps no address from the callback.
  auto out = explorer_script::judge(std::move(*output));
  if (!out) {
    if (out.error().code == explorer_failure::Code::outside_checkout)
      telemetry::record_code(telemetry::events::EventKind::security_refusal, "outside_checkout");
    co_return base::unexpected(std::move(out).error());
  }
  // The body points into *out, which stays in this frame until content_of has made strings of its
  // own.
  auto body = sized_body(*out);
  if (!body) co_return base::unexpected(std::move(body).error());
  co_return content_of(path.view(), body->size, body->data, *out, media);
}

// ---- attachment images ------------------------------------------------------------------------------------------

std::string attachment_script(const ids::DiscussionId& discussion, const ids::AttachmentName& name) {
  const std::string limit = std::to_string(kMediaLimit);
  // Exit 5 means that the name holds no plain file of its own, 7 that opening, sizing or reading
  // failed. The prefix `command` keeps a failed exec redirection from ending a POSIX shell on the
  // spot, so exit 7 is reached. The limit also stands in head -c, so a file that grows after its
  // size was taken sends no more than that.
  return explorer_script::script({
      "file=" + attachments::folder(discussion) + "/" + quote::sh_quote(name.view()),
      R"~([ -f "$file" ] && [ ! -L "$file" ] || exit 5)~",
      // Opened once and read through the descriptor, which must be the very file the name holds: a link put in its
      // place after the check above opens another file, whose device and inode differ from the name's own.
      R"~({ command exec 3< "$file"; } 2>/dev/null || exit 7)~",
      R"~([ -f /proc/self/fd/3 ] && [ "$(stat -L -c %d:%i /proc/self/fd/3)" = "$(stat -c %d:%i -- "$file")" ] || exit 5)~",
      R"~(size=$(stat -L -c %s /proc/self/fd/3) || exit 7)~",
      R"~(printf '%s\n' "$size")~",
      R"~(if [ "$size" -le )~" + limit + " ]; then head -c " + limit + R"~( <&3 || exit 7; fi)~",
  });
}

std::string attachment_read_line(const ids::DiscussionId& discussion, std::string_view snapshot) {
  return std::string(host_call::kAgentProgram) + " session attachment_read --discussion " +
         quote::sh_quote(discussion.view()) + " --snapshot " + quote::sh_quote(snapshot);
}

Outcome<FileContent> attachment_content(image_type::ImageType type, std::string_view out,
                                        const std::optional<std::string>& snapshot) {
  auto body = sized_body(out);
  if (!body) return base::unexpected(std::move(body).error());
  // Size and hash are both needed: the right six bytes under a size line of 5 would pass the hash
  // and report a wrong size. Without a snapshot neither is compared, so an upload over the limit,
  // which comes without a body, still reaches image_content and answers TooLarge.
  if (snapshot && (body->data.size() != body->size || content_hash::sha256_hex(body->data) != *snapshot))
    return base::unexpected(reply_failure(kSnapshotMismatch));
  return image_content(type, body->size, body->data);
}

boost::asio::awaitable<Outcome<FileContent>> discussion_attachment_image(commands::Context at,
                                                                         ids::WorkstationId workstation,
                                                                         ids::DiscussionId discussion,
                                                                         ids::AttachmentName name,
                                                                         std::optional<std::string> snapshot) {
  const auto type = image_type::ImageType::of_file_name(name.view());
  if (!type) co_return base::unexpected(reply_failure(kNotAnImage));
  if (snapshot && !content_hash::is_sha256_hex(*snapshot)) co_return base::unexpected(reply_failure(kInvalidSnapshot));
  // With a snapshot the name serves only to give the image type; the agent finds the bytes by the
  // snapshot.
  std::string command = snapshot ? attachment_read_line(discussion, *snapshot) : attachment_script(discussion, name);
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(ExplorerFailure::connection(std::move(calls).error().message));
  auto out = co_await explorer_script::run(std::move(*calls), std::move(command));
  if (!out) co_return base::unexpected(std::move(out).error());
  co_return attachment_content(*type, *out, snapshot);
}

}  // namespace remote::explorer_commands
