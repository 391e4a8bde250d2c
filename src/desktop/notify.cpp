/*
 * Builds the desktop notifications and turns a click on one back into something the main window
 * can open. What a notification is about travels in its extras, a map of strings: the builders
 * fill it and `clicked` reads it, so both sides must use the same keys. A clicked discussion is
 * sent to the window inside its event, while a pull request is left in PendingPullRequest and the
 * event only says that it is there.
 */
#include "src/desktop/notify.hpp"

#include <array>
#include <limits>
#include <utility>

#include "platform/base/diagnostics.hpp"
#include "platform/base/text.hpp"
#include "src/desktop/window.hpp"

namespace notify {

namespace {

// A word's position is the number cast to Attention and later the index into kBodies, so the three
// orders have to change together.
constexpr std::array<std::string_view, 3> kAttentionWords = {"finished", "needs_you", "failed"};
// Position 0 is read as UpdateWaiting and any other as OutOfMemory, so a new word needs a branch
// of its own in read_json.
constexpr std::array<std::string_view, 2> kNoticeWords = {"update_waiting", "out_of_memory"};

std::string trimmed(std::string_view text) { return std::string(platform::base::trim(text)); }

}  // namespace

// Takes a word in two forms: "failed" and {"failed": null} both give index 2. For the second form
// the key is wrapped as a string node and goes through the same word check.
json::Read<Attention> read_json(const json::Node& n, json::As<Attention>) {
  auto from = [](json::Read<std::size_t> index) -> json::Read<Attention> {
    if (!index) return base::unexpected(std::move(index).error());
    return static_cast<Attention>(*index);
  };
  // The word alone, or {"word": null}.
  if (n.is_object() && n.members().size() == 1 && n.members()[0].value.is_null())
    return from(json::read_word_index(json::Node::string(n.members()[0].key), kAttentionWords, "enum Attention"));
  // Objects with several members or a value other than null also land here and are left to the
  // word reader.
  return from(json::read_word_index(n, kAttentionWords, "enum Attention"));
}

// Reads the object twice: first `kind` to choose the record, then the fields that lie beside it.
// The second read has to skip `kind`, which is not a field of either record.
json::Read<WorkstationNotice> read_json(const json::Node& n, json::As<WorkstationNotice>) {
  auto tag = json::tag_value(n, "kind", "internally tagged enum WorkstationNotice");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto which = json::read_word_index(**tag, kNoticeWords);
  if (!which) return base::unexpected(std::move(which).error());
  if (*which == 0) {
    // Starts empty and is filled by the reader; being declared required is what allows it to be
    // dereferenced after a successful read.
    std::optional<std::uint32_t> working;
    auto ok = json::RecordReader("UpdateWaiting", json::interface_arguments)
                  .skip("kind")
                  .required("working", working)
                  .read(n);
    if (!ok) return base::unexpected(std::move(ok).error());
    return WorkstationNotice{WorkstationNotice::UpdateWaiting{*working}};
  }
  std::optional<ids::DiscussionTitle> title;
  auto ok = json::RecordReader("OutOfMemory", json::interface_arguments).skip("kind").required("title", title).read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return WorkstationNotice{WorkstationNotice::OutOfMemory{std::move(*title)}};
}

json::Value PullRequest::to_json() const {
  json::Record r;
  r["workspace_id"] = workspace_id;
  r["repository"] = repository;
  // Stays a number here, unlike in the extras, where it has to be text.
  r["number"] = number;
  return json::Value(r);
}

json::Value OpenedDiscussion::to_json() const {
  json::Record r;
  r["discussion_id"] = discussion_id;
  r["workstation_id"] = workstation_id;
  return json::Value(r);
}

// There is one slot: a second click before the first record is taken replaces it, and the latest
// wins.
void PendingPullRequest::put(PullRequest record) {
  std::lock_guard lock(lock_);
  record_ = std::move(record);
}

// Reads and empties the slot under one lock, so a record is handed out once and a second call gets
// nullopt.
std::optional<PullRequest> PendingPullRequest::take() {
  std::lock_guard lock(lock_);
  return std::exchange(record_, std::nullopt);
}

fw::Notification discussion(const ids::DiscussionTitle& title, Attention attention,
                            const ids::DiscussionId& discussion_id, const ids::WorkstationId& workstation_id) {
  constexpr std::array<std::string_view, 3> kBodies = {"Finished", "Needs you", "Failed"};
  fw::Notification n;
  n.title = trimmed(title.text());
  n.body = std::string(kBodies[static_cast<std::size_t>(attention)]);
  // `clicked` needs both ids to recognise a discussion.
  n.extras = {{"discussion_id", std::string(discussion_id.text())},
              {"workstation_id", std::string(workstation_id.text())}};
  return n;
}

fw::Notification workstation(const WorkstationNotice& notice) {
  fw::Notification n;
  if (const auto* update = std::get_if<WorkstationNotice::UpdateWaiting>(&notice.notice)) {
    n.title = "Workstation agent update waiting";
    // Every count but 1 takes the plural, 0 included.
    n.body =
        update->working == 1 ? std::string("1 session working") : std::to_string(update->working) + " sessions working";
    n.body += " \u00B7 Restart now in QuarnOS";
  } else {
    // The only other kind: std::get would throw if a third were added without a branch here.
    n.title = trimmed(std::get<WorkstationNotice::OutOfMemory>(notice.notice).title.text());
    n.body = "Agent stopped: out of memory";
  }
  return n;
}

fw::Notification pull_request(const ids::WorkspaceId& workspace_id, const ids::NoticeText& repository,
                              std::uint32_t number, const ids::NoticeText& title, const ids::NoticeText& body,
                              bool silent) {
  fw::Notification n;
  n.title = trimmed(title.text());
  n.body = trimmed(body.text());
  // The caller asks for silence, the notification for sound, hence the negation.
  n.sound = !silent;
  n.extras = {{"workspace_id", std::string(workspace_id.text())},
              {"repository", std::string(repository.text())},
              {"number", std::to_string(number)}};
  return n;
}

// Accepts 1 to 4294967295. The range is checked before the cast, since 4294967296 would otherwise
// wrap to 0.
std::optional<std::uint32_t> read_number(std::string_view text) {
  auto n = platform::base::parse_decimal_u64(text);
  if (!n || *n == 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Looks for a pull request first. If one of its extras is missing or its number doesn't read, the
// discussion ids are tried, and without those the result is monostate.
Clicked clicked(const std::map<std::string, std::string>& extras) {
  // The pointers refer into `extras`; the records below copy the strings, so the result doesn't
  // depend on the map.
  auto extra = [&](const char* key) -> const std::string* {
    auto it = extras.find(key);
    return it == extras.end() ? nullptr : &it->second;
  };
  const std::string* workspace = extra("workspace_id");
  const std::string* repository = extra("repository");
  const std::string* number_text = extra("number");
  std::optional<std::uint32_t> number = number_text ? read_number(*number_text) : std::nullopt;
  if (workspace && repository && number) return PullRequest{*workspace, *repository, *number};
  const std::string* discussion_id = extra("discussion_id");
  const std::string* workstation_id = extra("workstation_id");
  if (discussion_id && workstation_id) return OpenedDiscussion{*discussion_id, *workstation_id};
  return std::monostate{};
}

// Both functions hold their own copy of `app`, so the Window doesn't depend on the caller's
// reference. Passing them as members lets on_click run without a real window.
Window Window::of(const fw::App& app) {
  return Window{
      .show_main = [app] { window::show_main(app); },
      .emit_to_main = [app](const fw::EventName& event,
                            const json::Value& payload) { return app.emit_to("main", event, payload); },
  };
}

void on_click(const Window& window, PendingPullRequest& pending, const std::map<std::string, std::string>& extras) {
  // Comes first and without conditions, so a click brings up the window even when its extras say
  // nothing usable.
  window.show_main();
  Clicked what = clicked(extras);
  // Starts as a success, so a click that names nothing to open logs no warning.
  base::Result<void, std::string> sent;
  if (auto* pr = std::get_if<PullRequest>(&what)) {
    // Must come before the event: a receiver that takes the record at once would otherwise find
    // the slot empty.
    pending.put(std::move(*pr));
    sent = window.emit_to_main(kPullRequestOpenedEvent, json::Value());
  } else if (auto* opened = std::get_if<OpenedDiscussion>(&what)) {
    sent = window.emit_to_main(kOpenedEvent, opened->to_json());
  }
  // A failed event is only logged; a pull request stays in `pending` and can still be taken.
  if (!sent) platform::base::diagnostics::warn(std::string(kClickFailed), sent.error());
}

// The handler keeps a reference to `pending`, which therefore has to outlive the plugin's use of
// it.
void install(const fw::Notifications& plugin, PendingPullRequest& pending) {
  // The plugin hands over clicks on the notification itself (its default action) only.
  plugin.on_click([&pending](const fw::App& app, const std::map<std::string, std::string>& extras) {
    on_click(Window::of(app), pending, extras);
  });
}

// Puts kShowFailed in front of the plugin's error and leaves it to the caller to report.
base::Result<void, std::string> show(const fw::Notifications& plugin, const fw::Notification& n) {
  auto shown = plugin.show(n);
  if (!shown) return base::unexpected(std::string(kShowFailed) + shown.error());
  return {};
}

}  // namespace notify
