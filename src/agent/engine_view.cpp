/*
 * Reads and writes the engine's views through one field table per record, so both directions agree
 * on names and order. A view is first read as a RawView, which may hold facts of several kinds,
 * and then passes EngineView::checked, which lets through only those with no facts or their own.
 * Writing starts from an EngineView and uses the same table as the raw form, so no second check is
 * needed.
 */
#include "src/agent/engine_view.hpp"

#include "platform/json/fields.hpp"

namespace remote::engine_view {

namespace json = platform::json;

namespace {

using W = WorktreeFacts;
// The order of entries is the order of the written keys, whatever order the agent used. size_kib
// is required, so a line without it is refused and a value of 0 is still written; the when_given
// entries are omitted when empty.
constexpr auto kWorktree =
    json::fields<W>("WorktreeFacts", json::agent,  //
                    json::required("project", &W::project), json::optional("worktree", &W::worktree).when_given(),
                    json::required("folder", &W::folder), json::required("path", &W::path),
                    json::optional("branch", &W::branch).when_given(), json::required("size_kib", &W::size_kib),
                    json::optional("size_unread", &W::size_unread).when_given());

using S = SessionFacts;
// The two ID fields are parsed as entity IDs, so one bad value, such as "W" for worktree_id, fails
// the whole view and not just that field.
constexpr auto kSession = json::fields<S>(
    "SessionFacts", json::agent,  //
    json::required("session", &S::session), json::required("project", &S::project),
    json::optional("worktree", &S::worktree).when_given(), json::optional("worktree_id", &S::worktree_id).when_given(),
    json::optional("pull_request_id", &S::pull_request_id).when_given(),
    json::optional("title", &S::title).when_given(), json::optional("archived_at", &S::archived_at).when_given(),
    json::optional("archive_kib", &S::archive_kib).when_given(),
    json::optional("archive_unread", &S::archive_unread).when_given());

using P = PullRequestFacts;
constexpr auto kPullRequest =
    json::fields<P>("PullRequestFacts", json::agent,  //
                    json::required("branch", &P::branch), json::optional("head_commit", &P::head_commit).when_given(),
                    json::optional("number", &P::number).when_given(), json::optional("url", &P::url).when_given(),
                    json::optional("checks", &P::checks).when_given());

using R = RawView;
// A null reason is read as absent, and an unknown key is passed over; neither appears in the
// output. The nested facts are read by their own tables, so a fault inside them is reported before
// the facts rule is applied.
constexpr auto kView = json::fields<R>(
    "RawView", json::agent,  //
    json::required("kind", &R::kind), json::required("id", &R::id), json::required("state", &R::state),
    json::optional("reason", &R::reason).when_given(), json::optional("message", &R::message).when_given(),
    json::optional("worktree", &R::worktree).when_given(), json::optional("session", &R::session).when_given(),
    json::optional("pull_request", &R::pull_request).when_given());

}  // namespace

platform::base::Result<EngineView, std::string> EngineView::checked(RawView view) {
  // Counts the sets of facts present, from 0 to 3. The count is needed beside the own flag, which
  // alone would accept a view carrying its own facts and another kind's too.
  const int facts = int(view.worktree.has_value()) + int(view.session.has_value()) + int(view.pull_request.has_value());
  bool own = false;
  // A kind without a case here would leave own false, so its views would pass only without facts.
  switch (view.kind) {
    case EntityKind::worktree:
      own = view.worktree.has_value();
      break;
    case EntityKind::session:
      own = view.session.has_value();
      break;
    case EntityKind::pull_request:
      own = view.pull_request.has_value();
      break;
  }
  // A session view with session facts gives a count of 1 and own true, and passes. With worktree
  // facts alone the count is 1 but own is false; with both sets it is 2. Either is refused.
  if (facts == 0 || (facts == 1 && own)) return EngineView(std::move(view));
  const std::string kind(host_vocabulary::word(view.kind));
  return platform::base::unexpected("A " + kind + " view must carry the " + kind + " facts and no others.");
}

json::Read<WorktreeFacts> read_json(const json::Node& n, json::As<WorktreeFacts>) {
  return json::read_record(n, kWorktree);
}
json::Read<SessionFacts> read_json(const json::Node& n, json::As<SessionFacts>) {
  return json::read_record(n, kSession);
}
json::Read<PullRequestFacts> read_json(const json::Node& n, json::As<PullRequestFacts>) {
  return json::read_record(n, kPullRequest);
}
// Applies no facts rule; code that needs the rule must read an EngineView instead.
json::Read<RawView> read_json(const json::Node& n, json::As<RawView>) { return json::read_record(n, kView); }

json::Read<EngineView> read_json(const json::Node& n, json::As<EngineView>) {
  auto raw = json::read_record(n, kView);
  if (!raw) return platform::base::unexpected(std::move(raw).error());
  auto view = EngineView::checked(std::move(*raw));
  // The check returns a plain string, which json::custom turns into a reader error so that it
  // travels the same way as a missing field or a wrong type.
  if (!view) return platform::base::unexpected(json::custom(std::move(view).error()));
  return std::move(*view);
}

json::Record to_json(const WorktreeFacts& f) { return json::write_record(f, kWorktree); }
json::Record to_json(const SessionFacts& f) { return json::write_record(f, kSession); }
json::Record to_json(const PullRequestFacts& f) { return json::write_record(f, kPullRequest); }
json::Record to_json(const EngineView& v) { return json::write_record(v.raw(), kView); }

}  // namespace remote::engine_view
