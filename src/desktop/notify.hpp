#pragma once
// Desktop notifications the interface asks for (a discussion's news, a workstation's notice, a pull request's
// news) and their clicks. Discussion and pull-request notifications carry extras; a click on one brings the main
// window forward and tells the interface what was clicked: a discussion by the event "notification-opened", a pull
// request through a pending record it takes with `take_pull_request_notification`.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace notify {

namespace base = platform::base;
namespace fw = platform::framework;
namespace json = platform::json;
namespace ids = remote::ids;

inline constexpr fw::Event kPullRequestOpenedEvent{"pull-request-notification-opened", "z.null()"};
inline constexpr fw::Event kOpenedEvent{"notification-opened",
                                        "z.object({ discussion_id: z.string(), workstation_id: z.string() })"};
inline constexpr std::string_view kShowFailed = "Couldn't show the notification: ";
inline constexpr std::string_view kClickFailed = "couldn't open the notification";

// Why a discussion notification is shown: its text, or an object with that text as its only key and null.
enum class Attention { finished, needs_you, failed };
json::Read<Attention> read_json(const json::Node& n, json::As<Attention>);

// A workstation's notice, tagged by "kind" (other keys ignored).
struct WorkstationNotice {
  struct UpdateWaiting {
    std::uint32_t working = 0;  // sessions working on the workstation
  };
  struct OutOfMemory {
    ids::DiscussionTitle title;  // of the discussion whose agent stopped
  };
  std::variant<UpdateWaiting, OutOfMemory> notice;
};
json::Read<WorkstationNotice> read_json(const json::Node& n, json::As<WorkstationNotice>);

// The pull request of the last clicked pull-request notification.
struct PullRequest {
  std::string workspace_id;
  std::string repository;
  std::uint32_t number = 1;
  friend bool operator==(const PullRequest&, const PullRequest&) = default;
  // {"workspace_id", "repository", "number"}
  json::Value to_json() const;
};

// The payload of "notification-opened".
struct OpenedDiscussion {
  std::string discussion_id;
  std::string workstation_id;
  friend bool operator==(const OpenedDiscussion&, const OpenedDiscussion&) = default;
  json::Value to_json() const;
};

// The latest clicked pull request the interface has not taken; the lock is held only to swap it. A click may
// arrive on another thread than the one that takes it.
class PendingPullRequest {
 public:
  void put(PullRequest record);
  std::optional<PullRequest> take();

 private:
  std::mutex lock_;
  std::optional<PullRequest> record_;
};

// The notifications, built from checked arguments: texts trimmed of white space, bodies, extras, sound.
fw::Notification discussion(const ids::DiscussionTitle& title, Attention attention,
                            const ids::DiscussionId& discussion_id, const ids::WorkstationId& workstation_id);
fw::Notification workstation(const WorkstationNotice& notice);
fw::Notification pull_request(const ids::WorkspaceId& workspace_id, const ids::NoticeText& repository,
                              std::uint32_t number, const ids::NoticeText& title, const ids::NoticeText& body,
                              bool silent);

// The "number" extra: a decimal u32 with an optional leading "+", not 0.
std::optional<std::uint32_t> read_number(std::string_view text);

// What a click on a notification with these extras opens: a pull request, a discussion, or nothing.
using Clicked = std::variant<std::monostate, PullRequest, OpenedDiscussion>;
Clicked clicked(const std::map<std::string, std::string>& extras);

// What a click reaches: the main window and its events.
struct Window {
  std::function<void()> show_main;
  std::function<base::Result<void, std::string>(const fw::EventName&, const json::Value&)> emit_to_main;
  static Window of(const fw::App& app);
};

// A click on a notification itself: the main window forward, then the record stored and
// "pull-request-notification-opened", or "notification-opened", or nothing. A failed emission writes one line
// on standard error.
void on_click(const Window& window, PendingPullRequest& pending, const std::map<std::string, std::string>& extras);

// Registers the click handler with the plugin; `pending` lives as long as the application.
void install(const fw::Notifications& plugin, PendingPullRequest& pending);

// Shows it, or fails with kShowFailed and the server's text.
base::Result<void, std::string> show(const fw::Notifications& plugin, const fw::Notification& n);

}  // namespace notify
