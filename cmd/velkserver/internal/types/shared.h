/*
 * Supplies the building blocks the other headers use: EmptyRecord and IdRequest as base types,
 * PagingConfig and CommonBatchResponse as members, and larger records such as Organization and
 * Role as answers. Every struct pairs its members with a constexpr `fields` list that binds a JSON
 * key to a pointer to the member. That list has to follow the members, since its initializer
 * cannot name one declared later. For the same reason the contained types come first: LinuxCommand
 * before Permission, Permission before Role.
 */
#pragma once
// API records shared by routes of both halves of the API.
//
// Conventions for every header here: members are named after their JSON keys and declared in the
// order they are written. Request members are required unless declared Optional(); an optional
// record is a std::optional (absent stays unset). Response lists are Nullable(): a list without
// entries is written as null, as an absent one is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/record.h"

namespace velk::types {

namespace rec = framework::record;

// A record without members, written as {}.
struct EmptyRecord {
  // The empty list is still needed: types that derive from this one offer `fields` like any other
  // record.
  static constexpr auto fields = rec::Fields();
};

// A request that names one thing by its id.
struct IdRequest {
  // Required. Types that derive from this one take over the key, so renaming it changes every
  // request built that way.
  std::string id;
  static constexpr auto fields = rec::Fields(rec::Field("id", &IdRequest::id));
};

// Paging of list requests.
struct PagingConfig {
  // Unsigned, so neither value can be negative; subtracting past zero wraps round to a huge
  // number. The zeros are what a record built in code starts with, not a fallback for the client:
  // both keys are required wherever paging is sent, so {"limit": 10} alone is incomplete.
  uint64_t offset = 0;
  uint64_t limit = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("offset", &PagingConfig::offset), rec::Field("limit", &PagingConfig::limit));
};

// The element type of `successes` in CommonBatchResponse, the counterpart of ErrorResponse.
struct SuccessResponse {
  std::string key;
  std::string value;
  static constexpr auto fields =
      rec::Fields(rec::Field("key", &SuccessResponse::key), rec::Field("value", &SuccessResponse::value));
};

struct ErrorMessage {
  // A record nobody filled in carries code 0, so zero alone does not show that the code was set.
  int64_t code = 0;
  std::string message;
  // Kept apart from `message` under its own key. Both are written even when empty.
  std::string friendly_message;
  static constexpr auto fields =
      rec::Fields(rec::Field("code", &ErrorMessage::code), rec::Field("message", &ErrorMessage::message),
                  rec::Field("friendly_message", &ErrorMessage::friendly_message));
};

struct ErrorResponse {
  std::string key;
  // Held by value, so each entry is written with a complete error object and a client need not
  // check it for null.
  ErrorMessage error;
  static constexpr auto fields =
      rec::Fields(rec::Field("key", &ErrorResponse::key), rec::Field("error", &ErrorResponse::error));
};

// Outcome of a batch operation, item by item; "successes" is never filled.
struct CommonBatchResponse {
  // The counters are plain members that nothing here derives from the lists. Whoever fills the
  // record has to keep `total` and `success` in step with `errors`.
  int64_t total = 0;
  int64_t success = 0;
  std::vector<SuccessResponse> successes;
  std::vector<ErrorResponse> errors;
  // Both lists are Nullable(). As `successes` stays empty it is written as null, so an outcome
  // with one error gives "successes": null and a one-element "errors", and an outcome without
  // errors gives null for both.
  static constexpr auto fields = rec::Fields(rec::Field("total", &CommonBatchResponse::total),
                                             rec::Field("success", &CommonBatchResponse::success),
                                             rec::Field("successes", &CommonBatchResponse::successes).Nullable(),
                                             rec::Field("errors", &CommonBatchResponse::errors).Nullable());
};

// Request option of role and permission reads.
struct RoleInfoResponseOption {
  // An absent key leaves the flag false, the same as sending false. The two flags are independent
  // members: nothing in the record makes one imply the other.
  bool include_role_permissions = false;
  bool include_permission_commands = false;
  static constexpr auto fields = rec::Fields(
      rec::Field("include_role_permissions", &RoleInfoResponseOption::include_role_permissions).Optional(),
      rec::Field("include_permission_commands", &RoleInfoResponseOption::include_permission_commands).Optional());
};

// A flat record of one terminal. The status, attribute and strategy members are bare integers
// whose range is not restricted by the record, and the times are texts, so no format is enforced
// here.
struct Terminal {
  std::string id;
  std::string hostname;
  std::string alias;
  std::string devsn;
  std::string sn;
  int64_t registry_status = 0;
  std::string quill_ipa_unique_id;
  std::string ip;
  std::string mac;
  std::string environment;
  std::string operating_system;
  std::string cpuframework;
  std::string client_version;
  std::string velk_version;
  std::string kernel;
  std::string last_login_time;
  std::string last_login_user;
  std::string pc_model;
  int64_t terminal_status = 0;
  int64_t local_user_status = 0;
  int64_t online_status = 0;
  std::string last_online_time;
  std::string quill_host_time;
  std::string asible_config;
  int64_t attribute = 0;
  int64_t strategy_type = 0;
  std::string login_user_name;
  std::string comment;
  // Members, list entries and written JSON share one order. Put a new member at the same place in
  // both, or the declaration no longer shows how the answer looks.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &Terminal::id), rec::Field("hostname", &Terminal::hostname),
      rec::Field("alias", &Terminal::alias), rec::Field("devsn", &Terminal::devsn), rec::Field("sn", &Terminal::sn),
      rec::Field("registry_status", &Terminal::registry_status),
      rec::Field("quill_ipa_unique_id", &Terminal::quill_ipa_unique_id), rec::Field("ip", &Terminal::ip),
      rec::Field("mac", &Terminal::mac), rec::Field("environment", &Terminal::environment),
      rec::Field("operating_system", &Terminal::operating_system), rec::Field("cpuframework", &Terminal::cpuframework),
      rec::Field("client_version", &Terminal::client_version), rec::Field("velk_version", &Terminal::velk_version),
      rec::Field("kernel", &Terminal::kernel), rec::Field("last_login_time", &Terminal::last_login_time),
      rec::Field("last_login_user", &Terminal::last_login_user), rec::Field("pc_model", &Terminal::pc_model),
      rec::Field("terminal_status", &Terminal::terminal_status),
      rec::Field("local_user_status", &Terminal::local_user_status),
      rec::Field("online_status", &Terminal::online_status),
      rec::Field("last_online_time", &Terminal::last_online_time),
      rec::Field("quill_host_time", &Terminal::quill_host_time), rec::Field("asible_config", &Terminal::asible_config),
      rec::Field("attribute", &Terminal::attribute), rec::Field("strategy_type", &Terminal::strategy_type),
      rec::Field("login_user_name", &Terminal::login_user_name), rec::Field("comment", &Terminal::comment));
};

struct TerminalGroup {
  std::string id;
  std::string name;
  // Spelled "created_by" here, while Organization, LinuxCommand, Permission and Role use
  // "create_by" for the id. Copying a key from one record to another therefore gives the wrong
  // name.
  int64_t created_by_user_id = 0;
  std::string created_by_user_name;
  std::string comment;
  std::string create_time;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &TerminalGroup::id), rec::Field("name", &TerminalGroup::name),
      rec::Field("created_by_user_id", &TerminalGroup::created_by_user_id),
      rec::Field("created_by_user_name", &TerminalGroup::created_by_user_name),
      rec::Field("comment", &TerminalGroup::comment), rec::Field("create_time", &TerminalGroup::create_time));
};

// Used as the answer of the organization routes. Its own id is a text, while the creator's id is
// an integer.
struct Organization {
  std::string id;
  // The parent. Update and name check requests call the same thing "parent_id", so the mapping
  // between the two names has to be made by hand.
  std::string pid;
  std::string name;
  std::string full_name;
  int64_t level = 0;
  // A list of names rather than one joined text. It is Nullable(), so an empty path is written as
  // null and not as [].
  std::vector<std::string> full_path_name;
  int64_t display_order = 0;
  int64_t create_by_user_id = 0;
  std::string created_by_user_name;
  std::string create_time;
  // The keys for the time of change differ between records: "update_at" here, "update_time" in
  // LinuxCommand.
  std::string update_at;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &Organization::id), rec::Field("pid", &Organization::pid),
      rec::Field("name", &Organization::name), rec::Field("full_name", &Organization::full_name),
      rec::Field("level", &Organization::level), rec::Field("full_path_name", &Organization::full_path_name).Nullable(),
      rec::Field("display_order", &Organization::display_order),
      rec::Field("create_by_user_id", &Organization::create_by_user_id),
      rec::Field("created_by_user_name", &Organization::created_by_user_name),
      rec::Field("create_time", &Organization::create_time), rec::Field("update_at", &Organization::update_at));
};

// The innermost record of the chain from Role through Permission to command.
struct LinuxCommand {
  std::string id;
  std::string name;
  std::string path;
  std::string comment;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  std::string update_time;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &LinuxCommand::id), rec::Field("name", &LinuxCommand::name),
      rec::Field("path", &LinuxCommand::path), rec::Field("comment", &LinuxCommand::comment),
      rec::Field("create_by_user_id", &LinuxCommand::create_by_user_id),
      rec::Field("create_by_user_name", &LinuxCommand::create_by_user_name),
      rec::Field("create_time", &LinuxCommand::create_time), rec::Field("update_time", &LinuxCommand::update_time));
};

struct Permission {
  std::string id;
  std::string name;
  std::string comment;
  // Null in the JSON when empty. A permission without commands and one whose commands were not
  // filled in therefore look the same to a client.
  std::vector<LinuxCommand> commands;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &Permission::id), rec::Field("name", &Permission::name),
                  rec::Field("comment", &Permission::comment), rec::Field("commands", &Permission::commands).Nullable(),
                  rec::Field("create_by_user_id", &Permission::create_by_user_id),
                  rec::Field("create_by_user_name", &Permission::create_by_user_name),
                  rec::Field("create_time", &Permission::create_time));
};

struct Role {
  std::string id;
  std::string name;
  std::string comment;
  // Nests complete permissions, each with its own command list, so one role can grow into a large
  // answer.
  std::vector<Permission> permissions;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  // The key is "Permissions" with a capital P, the one place here where key and member name
  // differ. JSON keys are case-sensitive, so bringing it in line with the member would break
  // clients that read it.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &Role::id), rec::Field("name", &Role::name), rec::Field("comment", &Role::comment),
      rec::Field("Permissions", &Role::permissions).Nullable(),
      rec::Field("create_by_user_id", &Role::create_by_user_id),
      rec::Field("create_by_user_name", &Role::create_by_user_name), rec::Field("create_time", &Role::create_time));
};

}  // namespace velk::types
