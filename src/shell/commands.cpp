// The command table: every command the interface may call, with its owner, keys (in the order they are read),
// thread and window rule. A row without a handler belongs to a subsystem that has not landed yet.
#include "src/shell/account_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/root_commands.hpp"
#include "src/shell/sign_in_commands.hpp"

namespace lib {

namespace {

using K = Kind;
constexpr bool opt = true;

#define KEYS(name, ...) constexpr Key name[] = {__VA_ARGS__}
KEYS(k_set_organization, {"organization", K::Text, opt});
KEYS(k_open_external, {"url", K::Text});
KEYS(k_open_window, {"url", K::Text}, {"title", K::Text});
KEYS(k_api, {"method", K::Text}, {"path", K::Text}, {"body", K::Json, opt});
KEYS(k_ws_text, {"workstationId", K::Text});
KEYS(k_editor_access, {"sync", K::Bool});
KEYS(k_open_in_editor, {"workstationId", K::Text}, {"editor", K::Record, opt}, {"path", K::Text, opt});
KEYS(k_watermark, {"text", K::Text, opt});
KEYS(k_pick, {"isPicking", K::Bool});
KEYS(k_key, {"key", K::Text});
KEYS(k_preview_open, {"key", K::Text}, {"url", K::Text}, {"bounds", K::Record});
KEYS(k_preview_place, {"key", K::Text}, {"bounds", K::Record});
KEYS(k_notify_pr, {"workspaceId", K::Text}, {"repository", K::NoticeText}, {"number", K::U32AtLeast1},
     {"title", K::NoticeText}, {"body", K::NoticeText}, {"isSilent", K::Bool});
KEYS(k_notify_ws, {"notice", K::Record});
KEYS(k_notify_discussion, {"title", K::DiscussionTitle}, {"attention", K::Record}, {"isSilent", K::Bool},
     {"discussionId", K::DiscussionId}, {"workstationId", K::WorkstationId});
KEYS(k_ws, {"workstationId", K::WorkstationId});
KEYS(k_discussion, {"discussionId", K::DiscussionId});
KEYS(k_follow_start, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"after", K::U64});
KEYS(k_ws_discussion, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId});
KEYS(k_memory_remove, {"workstationId", K::WorkstationId}, {"memoryId", K::MemoryId});
KEYS(k_memory_edit, {"workstationId", K::WorkstationId}, {"memoryId", K::MemoryId}, {"text", K::Text});
KEYS(k_memory_add, {"add", K::Record});
KEYS(k_engine_intent, {"workstationId", K::WorkstationId}, {"intent", K::Record}, {"entityKind", K::Record},
     {"subject", K::Text}, {"stopsTurn", K::Bool});
KEYS(k_revoke, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"approvalId", K::Text},
     {"stopsTurn", K::Bool});
KEYS(k_set_status, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"status", K::Record});
KEYS(k_rewind, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"through", K::U64, opt},
     {"isUndo", K::Bool}, {"stopsTurn", K::Bool});
KEYS(k_unqueue, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"messageId", K::Text},
     {"isDropped", K::Bool});
KEYS(k_rename, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"title", K::DiscussionTitle});
KEYS(k_host_commands, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId, opt}, {"agent", K::Agent},
     {"project", K::ProjectPath});
KEYS(k_draft_save, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"draft", K::Record});
KEYS(k_answer, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"requestId", K::Text},
     {"decision", K::Record}, {"note", K::Record}, {"answers", K::Record, opt});
KEYS(k_send_answer, {"send", K::Record});
KEYS(k_send, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"delivery", K::Record},
     {"message", K::Text}, {"messageId", K::MessageId, opt}, {"attachments", K::Record, opt}, {"choice", K::Record});
KEYS(k_attachment_remove, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId},
     {"attachmentId", K::Text});
KEYS(k_fork, {"fork", K::Record});
KEYS(k_start, {"start", K::Record});
KEYS(k_ws_tool, {"workstationId", K::WorkstationId}, {"tool", K::Record});
KEYS(k_ws_code, {"workstationId", K::WorkstationId}, {"code", K::Text});
KEYS(k_terminal_kill, {"workstationId", K::WorkstationId}, {"name", K::TmuxName}, {"group", K::Bool, opt});
KEYS(k_call_cancel, {"callId", K::Text});
KEYS(k_search, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"options", K::Record}, {"callId", K::CallId, opt});
KEYS(k_entry_delete, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"path", K::CheckoutFilePath});
KEYS(k_entry_rename, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"from", K::CheckoutFilePath}, {"to", K::CheckoutFilePath});
KEYS(k_entry_create, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"path", K::CheckoutFilePath}, {"kind", K::Record});
KEYS(k_file_save, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"path", K::CheckoutFilePath}, {"content", K::Text}, {"expectedHash", K::Text, opt}, {"lineEnding", K::Record},
     {"hasByteOrderMark", K::Bool});
KEYS(k_attachment_image, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"name", K::Text},
     {"snapshot", K::Text, opt});
KEYS(k_file_content, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"path", K::CheckoutFilePath}, {"callId", K::CallId, opt});
KEYS(k_files, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"callId", K::CallId, opt});
KEYS(k_branch_diff, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"worktree", K::WorktreeId, opt},
     {"base", K::Text}, {"callId", K::CallId, opt});
KEYS(k_pr, {"workstationId", K::WorkstationId}, {"project", K::ProjectPath}, {"number", K::U32AtLeast1});
KEYS(k_db_remove_query, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId}, {"queryId", K::Text});
KEYS(k_db_save_query, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId}, {"query", K::Record});
KEYS(k_db_saved, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId}, {"callId", K::CallId, opt});
KEYS(k_db_update_cell, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId},
     {"name", K::DatabaseObjectName, opt}, {"change", K::Record}, {"directory", K::CheckoutDirectory, opt});
KEYS(k_db_table, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId},
     {"name", K::DatabaseObjectName, opt}, {"schema", K::DatabaseObjectName, opt}, {"table", K::DatabaseObjectName},
     {"directory", K::CheckoutDirectory, opt}, {"callId", K::CallId, opt});
KEYS(k_db, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId});
KEYS(k_db_sign_in, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId}, {"url", K::Text});
KEYS(k_db_query, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId},
     {"name", K::DatabaseObjectName, opt}, {"statement", K::Text}, {"directory", K::CheckoutDirectory, opt},
     {"callId", K::CallId, opt});
KEYS(k_db_rows, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId},
     {"name", K::DatabaseObjectName, opt}, {"schema", K::DatabaseObjectName, opt}, {"table", K::DatabaseObjectName},
     {"offset", K::U32}, {"sort", K::DatabaseObjectName, opt}, {"descending", K::Bool}, {"filter", K::Record, opt},
     {"directory", K::CheckoutDirectory, opt}, {"callId", K::CallId, opt});
KEYS(k_db_catalog, {"workstationId", K::WorkstationId}, {"databaseId", K::DatabaseId},
     {"name", K::DatabaseObjectName, opt}, {"pattern", K::DatabaseObjectName, opt},
     {"directory", K::CheckoutDirectory, opt}, {"callId", K::CallId, opt});
KEYS(k_db_list, {"workstationId", K::WorkstationId}, {"directory", K::CheckoutDirectory, opt},
     {"callId", K::CallId, opt});
KEYS(k_process_change, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId},
     {"processId", K::ProcessId}, {"action", K::Record});
KEYS(k_process_read, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId},
     {"processId", K::ProcessId}, {"callId", K::CallId, opt});
KEYS(k_processes, {"workstationId", K::WorkstationId}, {"discussionId", K::DiscussionId}, {"callId", K::CallId, opt});
KEYS(k_id, {"id", K::Text});
KEYS(k_command_run, {"workstationId", K::WorkstationId}, {"id", K::Text}, {"command", K::Text},
     {"place", K::Record, opt});
KEYS(k_flow, {"id", K::Text}, {"isPaused", K::Bool});
KEYS(k_resize, {"id", K::Text}, {"cols", K::U32}, {"rows", K::U32});
KEYS(k_write, {"id", K::Text}, {"data", K::Text});
KEYS(k_terminal_open, {"workstationId", K::Text}, {"id", K::Text}, {"name", K::TmuxName}, {"root", K::TmuxName, opt},
     {"cols", K::U32}, {"rows", K::U32}, {"place", K::Record, opt}, {"launch", K::Record, opt},
     {"reopen", K::Bool, opt});
KEYS(k_body, {"body", K::Text});
KEYS(k_organization_id, {"organizationId", K::Text, opt});
KEYS(k_request, {"request", K::Record});
KEYS(k_is_ready, {"isReady", K::Bool});
#undef KEYS

constexpr std::span<const Key> none{};
constexpr Thread M = Thread::Main;
constexpr Thread T = Thread::Task;
constexpr Rule any = Rule::Any;
constexpr Rule main_only = Rule::Main;
constexpr Rule desktop = Rule::Desktop;
constexpr Rule owner = Rule::DesktopOwner;

const Command kCommands[] = {
    {"app_config", 1, none, M, any, false, app_config},
    {"auth_restore", 2, none, T, any, false, nullptr, auth_restore},
    {"sign_out", 2, none, T, any, false, nullptr, sign_out},
    {"set_organization", 2, k_set_organization, T, main_only, false, nullptr, set_organization},
    {"open_external", 1, k_open_external, M, any, false, open_external},
    {"open_window", 1, k_open_window, T, any, false, nullptr, open_window},
    {"api", 2, k_api, T, any, false, nullptr, api_call},
    {"api_upload", 2, none, T, any, true, nullptr, api_upload},
    {"connection_retry", 3, k_ws_text, T, any},
    {"connection_network_changed", 3, none, T, any},
    {"editor_access", 9, k_editor_access, T, any},
    {"editor_setup", 9, none, T, any},
    {"open_in_editor", 9, k_open_in_editor, T, any},
    {"preview_view_watermark", 9, k_watermark, M, any},
    {"preview_view_pick", 9, k_pick, M, any},
    {"preview_view_reload", 9, none, T, any},
    {"preview_view_close", 9, k_key, M, any},
    {"preview_view_hide", 9, none, M, any},
    {"preview_view_open", 9, k_preview_open, T, any},
    {"preview_view_place", 9, k_preview_place, M, any},
    {"signals_connected", 9, none, M, any},
    {"take_pull_request_notification", 9, none, M, any},
    {"notify_pull_request", 9, k_notify_pr, M, any},
    {"notify_workstation", 9, k_notify_ws, M, any},
    {"notify_discussion", 9, k_notify_discussion, M, any},
    {"take_deep_link", 9, none, M, any},
    {"host_engine_watch_stop", 4, k_ws, T, any},
    {"host_engine_watch_start", 4, k_ws, T, any},
    {"host_watch_stop", 4, k_ws, T, any},
    {"host_watch_start", 4, k_ws, T, any},
    {"host_follow_stop", 4, k_discussion, T, any},
    {"host_follow_start", 4, k_follow_start, T, any},
    {"host_transcript", 6, k_ws_discussion, T, any},
    {"host_discussions", 6, k_ws, T, any},
    {"memory_remove", 5, k_memory_remove, T, any},
    {"memory_edit", 5, k_memory_edit, T, any},
    {"memory_add", 5, k_memory_add, T, any},
    {"memory_list", 5, k_ws, T, any},
    {"host_update_now", 5, k_ws, T, any},
    {"host_engine_intent", 5, k_engine_intent, T, any},
    {"host_revoke", 5, k_revoke, T, any},
    {"host_set_status", 5, k_set_status, T, any},
    {"host_rewind", 5, k_rewind, T, any},
    {"host_unqueue", 5, k_unqueue, T, any},
    {"host_rename", 5, k_rename, T, any},
    {"host_commands", 5, k_host_commands, T, any},
    {"host_prompts", 5, k_ws, T, any},
    {"host_draft_read", 5, k_ws_discussion, T, any},
    {"host_draft_save", 5, k_draft_save, T, any},
    {"host_approvals", 5, k_ws_discussion, T, any},
    {"host_answer", 5, k_answer, T, any},
    {"host_interrupt", 5, k_ws_discussion, T, any},
    {"host_send_answer", 5, k_send_answer, T, any},
    {"host_send", 5, k_send, T, any},
    {"discussion_attachment_remove", 5, k_attachment_remove, T, any},
    {"discussion_attachment_upload", 5, none, T, any, true},
    {"host_fork", 5, k_fork, T, any},
    {"host_start", 5, k_start, T, any},
    {"agent_sign_out", 4, k_ws_tool, T, any},
    {"agent_sign_in_status", 4, k_ws, T, any},
    {"agent_sign_in_cancel", 4, k_ws, T, any},
    {"agent_sign_in_code", 4, k_ws_code, T, any},
    {"agent_sign_in_start", 4, k_ws_tool, T, any},
    {"register_device_ssh_key", 3, none, T, any},
    {"device_ssh_key", 3, none, T, any},
    {"workstation_agent_version", 4, k_ws, T, any},
    {"terminal_kill", 7, k_terminal_kill, T, any},
    {"remote_call_cancel", 4, k_call_cancel, M, any},
    {"checkout_search", 6, k_search, T, any},
    {"checkout_entry_delete", 6, k_entry_delete, T, any},
    {"checkout_entry_rename", 6, k_entry_rename, T, any},
    {"checkout_entry_create", 6, k_entry_create, T, any},
    {"checkout_file_save", 6, k_file_save, T, any},
    {"discussion_attachment_image", 6, k_attachment_image, T, any},
    {"checkout_file_content", 6, k_file_content, T, any},
    {"checkout_files", 6, k_files, T, any},
    {"branch_diff", 6, k_branch_diff, T, any},
    {"pull_request_review_diff", 6, k_pr, T, any},
    {"pull_request_review_view", 6, k_pr, T, any},
    {"database_remove_query", 8, k_db_remove_query, T, desktop},
    {"database_save_query", 8, k_db_save_query, T, desktop},
    {"database_saved_queries", 8, k_db_saved, T, desktop},
    {"database_update_cell", 8, k_db_update_cell, T, desktop},
    {"database_ddl", 8, k_db_table, T, desktop},
    {"database_structure", 8, k_db_table, T, desktop},
    {"database_sign_out", 8, k_db, T, desktop},
    {"database_sign_in", 8, k_db_sign_in, T, desktop},
    {"database_query", 8, k_db_query, T, desktop},
    {"database_rows", 8, k_db_rows, T, desktop},
    {"database_catalog", 8, k_db_catalog, T, desktop},
    {"database_list", 8, k_db_list, T, desktop},
    {"session_process_change", 8, k_process_change, T, desktop},
    {"session_process_read", 8, k_process_read, T, desktop},
    {"session_processes", 8, k_processes, T, desktop},
    {"workstation_projects", 6, k_ws, T, any},
    {"terminal_upload", 7, none, T, any, true},
    {"command_stop", 7, k_id, T, any},
    {"command_run", 7, k_command_run, T, any},
    {"terminal_flow", 7, k_flow, T, owner},
    {"terminal_close", 7, k_id, T, owner},
    {"terminal_resize", 7, k_resize, T, owner},
    {"terminal_write", 7, k_write, T, owner},
    {"terminal_agents", 7, k_ws, T, desktop},
    {"terminal_open", 7, k_terminal_open, T, desktop},
    {"open_feedback_mail", 1, k_body, M, any, false, open_feedback_mail},
    {"sign_in_cancel", 2, none, T, main_only, false, nullptr, sign_in_cancel},
    {"sign_in_finish", 2, none, T, main_only, false, nullptr, sign_in_finish},
    {"sign_in_start", 2, k_organization_id, T, main_only, false, nullptr, sign_in_start},
    {"telemetry_flag", 10, k_key, T, any},
    {"telemetry_exception", 10, k_request, M, any, false, telemetry_exception},
    {"telemetry_event", 10, k_request, M, any, false, telemetry_event},
    {"relaunch_app", 1, none, M, any, false, relaunch_app},
    {"quit_app", 9, none, M, any, false, quit_app},
    {"set_update_ready", 9, k_is_ready, M, any, false, set_update_ready},
    {"desktop_releases", 1, none, T, any, false, nullptr, desktop_releases},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace lib
