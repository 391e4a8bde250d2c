// The command table: every command the interface may call, one row each: its handler (`none` while its
// subsystem has not landed), owner, thread, window rule with its refusal, its keys with their types (in the order
// they are read and handed to the handler) and its answer. The interface's TypeScript list of the commands is
// generated from these rows (tools/commandgen.cpp).
#include "src/shell/account_commands.hpp"
#include "src/shell/agent_commands.hpp"
#include "src/shell/agent_sign_in_commands.hpp"
#include "src/shell/checkout_commands.hpp"
#include "src/shell/command_run_commands.hpp"
#include "src/shell/connection_commands.hpp"
#include "src/shell/database_commands.hpp"
#include "src/shell/desktop_commands.hpp"
#include "src/shell/discussion_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/editor_commands.hpp"
#include "src/shell/preview_commands.hpp"
#include "src/shell/root_commands.hpp"
#include "src/shell/sign_in_commands.hpp"
#include "src/shell/stream_commands.hpp"
#include "src/shell/terminal_commands.hpp"
#include "src/shell/terminal_upload_commands.hpp"
#include "src/shell/workstation_read_commands.hpp"
#include "src/shell/writing_commands.hpp"

namespace lib {

namespace {

// Answers the interface reads field by field.
struct AppConfig {};
// Like the other tags here it has no fields and serves to pick a Wire specialization through
// returns<>. Being in the unnamed namespace, it cannot be named by handlers in other files, so
// nothing in C++ ties the JSON they build to the schema. The rows of auth_restore and
// sign_in_finish both use it.
struct AuthStatus {};
// Used by the sign_in_start row alone; finishing a sign-in answers with AuthStatus, and cancelling
// one with null.
struct SignInStarted {};
// Shared by device_ssh_key and register_device_ssh_key, so the two handlers have to answer in the
// same shape.
struct DeviceSshKey {};
// Shared by editor_access and editor_setup, so a key added for one of them is expected from the
// other too.
struct EditorAccess {};
// Used by open_in_editor, whose answer does not include the access record of the other two editor
// commands.
struct OpenedEditor {};
// Distinct from deep_link::Pending, which is the stored state. This tag stands only for the JSON
// that take_deep_link answers with.
struct PendingDeepLink {};
// Distinct from notify::PendingPullRequest, the stored state, in the same way;
// take_pull_request_notification answers with this shape.
struct PullRequestRecord {};

}  // namespace

// The unnamed namespace is closed above because a specialization of lib::Wire has to be declared
// in lib or a namespace enclosing it. It also has to come before the table first uses the type.
// The draft's own shape is left open, so host_draft_save accepts whatever the interface passes as
// far as this schema goes.
template <>
struct Wire<remote::host_drafts::RawDraft> {
  static constexpr std::string_view zod = "z.unknown()";
};
// memory_add takes its whole request under the single key `add`, and none of the fields inside it
// are visible to the interface's type check.
template <>
struct Wire<remote::memory_commands::AddRequest> {
  static constexpr std::string_view zod = "z.unknown()";
};
// Accepts every string, while the schema of a start lists the agents by name. An unknown agent
// therefore passes this schema in host_commands but fails the one of host_start.
template <>
struct Wire<remote::ids::Agent> {
  static constexpr std::string_view zod = "z.string()";
};
// Both keys are required and neither may be null. The object is not strict, so zod drops an
// unlisted key when it parses: a field added to the handler's JSON stays invisible until it is
// spelled here as well.
template <>
struct Wire<AppConfig> {
  static constexpr std::string_view zod = "z.object({ api_url: z.string(), dashboard_url: z.string() })";
};
// `method` has to be present but may be null, which is not the same as leaving it out. `user` is
// passed through with no check of its shape.
template <>
struct Wire<AuthStatus> {
  // Adjacent literals are joined with nothing added between them, so a break may fall even between
  // a key and its type, as after `user:` here. C++ sees only text: an unbalanced brace or a
  // missing comma compiles and shows up first in the generated TypeScript.
  static constexpr std::string_view zod =
      "z.object({ signed_in: z.boolean(), reconnecting: z.boolean(), method: z.string().nullable(), user: "
      "z.unknown() })";
};
// All three strings are required and none may be null, so a handler that lacks one of them has to
// fail rather than send a partial record.
template <>
struct Wire<SignInStarted> {
  static constexpr std::string_view zod =
      "z.object({ id: z.string(), user_code: z.string(), verification_url: z.string() })";
};
// Only the fingerprint may be null, and its key still has to be there. `registered` is a plain
// boolean, so a record without a fingerprint must still say whether the key is registered.
template <>
struct Wire<DeviceSshKey> {
  static constexpr std::string_view zod =
      "z.object({ name: z.string(), fingerprint: z.string().nullable(), registered: z.boolean() })";
};
// This list is written out a second time inside the EditorAccess schema. A new editor has to be
// added to both, or the interface could be offered an editor that open_in_editor's schema refuses,
// or the reverse.
template <>
struct Wire<editors::Editor> {
  static constexpr std::string_view zod =
      "z.enum([\"vscode\", \"cursor\", \"windsurf\", \"zed\", \"toolbox\", \"gateway\"])";
};
// `signed_in` has three states: true, false and null. `error` is a field of the successful answer,
// so a caller has to look at it as well as at a refusal of the command itself.
template <>
struct Wire<EditorAccess> {
  // `editors` may be an empty array, but not null or absent. The ids inside each entry repeat the
  // list of the Editor schema above.
  static constexpr std::string_view zod =
      "z.object({ managed_by: z.enum([\"app\", \"cli\", \"none\"]), signed_in: z.boolean().nullable(), "
      "key_fingerprint: z.string().nullable(), config: z.string().nullable(), editors: z.array(z.object({ id: "
      "z.enum([\"vscode\", \"cursor\", \"windsurf\", \"zed\", \"toolbox\", \"gateway\"]), label: "
      "z.string(), opens_workstation: z.boolean() })), error: z.string().nullable() })";
};
// Both keys are required. `opened_workstation` is a boolean in each answer, so false has to be
// sent explicitly and cannot be expressed by omission.
template <>
struct Wire<OpenedEditor> {
  static constexpr std::string_view zod = "z.object({ alias: z.string(), opened_workstation: z.boolean() })";
};
// Keys the interface's module leaves untyped: the core's own readers check them.
struct Unchecked {
  // Specializations below inherit this member, so changing the text here changes the schema of
  // each type that derives from it.
  static constexpr std::string_view zod = "z.unknown()";
};
// The nested records of a start, a fork and a forwarded answer, typed key by key as their readers take them
// (src/discussions/host_commands.cpp, src/agent/host_call.cpp): a misspelt key or a null where the reader wants a
// record fails the interface's type check instead of vanishing or failing on the workstation. Optional keys may
// be absent or null; a defaulted one (a choice, a start's booleans) may be absent, not null.
#define QUARN_MODEL_CHOICE                                                                                           \
  "z.object({ model: z.string().nullable().optional(), effort: z.enum(['low', 'medium', 'high', 'xhigh', "           \
  "'max']).nullable().optional(), fast: z.boolean().nullable().optional(), context_window: z.enum(['default', "     \
  "'1m']).nullable().optional() }).strict()"
// The macro keeps this schema, used by host_send, identical to the `choice` inside a start. All
// four keys are optional, so {} passes and so does { effort: 'max' }, while { efort: 'max' } is
// refused because the object is strict.
template <>
struct Wire<remote::host_call::ModelChoice> {
  static constexpr std::string_view zod = QUARN_MODEL_CHOICE;
};
// Six keys are required: workstationId, discussionId, agent, project, title and mode. A start with
// just those passes. Nullable keys such as `worktree` may be null or left out, whereas `isRun:
// null` fails because the booleans are only optional. Strictness applies to the nested `origin`
// and `link` as well as to the outer object.
template <>
struct Wire<remote::host_commands::StartRequest> {
  // The macro is expanded before adjacent literals are joined, so `choice: `, the shared schema
  // and `.optional()` become one expression. Enum words are compared exactly: 'Learning' passes
  // and 'learning' does not. Key style is mixed too, with `agent_session` inside `origin` among
  // camel-case keys.
  static constexpr std::string_view zod =
      "z.object({ agentStyle: z.enum(['pragmatic', 'friendly', 'Explanatory', 'Learning']).nullable().optional(), "
      "workstationId: z.string(), discussionId: z.string(), agent: z.enum(['claude', 'codex', 'opencode']), "
      "project: z.string(), worktree: z.string().nullable().optional(), branch: z.string().nullable().optional(), "
      "pullRequestUrl: z.string().nullable().optional(), session: z.string().nullable().optional(), title: "
      "z.string(), mode: z.enum(['skip_permissions', 'ask_first', 'supervised']), origin: z.object({ kind: "
      "z.enum(['resume', 'fork']), agent_session: z.string() }).strict().nullable().optional(), choice: "
      QUARN_MODEL_CHOICE
      ".optional(), memories: z.enum(['all', 'member', 'none']).nullable().optional(), isRun: "
      "z.boolean().optional(), prepareOnly: z.boolean().optional(), generateTitle: z.boolean().optional(), "
      "checksOutOnFirstChange: z.boolean().optional(), link: z.object({ parent: z.string(), relation: "
      "z.literal('review') }).strict().nullable().optional() }).strict()";
};
#undef QUARN_MODEL_CHOICE
// `turn` takes whole numbers from zero up: 0 and 7 pass, -1 and 1.5 do not. The two discussion
// identifiers are both plain strings, so swapping `discussionId` and `fromDiscussionId` is not
// caught by the schema.
template <>
struct Wire<remote::host_commands::ForkRequest> {
  static constexpr std::string_view zod =
      "z.object({ workstationId: z.string(), discussionId: z.string(), fromDiscussionId: z.string(), turn: "
      "z.number().int().nonnegative(), title: z.string(), isRun: z.boolean().optional() }).strict()";
};
// Stricter than host_send in two ways: `messageId` is required here but optional there, and
// `delivery` is limited to two words here but unchecked there. `forward` is required too, and its
// `turn` follows the same whole-number rule as in a fork.
template <>
struct Wire<remote::host_commands::SendAnswerRequest> {
  static constexpr std::string_view zod =
      "z.object({ workstationId: z.string(), discussionId: z.string(), delivery: z.enum(['now', 'queue']), message: "
      "z.string(), messageId: z.string(), forward: z.object({ from: z.string(), turn: z.number().int().nonnegative() "
      "}).strict() }).strict()";
};
// An empty body is enough, since `zod` is inherited. host_send wraps this type in an optional, yet
// the specialization is for the bare type.
template <>
struct Wire<remote::attachments::AttachmentNames> : Unchecked {};
// Used by host_answer, where the answers are optional while the decision and the note are not.
template <>
struct Wire<remote::host_answers::QuestionAnswers> : Unchecked {};
// Leaves the delivery of host_send open, although the forwarded-answer schema above spells out its
// words. A wrong word is therefore caught on the interface side in one command and not in the
// other.
template <>
struct Wire<remote::host_vocabulary::Delivery> : Unchecked {};
// host_answer's decision is open to the interface's check, so the set of valid decisions cannot be
// learned from the generated list.
template <>
struct Wire<remote::host_vocabulary::Decision> : Unchecked {};
// Used only by host_engine_intent, together with the entity kind below.
template <>
struct Wire<remote::engine_intent::EngineIntent> : Unchecked {};
// With the kind unchecked and `subject` a plain string, a pairing of kind and subject that makes
// no sense passes the interface's check of host_engine_intent.
template <>
struct Wire<remote::engine_view::EntityKind> : Unchecked {};
// The status words for host_set_status are not spelled here, so extending them needs no change to
// this schema.
template <>
struct Wire<remote::host_chat_edits::ChosenStatus> : Unchecked {};
// Serves terminal_open, whose row reads the place into this type. command_run takes the same type
// as raw JSON and reads it in its own handler, so a change to the record affects both commands.
template <>
struct Wire<remote::terminal_place::TerminalPlace> : Unchecked {};
// Used by terminal_open alone, as an optional key beside `place`.
template <>
struct Wire<remote::terminal_launch::TerminalLaunch> : Unchecked {};
// These are tool names, not agent names: 'claude-code' here corresponds to no entry in the `agent`
// list of a start, which has 'claude'. The same two words appear again in the deep link schema
// below, so a new tool has to be added in both places.
template <>
struct Wire<remote::sign_in::SubscriptionTool> {
  static constexpr std::string_view zod = "z.enum(['claude-code', 'codex'])";
};
// Takes an object with four named numbers or a bare array of four: { x: 0, y: 40, width: 800,
// height: 600 } and [0, 40, 800, 600] both pass, and an array of three matches neither. Plain
// numbers may be negative or fractional, so the schema sets no range for a size.
template <>
struct Wire<preview_view::Bounds> {
  static constexpr std::string_view zod =
      "z.union([z.object({ x: z.number(), y: z.number(), width: z.number(), height: z.number() }), "
      "z.tuple([z.number(), z.number(), z.number(), z.number()])])";
};
// `kind` tells the two records apart, and the interface has to test it before reading `url` or
// `slug`. The whole answer may be null. In a 'workspace' record the `sign_in` key is required even
// when its value is null.
template <>
struct Wire<PendingDeepLink> {
  static constexpr std::string_view zod =
      "z.union([z.object({ kind: z.literal('open'), workspace_id: z.string(), url: z.string() }), z.object({ kind: "
      "z.literal('workspace'), slug: z.string(), sign_in: z.enum(['claude-code', 'codex']).nullable() })]).nullable()";
};
// The lower bound of 1 on `number` goes with the AtLeastOne argument of notify_pull_request, so 0
// is ruled out in both directions. Null is a valid answer and has to be handled before the fields
// are read.
template <>
struct Wire<PullRequestRecord> {
  static constexpr std::string_view zod =
      "z.object({ workspace_id: z.string(), repository: z.string(), number: z.number().int().min(1) }).nullable()";
};
// Used by notify_discussion. The words are matched exactly, underscore included, so 'needs you'
// fails.
template <>
struct Wire<notify::Attention> {
  static constexpr std::string_view zod = "z.enum(['finished', 'needs_you', 'failed'])";
};
// The fields depend on `kind`: 'update_waiting' needs a whole `working` count, where 0 is allowed,
// and 'out_of_memory' needs a `title`. A record with the kind of one and the field of the other
// matches neither side of the union.
template <>
struct Wire<notify::WorkstationNotice> {
  static constexpr std::string_view zod =
      "z.union([z.object({ kind: z.literal('update_waiting'), working: z.number().int().nonnegative() }), "
      "z.object({ kind: z.literal('out_of_memory'), title: z.string() })])";
};
// Only `kind` is required. The rest may be left out but not sent as null, so { kind: 'x', count: 2
// } passes and { kind: 'x', count: null } fails. Being strict, it also refuses keys that are not
// listed, which means a new property has to be added here before the interface can send it.
template <>
struct Wire<telemetry::events::EventRequest> {
  static constexpr std::string_view zod =
      "z.object({ kind: z.string(), workstation_id: z.string().optional(), duration_ms: z.number().optional(), "
      "access_ms: z.number().optional(), handshake_ms: z.number().optional(), command: z.string().optional(), "
      "outcome: z.enum(['ok', 'error']).optional(), failure: z.string().optional(), area: z.string().optional(), "
      "code: z.string().optional(), count: z.number().optional() }).strict()";
};
// Strict at both levels, with no key for the error's message: sending one is refused, not ignored.
// `frames` is required but may be empty. The two identifiers may be absent or null, while a
// frame's file name, line and column must be given.
template <>
struct Wire<telemetry::javascript::ExceptionRequest> {
  static constexpr std::string_view zod =
      "z.object({ frames: z.array(z.object({ filename: z.string(), lineno: z.number(), colno: z.number(), "
      "chunk_id: z.string().nullable().optional() }).strict()), release_id: z.string().nullable().optional() "
      "}).strict()";
};

namespace {

namespace ids = remote::ids;
namespace hv = remote::host_vocabulary;
namespace hc = remote::host_commands;

// Short so that a row stays readable. remote_call_cancel, which returns its answer directly
// instead of through a coroutine, is on such a row.
constexpr Thread M = Thread::Main;
// The coroutine handlers declared in the account, agent, sign-in, checkout and command-run headers
// are all on rows with this value, so they can await remote work.
constexpr Thread T = Thread::Task;

// Shared by the two terminal windows below, so a refusal reads the same whether the window is of
// the wrong sort or does not own the terminal.
constexpr std::string_view kTerminalsHere = "Terminals are available in the main window and panel windows.";
// Value-initialized, so it carries no refusal text of its own, unlike the named windows below.
constexpr Window any{};
// Guards starting, finishing and cancelling a sign-in. auth_restore and sign_out are not bound by
// it and use `any`.
constexpr Window sign_in_here{Rule::Main, "Sign-in is available in the main window."};
// Used by set_organization alone, so reading or restoring the session is not tied to the main
// window.
constexpr Window organization_here{Rule::Main, "Switch the organization in the main window."};
// For terminal commands that do not act on a terminal already opened by its id: terminal_open and
// terminal_agents.
constexpr Window terminals_here{Rule::Desktop, kTerminalsHere};
// For flow, close, resize and write, which name an open terminal by its id and so ask for the
// owner rather than just a desktop window. terminal_kill works by workstation and tmux name
// instead, and uses `any`.
constexpr Window terminal_owner{Rule::DesktopOwner, kTerminalsHere};
// Used by each of the database rows. The refusal text comes from the databases module, so its
// wording is changed there. The third field is set only here and in the window below; the others
// leave it at its default.
constexpr Window databases_panel{Rule::Desktop, remote::databases::kForbidden, true};
// Same rule and third field as the databases window, with the refusal text of the session
// processes module. The three session process rows use it.
constexpr Window processes_panel{Rule::Desktop, remote::session_processes::kForbidden, true};

// In each row the template argument picks the C++ function and the string is the name the
// interface calls, and the two may differ: the function api_call answers to "api". The keys must
// follow the handler's parameters after the call, so command_run lists workstationId, id, command
// and place. Neighbouring keys of one type, such as `id` and `command` there, can be swapped
// without a compile error. Upload rows name raw_body in place of keys. Rows without returns<>
// state no answer type, even where the handler answers null, as checkout_entry_delete does.
constexpr Command kCommands[] = {
    row<app_config>("app_config", 1, M, any, returns<AppConfig>),
    row<auth_restore>("auth_restore", 2, T, any, returns<AuthStatus>),
    row<sign_out>("sign_out", 2, T, any, returns<Null>),
    row<set_organization>("set_organization", 2, T, organization_here, arg<"organization", std::optional<std::string>>,
                          returns<std::uint64_t>),
    row<open_external>("open_external", 1, M, any, arg<"url", std::string>, returns<Null>),
    row<open_window>("open_window", 1, T, any, arg<"url", std::string>, arg<"title", std::string>, returns<Null>),
    row<api_call>("api", 2, T, any, arg<"method", std::string>, arg<"path", std::string>,
                  arg<"body", std::optional<json::Value>>),
    row<api_upload>("api_upload", 2, T, any, raw_body),
    row<connection_retry>("connection_retry", 3, T, any, arg<"workstationId", std::string>, returns<Null>),
    row<connection_network_changed>("connection_network_changed", 3, T, any, returns<Null>),
    row<editor_access>("editor_access", 9, T, any, arg<"sync", bool>, returns<EditorAccess>),
    row<editor_setup>("editor_setup", 9, T, any, returns<EditorAccess>),
    row<open_in_editor>("open_in_editor", 9, T, any, arg<"workstationId", std::string>,
                        arg<"editor", std::optional<editors::Editor>>, arg<"path", std::optional<std::string>>,
                        returns<OpenedEditor>),
    row<preview_view_watermark>("preview_view_watermark", 9, M, any, arg<"text", std::optional<std::string>>,
                                returns<Null>),
    row<preview_view_pick>("preview_view_pick", 9, M, any, arg<"isPicking", bool>, returns<Null>),
    row<preview_view_reload>("preview_view_reload", 9, T, any, returns<Null>),
    row<preview_view_close>("preview_view_close", 9, M, any, arg<"key", std::string>, returns<Null>),
    row<preview_view_hide>("preview_view_hide", 9, M, any, returns<Null>),
    row<preview_view_open>("preview_view_open", 9, T, any, arg<"key", std::string>, arg<"url", std::string>,
                           arg<"bounds", preview_view::Bounds>, returns<Null>),
    row<preview_view_place>("preview_view_place", 9, M, any, arg<"key", std::string>,
                            arg<"bounds", preview_view::Bounds>, returns<bool>),
    row<signals_connected>("signals_connected", 9, M, any, returns<bool>),
    row<take_pull_request_notification>("take_pull_request_notification", 9, M, any, returns<PullRequestRecord>),
    row<notify_pull_request>("notify_pull_request", 9, M, any, arg<"workspaceId", ids::WorkspaceId>,
                             arg<"repository", ids::NoticeText>, arg<"number", AtLeastOne>,
                             arg<"title", ids::NoticeText>, arg<"body", ids::NoticeText>, arg<"isSilent", bool>,
                             returns<Null>),
    row<notify_workstation>("notify_workstation", 9, M, any, arg<"notice", notify::WorkstationNotice>, returns<Null>),
    row<notify_discussion>("notify_discussion", 9, M, any, arg<"title", ids::DiscussionTitle>,
                           arg<"attention", notify::Attention>, arg<"isSilent", bool>,
                           arg<"discussionId", ids::DiscussionId>, arg<"workstationId", ids::WorkstationId>,
                           returns<Null>),
    row<take_deep_link>("take_deep_link", 9, M, any, returns<PendingDeepLink>),
    row<host_engine_watch_stop>("host_engine_watch_stop", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                                returns<Null>),
    row<host_engine_watch_start>("host_engine_watch_start", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                                 returns<Null>),
    row<host_watch_stop>("host_watch_stop", 4, T, any, arg<"workstationId", ids::WorkstationId>, returns<Null>),
    row<host_watch_start>("host_watch_start", 4, T, any, arg<"workstationId", ids::WorkstationId>, returns<Null>),
    row<host_follow_stop>("host_follow_stop", 4, T, any, arg<"discussionId", ids::DiscussionId>, returns<Null>),
    row<host_follow_start>("host_follow_start", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                           arg<"discussionId", ids::DiscussionId>, arg<"after", std::uint64_t>, returns<Null>),
    row<host_transcript>("host_transcript", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                         arg<"discussionId", ids::DiscussionId>),
    row<host_discussions>("host_discussions", 6, T, any, arg<"workstationId", ids::WorkstationId>),
    row<memory_remove>("memory_remove", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                       arg<"memoryId", ids::MemoryId>),
    row<memory_edit>("memory_edit", 5, T, any, arg<"workstationId", ids::WorkstationId>, arg<"memoryId", ids::MemoryId>,
                     arg<"text", remote::memory_call::MemoryText>),
    row<memory_add>("memory_add", 5, T, any, arg<"add", remote::memory_commands::AddRequest>),
    row<memory_list>("memory_list", 5, T, any, arg<"workstationId", ids::WorkstationId>),
    row<host_update_now>("host_update_now", 5, T, any, arg<"workstationId", ids::WorkstationId>),
    row<host_engine_intent>("host_engine_intent", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                            arg<"intent", remote::engine_intent::EngineIntent>,
                            arg<"entityKind", remote::engine_view::EntityKind>, arg<"subject", std::string>,
                            arg<"stopsTurn", bool>),
    row<host_revoke>("host_revoke", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                     arg<"discussionId", ids::DiscussionId>, arg<"approvalId", ids::ApprovalId>,
                     arg<"stopsTurn", bool>),
    row<host_set_status>("host_set_status", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                         arg<"discussionId", ids::DiscussionId>, arg<"status", remote::host_chat_edits::ChosenStatus>),
    row<host_rewind>("host_rewind", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                     arg<"discussionId", ids::DiscussionId>, arg<"through", std::optional<std::uint64_t>>,
                     arg<"isUndo", bool>, arg<"stopsTurn", bool>),
    row<host_unqueue>("host_unqueue", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                      arg<"discussionId", ids::DiscussionId>, arg<"messageId", ids::MessageId>, arg<"isDropped", bool>),
    row<host_rename>("host_rename", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                     arg<"discussionId", ids::DiscussionId>, arg<"title", ids::DiscussionTitle>),
    row<host_commands>("host_commands", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                       arg<"discussionId", std::optional<ids::DiscussionId>>, arg<"agent", ids::Agent>,
                       arg<"project", ids::ProjectPath>),
    row<host_prompts>("host_prompts", 5, T, any, arg<"workstationId", ids::WorkstationId>),
    row<host_draft_read>("host_draft_read", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                         arg<"discussionId", ids::DiscussionId>),
    row<host_draft_save>("host_draft_save", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                         arg<"discussionId", ids::DiscussionId>, arg<"draft", remote::host_drafts::RawDraft>),
    row<host_approvals>("host_approvals", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                        arg<"discussionId", ids::DiscussionId>),
    row<host_answer>("host_answer", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                     arg<"discussionId", ids::DiscussionId>, arg<"requestId", ids::PermissionRequestId>,
                     arg<"decision", hv::Decision>, arg<"note", remote::host_call::HostNote>,
                     arg<"answers", std::optional<remote::host_answers::QuestionAnswers>>),
    row<host_interrupt>("host_interrupt", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                        arg<"discussionId", ids::DiscussionId>),
    row<host_send_answer>("host_send_answer", 5, T, any, arg<"send", hc::SendAnswerRequest>),
    row<host_send>("host_send", 5, T, any, arg<"workstationId", ids::WorkstationId>,
                   arg<"discussionId", ids::DiscussionId>, arg<"delivery", hv::Delivery>,
                   arg<"message", remote::host_call::HostMessage>, arg<"messageId", std::optional<ids::MessageId>>,
                   arg<"attachments", std::optional<remote::attachments::AttachmentNames>>,
                   arg<"choice", remote::host_call::ModelChoice>),
    row<discussion_attachment_remove>("discussion_attachment_remove", 5, T, any,
                                      arg<"workstationId", ids::WorkstationId>, arg<"discussionId", ids::DiscussionId>,
                                      arg<"attachmentId", ids::AttachmentUploadId>),
    row<discussion_attachment_upload>("discussion_attachment_upload", 5, T, any, raw_body),
    row<host_fork>("host_fork", 5, T, any, arg<"fork", hc::ForkRequest>),
    row<host_start>("host_start", 5, T, any, arg<"start", hc::StartRequest>),
    row<agent_sign_out>("agent_sign_out", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                        arg<"tool", remote::sign_in::SubscriptionTool>),
    row<agent_sign_in_status>("agent_sign_in_status", 4, T, any, arg<"workstationId", ids::WorkstationId>),
    row<agent_sign_in_cancel>("agent_sign_in_cancel", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                              returns<Null>),
    row<agent_sign_in_code>("agent_sign_in_code", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                            arg<"code", std::string>, returns<Null>),
    row<agent_sign_in_start>("agent_sign_in_start", 4, T, any, arg<"workstationId", ids::WorkstationId>,
                             arg<"tool", remote::sign_in::SubscriptionTool>, returns<Null>),
    row<register_device_ssh_key>("register_device_ssh_key", 3, T, any, returns<DeviceSshKey>),
    row<device_ssh_key>("device_ssh_key", 3, T, any, returns<DeviceSshKey>),
    row<workstation_agent_version>("workstation_agent_version", 4, T, any, arg<"workstationId", ids::WorkstationId>),
    row<terminal_kill>("terminal_kill", 7, T, any, arg<"workstationId", ids::WorkstationId>, arg<"name", ids::TmuxName>,
                       arg<"group", std::optional<bool>>, returns<Null>),
    row<remote_call_cancel>("remote_call_cancel", 4, M, any, arg<"callId", ids::CallId>, returns<bool>),
    row<checkout_search>("checkout_search", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                         arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                         arg<"options", remote::explorer_search::SearchOptions>,
                         arg<"callId", std::optional<ids::CallId>>),
    row<checkout_entry_delete>("checkout_entry_delete", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                               arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                               arg<"path", ids::CheckoutFilePath>),
    row<checkout_entry_rename>("checkout_entry_rename", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                               arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                               arg<"from", ids::CheckoutFilePath>, arg<"to", ids::CheckoutFilePath>),
    row<checkout_entry_create>("checkout_entry_create", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                               arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                               arg<"path", ids::CheckoutFilePath>,
                               arg<"kind", remote::explorer_mutation_commands::EntryKind>),
    row<checkout_file_save>("checkout_file_save", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                            arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                            arg<"path", ids::CheckoutFilePath>, arg<"content", std::string>,
                            arg<"expectedHash", std::optional<std::string>>,
                            arg<"lineEnding", remote::text_file::LineEnding>, arg<"hasByteOrderMark", bool>),
    row<discussion_attachment_image>("discussion_attachment_image", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                                     arg<"discussionId", ids::DiscussionId>, arg<"name", ids::AttachmentName>,
                                     arg<"snapshot", std::optional<std::string>>),
    row<checkout_file_content>("checkout_file_content", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                               arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                               arg<"path", ids::CheckoutFilePath>, arg<"callId", std::optional<ids::CallId>>),
    row<checkout_files>("checkout_files", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                        arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                        arg<"callId", std::optional<ids::CallId>>),
    row<branch_diff>("branch_diff", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                     arg<"project", ids::ProjectPath>, arg<"worktree", std::optional<ids::WorktreeId>>,
                     arg<"base", ids::BranchName>, arg<"callId", std::optional<ids::CallId>>),
    row<pull_request_review_diff>("pull_request_review_diff", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                                  arg<"project", ids::ProjectPath>, arg<"number", AtLeastOne>),
    row<pull_request_review_view>("pull_request_review_view", 6, T, any, arg<"workstationId", ids::WorkstationId>,
                                  arg<"project", ids::ProjectPath>, arg<"number", AtLeastOne>),
    row<database_handlers::database_remove_query>(
        "database_remove_query", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"queryId", ids::SavedQueryId>),
    row<database_handlers::database_save_query>(
        "database_save_query", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"query", remote::database_queries::QueryToSave>),
    row<database_handlers::database_saved_queries>(
        "database_saved_queries", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_update_cell>(
        "database_update_cell", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"change", remote::database_tables::CellChange>, arg<"directory", std::optional<ids::CheckoutDirectory>>),
    row<database_handlers::database_ddl>(
        "database_ddl", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"schema", std::optional<ids::DatabaseObjectName>>, arg<"table", ids::DatabaseObjectName>,
        arg<"directory", std::optional<ids::CheckoutDirectory>>, arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_structure>(
        "database_structure", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"schema", std::optional<ids::DatabaseObjectName>>, arg<"table", ids::DatabaseObjectName>,
        arg<"directory", std::optional<ids::CheckoutDirectory>>, arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_sign_out>("database_sign_out", 8, T, databases_panel,
                                              arg<"workstationId", ids::WorkstationId>,
                                              arg<"databaseId", ids::DatabaseId>),
    row<database_handlers::database_sign_in>("database_sign_in", 8, T, databases_panel,
                                             arg<"workstationId", ids::WorkstationId>,
                                             arg<"databaseId", ids::DatabaseId>, arg<"url", std::string>),
    row<database_handlers::database_query>(
        "database_query", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"statement", std::string>, arg<"directory", std::optional<ids::CheckoutDirectory>>,
        arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_rows>(
        "database_rows", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"schema", std::optional<ids::DatabaseObjectName>>, arg<"table", ids::DatabaseObjectName>,
        arg<"offset", std::uint32_t>, arg<"sort", std::optional<ids::DatabaseObjectName>>, arg<"descending", bool>,
        arg<"filter", std::optional<remote::databases::RowFilter>>,
        arg<"directory", std::optional<ids::CheckoutDirectory>>, arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_catalog>(
        "database_catalog", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"databaseId", ids::DatabaseId>, arg<"name", std::optional<ids::DatabaseObjectName>>,
        arg<"pattern", std::optional<ids::DatabaseObjectName>>, arg<"directory", std::optional<ids::CheckoutDirectory>>,
        arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::database_list>(
        "database_list", 8, T, databases_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"directory", std::optional<ids::CheckoutDirectory>>, arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::session_process_change>(
        "session_process_change", 8, T, processes_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"discussionId", ids::DiscussionId>, arg<"processId", ids::ProcessId>,
        arg<"action", remote::session_processes::ProcessAction>),
    row<database_handlers::session_process_read>(
        "session_process_read", 8, T, processes_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"discussionId", ids::DiscussionId>, arg<"processId", ids::ProcessId>,
        arg<"callId", std::optional<ids::CallId>>),
    row<database_handlers::session_processes>(
        "session_processes", 8, T, processes_panel, arg<"workstationId", ids::WorkstationId>,
        arg<"discussionId", ids::DiscussionId>, arg<"callId", std::optional<ids::CallId>>),
    row<workstation_projects>("workstation_projects", 6, T, any, arg<"workstationId", ids::WorkstationId>),
    row<terminal_upload>("terminal_upload", 7, T, any, raw_body),
    row<command_stop>("command_stop", 7, T, any, arg<"id", std::string>, returns<Null>),
    row<command_run>("command_run", 7, T, any, arg<"workstationId", ids::WorkstationId>, arg<"id", std::string>,
                     arg<"command", std::string>, arg<"place", std::optional<json::Value>>, returns<Null>),
    row<terminal_flow>("terminal_flow", 7, T, terminal_owner, arg<"id", std::string>, arg<"isPaused", bool>,
                       returns<Null>),
    row<terminal_close>("terminal_close", 7, T, terminal_owner, arg<"id", std::string>, returns<Null>),
    row<terminal_resize>("terminal_resize", 7, T, terminal_owner, arg<"id", std::string>, arg<"cols", std::uint32_t>,
                         arg<"rows", std::uint32_t>, returns<Null>),
    row<terminal_write>("terminal_write", 7, T, terminal_owner, arg<"id", std::string>, arg<"data", std::string>,
                        returns<Null>),
    row<terminal_agents>("terminal_agents", 7, T, terminals_here, arg<"workstationId", ids::WorkstationId>),
    row<terminal_open>("terminal_open", 7, T, terminals_here, arg<"workstationId", std::string>, arg<"id", std::string>,
                       arg<"name", ids::TmuxName>, arg<"root", std::optional<ids::TmuxName>>,
                       arg<"cols", std::uint32_t>, arg<"rows", std::uint32_t>,
                       arg<"place", std::optional<remote::terminal_place::TerminalPlace>>,
                       arg<"launch", std::optional<remote::terminal_launch::TerminalLaunch>>,
                       arg<"reopen", std::optional<bool>>, returns<Null>),
    row<open_feedback_mail>("open_feedback_mail", 1, M, any, arg<"body", std::string>, returns<Null>),
    row<sign_in_cancel>("sign_in_cancel", 2, T, sign_in_here, returns<Null>),
    row<sign_in_finish>("sign_in_finish", 2, T, sign_in_here, returns<AuthStatus>),
    row<sign_in_start>("sign_in_start", 2, T, sign_in_here, arg<"organizationId", std::optional<std::string>>,
                       returns<SignInStarted>),
    row<telemetry_flag>("telemetry_flag", 10, T, any, arg<"key", std::string>, returns<bool>),
    row<telemetry_exception>("telemetry_exception", 10, M, any, arg<"request", telemetry::javascript::ExceptionRequest>,
                             returns<Null>),
    row<telemetry_event>("telemetry_event", 10, M, any, arg<"request", telemetry::events::EventRequest>, returns<Null>),
    row<relaunch_app>("relaunch_app", 1, M, any, returns<Null>),
    row<quit_app>("quit_app", 9, M, any, returns<Null>),
    row<set_update_ready>("set_update_ready", 9, M, any, arg<"isReady", bool>, returns<Null>),
    row<desktop_releases>("desktop_releases", 1, T, any),
};

}  // namespace

// A view of the constant array above, not a copy. The array has static storage, so the span and
// the pointers into it remain valid for the whole run of the program, and callers cannot change a
// row through it.
std::span<const Command> command_table() { return kCommands; }

}  // namespace lib
