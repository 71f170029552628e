/*
 * Describes the messages for terminal users, their password states and policies, authentication
 * sources, login logs and redirects. Changes come in two styles: password-state options are
 * partial, with an unset member keeping its value, while a password policy is sent whole. User
 * answers wrap what may be absent in std::optional, which is written as null. Entries marked
 * Form() belong to lookups by id, and those marked Redact() carry passwords; both marks have to
 * survive any edit of a table.
 */
#pragma once
// Records of the terminal-user routes ("/api/v2/users"), their passwords, password policies and
// redirects.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// ---- users -----------------------------------------------------------------------------------

struct TerminalUser {
  // User ids are strings throughout these records, so they should be passed on as text and not
  // turned into numbers.
  std::string id;
  std::string user_account;
  std::string name;
  std::string display_name;
  int64_t status = 0;
  // Marked Nullable(), so a client should accept null as well as an array for a user's roles.
  std::vector<std::string> role_names;
  std::string area_id;
  std::string area_name;
  std::string datasource_name;
  // The spelling "telphone_number" is the JSON key in the user, creation and update records alike.
  // Correcting it in one of them would break clients and make the records disagree.
  std::string telphone_number;
  std::string employee_id;
  std::string email;
  std::string login_time_config;
  std::string last_active_time;
  std::string principal_name;
  using S = TerminalUser;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("user_account", &S::user_account), rec::Field("name", &S::name),
      rec::Field("display_name", &S::display_name), rec::Field("status", &S::status),
      rec::Field("role_names", &S::role_names).Nullable(), rec::Field("area_id", &S::area_id),
      rec::Field("area_name", &S::area_name), rec::Field("datasource_name", &S::datasource_name),
      rec::Field("telphone_number", &S::telphone_number), rec::Field("employee_id", &S::employee_id),
      rec::Field("email", &S::email), rec::Field("login_time_config", &S::login_time_config),
      rec::Field("last_active_time", &S::last_active_time), rec::Field("principal_name", &S::principal_name));
};

// Every member left unset keeps the current value.
struct UpdateUserPasswordStateOption {
  // The optional bools separate "set to false" from "leave alone": {"allow_change_password":
  // false} takes the permission away, while {} changes nothing. Test has_value() first, since an
  // optional<bool> used as a condition is true for a stored false.
  std::optional<bool> force_change_password_on_next_login;
  std::optional<bool> allow_change_password;
  std::optional<bool> password_never_expired;
  // A sent empty string is still a set value, so it must not be treated as if the key had been
  // left out.
  std::optional<std::string> password_expired_time;
  using S = UpdateUserPasswordStateOption;
  static constexpr auto fields =
      rec::Fields(rec::Field("force_change_password_on_next_login", &S::force_change_password_on_next_login).Optional(),
                  rec::Field("allow_change_password", &S::allow_change_password).Optional(),
                  rec::Field("password_never_expired", &S::password_never_expired).Optional(),
                  rec::Field("password_expired_time", &S::password_expired_time).Optional());
};

// All sixteen settings must be sent.
struct UpdatePasswordPolicy {
  // Both expirations are in seconds, so a limit of 90 days is sent as 90 * 86,400 = 7,776,000.
  // Nothing here checks that the minimum is below the maximum or that a value is not negative.
  int64_t maximum_password_expiration = 0;  // seconds
  int64_t minimum_password_expiration = 0;  // seconds
  int64_t minimum_password_length = 0;
  int64_t minimum_password_character_classes_number = 0;
  int64_t old_keys_kept_number = 0;
  int64_t maximum_password_failures_before_lockout = 0;
  // This and the lockout time below carry their unit in the name; the two expirations above do
  // not, though they are in seconds too.
  int64_t maximum_failure_count_reset_interval_seconds = 0;
  int64_t password_lockout_seconds = 0;
  bool force_contains_uppercase = false;
  bool force_contains_lowercase = false;
  bool force_contains_special_characters = false;
  bool force_contains_numbers = false;
  bool forbidden_contains_username = false;
  bool open_dict_check = false;
  bool forbidden_palindrome = false;
  bool forbiddenSeqCharacters = false;
  using S = UpdatePasswordPolicy;
  // None of the entries is Optional(): a policy replaces the settings as a whole, so a client that
  // wants to change one has to send the other fifteen with their current values. PasswordPolicy
  // repeats the same sixteen keys, so a setting added here usually belongs there too.
  static constexpr auto fields = rec::Fields(
      rec::Field("maximum_password_expiration", &S::maximum_password_expiration),
      rec::Field("minimum_password_expiration", &S::minimum_password_expiration),
      rec::Field("minimum_password_length", &S::minimum_password_length),
      rec::Field("minimum_password_character_classes_number", &S::minimum_password_character_classes_number),
      rec::Field("old_keys_kept_number", &S::old_keys_kept_number),
      rec::Field("maximum_password_failures_before_lockout", &S::maximum_password_failures_before_lockout),
      rec::Field("maximum_failure_count_reset_interval_seconds", &S::maximum_failure_count_reset_interval_seconds),
      rec::Field("password_lockout_seconds", &S::password_lockout_seconds),
      rec::Field("force_contains_uppercase", &S::force_contains_uppercase),
      rec::Field("force_contains_lowercase", &S::force_contains_lowercase),
      rec::Field("force_contains_special_characters", &S::force_contains_special_characters),
      rec::Field("force_contains_numbers", &S::force_contains_numbers),
      rec::Field("forbidden_contains_username", &S::forbidden_contains_username),
      rec::Field("open_dict_check", &S::open_dict_check), rec::Field("forbidden_palindrome", &S::forbidden_palindrome),
      rec::Field("forbiddenSeqCharacters", &S::forbiddenSeqCharacters));
};

// Only the account and the password are expected from the client; the table marks the rest
// Optional(). A left-out string stays empty, so the handler cannot tell it from one that was sent
// empty.
struct CreateUserRequest {
  std::string user_account;
  std::string name;
  std::string display_name;
  // Its table entry is marked Redact(). A password added to another record needs the same mark, as
  // the reset request further down has it.
  std::string password;
  std::string datasource_id;
  std::string organization_id;
  std::string telphone_number;
  std::string employee_id;
  std::string email;
  bool associate_default_usergroup = false;
  // Kept as text because the position carries meaning: "0010" has four positions, but as a number
  // it would become 10 and lose the first two.
  std::string login_time_config;  // one decimal digit per position
  // Both objects may be left out. If a policy is sent, it has to be complete, while a password
  // state may set just some of its members.
  std::optional<UpdateUserPasswordStateOption> password_state;
  std::optional<UpdatePasswordPolicy> password_policy;
  using S = CreateUserRequest;
  static constexpr auto fields = rec::Fields(
      rec::Field("user_account", &S::user_account), rec::Field("name", &S::name).Optional(),
      rec::Field("display_name", &S::display_name).Optional(), rec::Field("password", &S::password).Redact(),
      rec::Field("datasource_id", &S::datasource_id).Optional(),
      rec::Field("organization_id", &S::organization_id).Optional(),
      rec::Field("telphone_number", &S::telphone_number).Optional(),
      rec::Field("employee_id", &S::employee_id).Optional(), rec::Field("email", &S::email).Optional(),
      rec::Field("associate_default_usergroup", &S::associate_default_usergroup).Optional(),
      rec::Field("login_time_config", &S::login_time_config).Optional(),
      rec::Field("password_state", &S::password_state).Optional(),
      rec::Field("password_policy", &S::password_policy).Optional());
};

struct CreateUserResponse {
  // Null when there is no user to return. Apart from this null the answer carries no reason for a
  // missing user.
  std::optional<TerminalUser> user;
  static constexpr auto fields = rec::Fields(rec::Field("user", &CreateUserResponse::user));
};

// An expiry setting; "expire_time" counts only when "never_expire" is false.
struct ExpireOption {
  // Not marked Optional, while "expire_time" is. {"never_expire": true} is therefore complete by
  // itself, but with false the time should be sent too, since a left-out one stays an empty string
  // and nothing here rejects that.
  bool never_expire = false;
  std::string expire_time;
  static constexpr auto fields = rec::Fields(rec::Field("never_expire", &ExpireOption::never_expire),
                                             rec::Field("expire_time", &ExpireOption::expire_time).Optional());
};

// Mixes two kinds of members. Those without Optional() are expected with every update, so a client
// has to send the current name and display name even when it changes only the email.
struct UpdateUserRequest {
  std::string id;
  std::string name;
  std::string display_name;
  // May be left out, yet it is a plain string, so left out and sent empty look the same to the
  // handler. The three members below use std::optional and keep the two cases apart.
  std::string organization_id;
  // Unset means that the key was not sent, while an empty string is a sent value. {"email": ""}
  // and a request without "email" therefore reach the handler as different cases.
  std::optional<std::string> telphone_number;
  std::optional<std::string> employee_id;
  std::optional<std::string> email;
  // Has no Optional() mark, so it is expected with each update. Its default false cannot be told
  // from a sent false, so it must not be read as "unchanged".
  bool adddomain_no_limit = false;
  // Held directly, not in a std::optional, because an object whose members are all unset already
  // means "change nothing".
  UpdateUserPasswordStateOption password_state;
  ExpireOption expire_option;
  std::optional<UpdatePasswordPolicy> password_policy;
  using S = UpdateUserRequest;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("display_name", &S::display_name),
      rec::Field("organization_id", &S::organization_id).Optional(),
      rec::Field("telphone_number", &S::telphone_number).Optional(),
      rec::Field("employee_id", &S::employee_id).Optional(), rec::Field("email", &S::email).Optional(),
      rec::Field("adddomain_no_limit", &S::adddomain_no_limit), rec::Field("password_state", &S::password_state),
      rec::Field("expire_option", &S::expire_option), rec::Field("password_policy", &S::password_policy).Optional());
};
struct UpdateUserResponse : EmptyRecord {};

// The id is not marked Form() here, while the lookup by id below has that mark on the same key.
struct DeleteUserRequest {
  std::string user_id;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &DeleteUserRequest::user_id));
};
struct DeleteUserResponse : EmptyRecord {};

struct GetUserInfoByIdRequest {
  std::string user_id;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &GetUserInfoByIdRequest::user_id).Form());
};

// The state as read back, the counterpart of UpdateUserPasswordStateOption. The keys are the same,
// but the members are plain, because an answer reports a value for each of them. Sending such a
// state back as an update would set all four members.
struct PasswordState {
  bool force_change_password_on_next_login = false;
  bool allow_change_password = false;
  bool password_never_expired = false;
  std::string password_expired_time;
  using S = PasswordState;
  static constexpr auto fields =
      rec::Fields(rec::Field("force_change_password_on_next_login", &S::force_change_password_on_next_login),
                  rec::Field("allow_change_password", &S::allow_change_password),
                  rec::Field("password_never_expired", &S::password_never_expired),
                  rec::Field("password_expired_time", &S::password_expired_time));
};

struct GetUserInfoByIdResponse {
  // The three parts are separate optionals, so a present user does not promise a present password
  // state or expiry option.
  std::optional<TerminalUser> user;
  std::optional<PasswordState> password_state;  // null when it was not looked up
  std::optional<ExpireOption> expire_option;
  using S = GetUserInfoByIdResponse;
  static constexpr auto fields =
      rec::Fields(rec::Field("user", &S::user), rec::Field("password_state", &S::password_state),
                  rec::Field("expire_option", &S::expire_option));
};

// One authentication source of a user.
struct AuthenticationConfigure {
  // The keys "sourceId" and "userId" in the authentication records are in mixed case, unlike
  // "user_id" elsewhere, and have to match exactly. A left-out "sourceId" stays an empty string.
  std::string sourceId;
  // A std::map keeps one value for each key and is walked in key order, so the order in which a
  // client sent the settings is not preserved.
  std::map<std::string, std::string> addition_config;
  static constexpr auto fields =
      rec::Fields(rec::Field("sourceId", &AuthenticationConfigure::sourceId).Optional(),
                  rec::Field("addition_config", &AuthenticationConfigure::addition_config).Optional().Nullable());
};

struct ModifyUserAuthenticationConfigureRequest {
  std::string userId;
  // Presence can be tested here, so a request without a primary source is distinct from one whose
  // primary source is an empty object.
  std::optional<AuthenticationConfigure> primary;
  // A plain vector has no state for "not sent": a left-out list and [] both reach the handler as
  // an empty one. Only "primary" can express that it was left out.
  std::vector<AuthenticationConfigure> others;
  using S = ModifyUserAuthenticationConfigureRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("userId", &S::userId), rec::Field("primary", &S::primary).Optional(),
                  rec::Field("others", &S::others).Optional().Nullable());
};
struct ModifyUserAuthenticationConfigureResponse : EmptyRecord {};

struct GetUserAuthenticationConfigureRequest {
  std::string userId;
  static constexpr auto fields = rec::Fields(rec::Field("userId", &GetUserAuthenticationConfigureRequest::userId));
};

struct GetUserAuthenticationConfigureResponse {
  // Not optional, unlike in the request that modifies it: the answer carries a primary source in
  // any case, with an empty "sourceId" if none was filled in.
  AuthenticationConfigure primary;
  std::vector<AuthenticationConfigure> others;
  static constexpr auto fields =
      rec::Fields(rec::Field("primary", &GetUserAuthenticationConfigureResponse::primary),
                  rec::Field("others", &GetUserAuthenticationConfigureResponse::others).Nullable());
};

// Each item is a full creation request with its own account, password and options, and the
// Redact() mark on the password comes with the item's table.
struct BatchCreateUserRequest {
  std::vector<CreateUserRequest> users;
  static constexpr auto fields = rec::Fields(rec::Field("users", &BatchCreateUserRequest::users));
};

// "response" is null when every item succeeded.
struct BatchCreateUserResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchCreateUserResponse::response));
};

// The answer to this request is an empty record, so it cannot name which of the users failed.
// Deleting terminals in a batch, in contrast, has an outcome member.
struct BatchDeleteUserRequest {
  std::vector<std::string> user_ids;
  static constexpr auto fields = rec::Fields(rec::Field("user_ids", &BatchDeleteUserRequest::user_ids));
};
struct BatchDeleteUserResponse : EmptyRecord {};

// The setting is sent whole: there is no way here to change a single position, so a client sends
// the full string again.
struct UpdateUserLoginTimeConfigRequest {
  std::string user_id;
  std::string login_time_config;  // one decimal digit per position
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &UpdateUserLoginTimeConfigRequest::user_id),
                  rec::Field("login_time_config", &UpdateUserLoginTimeConfigRequest::login_time_config));
};
struct UpdateUserLoginTimeConfigResponse : EmptyRecord {};

// One setting for the whole list; users who need different settings take separate requests.
// Nothing here checks the string for length or for characters other than digits.
struct BatchUpdateUserLoginTimeConfigRequest {
  std::vector<std::string> user_ids;
  std::string login_time_config;  // one decimal digit per position
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchUpdateUserLoginTimeConfigRequest::user_ids),
                  rec::Field("login_time_config", &BatchUpdateUserLoginTimeConfigRequest::login_time_config));
};

struct BatchUpdateUserLoginTimeConfigResponse {
  // Optional, so it can be null, unlike the plain outcome of the password reset.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchUpdateUserLoginTimeConfigResponse::response));
};

struct ListDataSourceRequest : EmptyRecord {};

struct DataSource {
  std::string id;
  std::string name;
  static constexpr auto fields = rec::Fields(rec::Field("id", &DataSource::id), rec::Field("name", &DataSource::name));
};

struct ListDataSourceResponse {
  // Marked Nullable(), so a client should be ready for null where it expects a list.
  std::vector<DataSource> datasources;
  static constexpr auto fields =
      rec::Fields(rec::Field("datasources", &ListDataSourceResponse::datasources).Nullable());
};

// Each criterion is a list, so several values can be sent for one member. The lists are plain
// vectors: a left-out key and [] are the same here, in contrast to the id lists of the terminal
// filters, where [] has a meaning of its own.
struct UserFilter {
  std::vector<std::string> useraccount_filter;
  std::vector<std::string> name_filter;
  std::vector<std::string> organization_id_filter;
  std::vector<std::string> group_id_filter;
  std::vector<std::string> role_id_filter;
  // A list of numbers among lists of strings, so [0] asks for status 0 while an empty list names
  // no status at all; 0 needs no special treatment here.
  std::vector<int64_t> status_filter;
  std::vector<std::string> last_active_time_filter;
  std::vector<std::string> datasource_id_filter;
  std::vector<std::string> email_filter;
  std::vector<std::string> employee_id_filter;
  using S = UserFilter;
  static constexpr auto fields =
      rec::Fields(rec::Field("useraccount_filter", &S::useraccount_filter).Optional(),
                  rec::Field("name_filter", &S::name_filter).Optional(),
                  rec::Field("organization_id_filter", &S::organization_id_filter).Optional(),
                  rec::Field("group_id_filter", &S::group_id_filter).Optional(),
                  rec::Field("role_id_filter", &S::role_id_filter).Optional(),
                  rec::Field("status_filter", &S::status_filter).Optional(),
                  rec::Field("last_active_time_filter", &S::last_active_time_filter).Optional(),
                  rec::Field("datasource_id_filter", &S::datasource_id_filter).Optional(),
                  rec::Field("email_filter", &S::email_filter).Optional(),
                  rec::Field("employee_id_filter", &S::employee_id_filter).Optional());
};

struct ListTerminalUserByFilterRequest {
  // A missing filter and one whose lists are all empty carry the same information, so a handler
  // should treat them alike.
  std::optional<UserFilter> filter;
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("filter", &ListTerminalUserByFilterRequest::filter).Optional(),
                                             rec::Field("paging", &ListTerminalUserByFilterRequest::paging));
};

struct ListTerminalUserByFilterResponse {
  // Both counters have to be set by the code that fills the answer; neither follows from the size
  // of "users".
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalUser> users;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListTerminalUserByFilterResponse::count),
                                             rec::Field("total", &ListTerminalUserByFilterResponse::total),
                                             rec::Field("users", &ListTerminalUserByFilterResponse::users).Nullable());
};

// Unlike the filter request above, it carries no filter object: one user is named and the log is
// narrowed only by paging.
struct ListLoginLogByUserIdRequest {
  PagingConfig paging;
  std::string user_id;
  static constexpr auto fields = rec::Fields(rec::Field("paging", &ListLoginLogByUserIdRequest::paging),
                                             rec::Field("user_id", &ListLoginLogByUserIdRequest::user_id));
};

// The entry names the user by account and the terminal by "devsn" and host name; it holds neither
// a user id nor a terminal id. A reader who needs those has to find them from these values.
struct UserLoginLog {
  std::string user_account;
  std::string devsn;
  std::string hostname;
  int64_t registry_status = 0;
  std::string action;
  std::string action_time;
  using S = UserLoginLog;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_account", &S::user_account), rec::Field("devsn", &S::devsn),
                  rec::Field("hostname", &S::hostname), rec::Field("registry_status", &S::registry_status),
                  rec::Field("action", &S::action), rec::Field("action_time", &S::action_time));
};

struct ListLoginLogByUserIdResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<UserLoginLog> logs;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListLoginLogByUserIdResponse::count),
                                             rec::Field("total", &ListLoginLogByUserIdResponse::total),
                                             rec::Field("logs", &ListLoginLogByUserIdResponse::logs).Nullable());
};

// The status is a bare number with default 0, and nothing here limits it to known values. It is
// not marked Optional, as 0 could not be told from a missing status afterwards.
struct UpdateTerminalUserStatusRequest {
  std::string user_id;
  int64_t user_status = 0;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &UpdateTerminalUserStatusRequest::user_id),
                                             rec::Field("user_status", &UpdateTerminalUserStatusRequest::user_status));
};
struct UpdateTerminalUserStatusResponse : EmptyRecord {};

// One status for all the listed users. Unlike the single update, the answer has an outcome member,
// so a partial failure can be reported.
struct BatchUpdateTerminalUserStatusRequest {
  std::vector<std::string> user_ids;
  int64_t user_status = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchUpdateTerminalUserStatusRequest::user_ids),
                  rec::Field("user_status", &BatchUpdateTerminalUserStatusRequest::user_status));
};

struct BatchUpdateTerminalUserStatusResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchUpdateTerminalUserStatusResponse::response));
};

// Only ids are sent, and the answer is an empty record without room for single failures.
struct BatchUnlockUserRequest {
  std::vector<std::string> user_ids;
  static constexpr auto fields = rec::Fields(rec::Field("user_ids", &BatchUnlockUserRequest::user_ids));
};
struct BatchUnlockUserResponse : EmptyRecord {};

// ---- passwords and redirects -----------------------------------------------------------------

struct BatchDeleteUserRedirectRequest {
  std::vector<std::string> user_ids;
  static constexpr auto fields = rec::Fields(rec::Field("user_ids", &BatchDeleteUserRedirectRequest::user_ids));
};
struct BatchDeleteUserRedirectResponse : EmptyRecord {};

// A pair of addresses held as plain text; nothing in the record parses them or checks that they
// are well formed.
struct UserRedirect {
  std::string source_url;
  std::string target_url;
  static constexpr auto fields = rec::Fields(rec::Field("source_url", &UserRedirect::source_url),
                                             rec::Field("target_url", &UserRedirect::target_url));
};

// Every listed user gets the same list of redirects, since the pairs are not tied to single users.
// The key is the singular "redirect" although it holds a list.
struct BatchUpdateUserRedirectReqeust {
  std::vector<std::string> user_ids;
  std::vector<UserRedirect> redirect;
  static constexpr auto fields = rec::Fields(rec::Field("user_ids", &BatchUpdateUserRedirectReqeust::user_ids),
                                             rec::Field("redirect", &BatchUpdateUserRedirectReqeust::redirect));
};
struct BatchUpdateUserRedirectResponse : EmptyRecord {};

// One password is set for all the listed users. The state option can be sent with it, so that, for
// example, a forced change at the next login comes in the same request; left out, it is unset
// here, not an option with empty members.
struct BatchResetUserPasswordRequest {
  std::vector<std::string> user_ids;
  std::string password;
  std::optional<UpdateUserPasswordStateOption> password_state_option;
  static constexpr auto fields = rec::Fields(
      rec::Field("user_ids", &BatchResetUserPasswordRequest::user_ids),
      rec::Field("password", &BatchResetUserPasswordRequest::password).Redact(),
      rec::Field("password_state_option", &BatchResetUserPasswordRequest::password_state_option).Optional());
};

// Unlike the other batch answers, "response" is written even when every user succeeded.
struct BatchResetUserPasswordResponse {
  // A plain member and not a std::optional, so there is no null to check for, and a reader has to
  // look into the outcome to learn whether something failed.
  CommonBatchResponse response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchResetUserPasswordResponse::response));
};

// "user_ids" holds the ids joined by commas.
struct BatchGetUserPasswordStateRequest {
  // One string and not a list: for three users it is "3,8,15", and the handler has to split it at
  // the commas. Nothing here removes blanks, empty pieces or repeated ids.
  std::string user_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchGetUserPasswordStateRequest::user_ids).Form());
};

// Each entry repeats the user id, so match answers to users by id and not by their place in the
// list. The state is null when there is none for that user, which keeps the entry itself in the
// answer.
struct UserPasswordState {
  std::string user_id;
  std::optional<PasswordState> password_state;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &UserPasswordState::user_id),
                                             rec::Field("password_state", &UserPasswordState::password_state));
};

struct BatchGetUserPasswordStateResponse {
  std::vector<UserPasswordState> password_states;
  static constexpr auto fields =
      rec::Fields(rec::Field("password_states", &BatchGetUserPasswordStateResponse::password_states).Nullable());
};

// A left-out "password_state_option" binds as an option that changes nothing.
struct BatchUpdateUserPasswordStateRequest {
  std::vector<std::string> user_ids;
  // Not a std::optional, unlike the same member in the reset request. The handler therefore sees
  // an option in any case and has to check its members one by one.
  UpdateUserPasswordStateOption password_state_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchUpdateUserPasswordStateRequest::user_ids),
                  rec::Field("password_state_option", &BatchUpdateUserPasswordStateRequest::password_state_option));
};
struct BatchUpdateUserPasswordStateResponse : EmptyRecord {};

// A stored policy: the sixteen settings of UpdatePasswordPolicy with an id and a name in front.
// The tables are written out separately, so a key changed in one has to be changed in the other,
// or a policy that was read could not be sent back under the same keys.
struct PasswordPolicy {
  // An unsigned number, while the user ids in these records are strings; the two kinds of id must
  // not be mixed. UpdatePasswordPolicy has no id, so an update cannot select a policy by it.
  uint64_t id = 0;
  std::string name;
  int64_t maximum_password_expiration = 0;  // seconds
  int64_t minimum_password_expiration = 0;  // seconds
  int64_t minimum_password_length = 0;
  int64_t minimum_password_character_classes_number = 0;
  int64_t old_keys_kept_number = 0;
  int64_t maximum_password_failures_before_lockout = 0;
  int64_t maximum_failure_count_reset_interval_seconds = 0;
  int64_t password_lockout_seconds = 0;
  bool force_contains_uppercase = false;
  bool force_contains_lowercase = false;
  bool force_contains_special_characters = false;
  bool force_contains_numbers = false;
  bool forbidden_contains_username = false;
  bool open_dict_check = false;
  bool forbidden_palindrome = false;
  // The only setting whose key is in mixed case; both policy records use this same spelling.
  bool forbiddenSeqCharacters = false;
  using S = PasswordPolicy;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name),
      rec::Field("maximum_password_expiration", &S::maximum_password_expiration),
      rec::Field("minimum_password_expiration", &S::minimum_password_expiration),
      rec::Field("minimum_password_length", &S::minimum_password_length),
      rec::Field("minimum_password_character_classes_number", &S::minimum_password_character_classes_number),
      rec::Field("old_keys_kept_number", &S::old_keys_kept_number),
      rec::Field("maximum_password_failures_before_lockout", &S::maximum_password_failures_before_lockout),
      rec::Field("maximum_failure_count_reset_interval_seconds", &S::maximum_failure_count_reset_interval_seconds),
      rec::Field("password_lockout_seconds", &S::password_lockout_seconds),
      rec::Field("force_contains_uppercase", &S::force_contains_uppercase),
      rec::Field("force_contains_lowercase", &S::force_contains_lowercase),
      rec::Field("force_contains_special_characters", &S::force_contains_special_characters),
      rec::Field("force_contains_numbers", &S::force_contains_numbers),
      rec::Field("forbidden_contains_username", &S::forbidden_contains_username),
      rec::Field("open_dict_check", &S::open_dict_check), rec::Field("forbidden_palindrome", &S::forbidden_palindrome),
      rec::Field("forbiddenSeqCharacters", &S::forbiddenSeqCharacters));
};

struct GetDefaultUserPasswordPolicyResponse {
  // Null when there is no default policy to show, which differs from a policy whose settings are
  // all 0 or false.
  std::optional<PasswordPolicy> password_policy;
  static constexpr auto fields =
      rec::Fields(rec::Field("password_policy", &GetDefaultUserPasswordPolicyResponse::password_policy));
};

// Takes the settings alone, without an id or a name, as the route already determines which policy
// is meant.
struct UpdateDefaultUserPasswordPolicyRequest {
  UpdatePasswordPolicy password_policy;
  static constexpr auto fields =
      rec::Fields(rec::Field("password_policy", &UpdateDefaultUserPasswordPolicyRequest::password_policy));
};
struct UpdateDefaultUserPasswordPolicyResponse : EmptyRecord {};

// "user_ids" holds the ids joined by commas.
struct BatchGetUserPasswordPolicyRequest {
  std::string user_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchGetUserPasswordPolicyRequest::user_ids).Form());
};

// Pairs a user with a policy so that a user without one still has an entry, with the policy as
// null.
struct UserPasswordPolicy {
  std::string user_id;
  std::optional<PasswordPolicy> password_policy;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &UserPasswordPolicy::user_id),
                                             rec::Field("password_policy", &UserPasswordPolicy::password_policy));
};

struct BatchGetUserPasswordPolicyResponse {
  std::vector<UserPasswordPolicy> password_policies;
  static constexpr auto fields =
      rec::Fields(rec::Field("password_policies", &BatchGetUserPasswordPolicyResponse::password_policies).Nullable());
};

// The lookup for a single user: the key is "user_id" and holds one id, where the batch lookup has
// "user_ids" with commas.
struct GetUserPasswordPolicyRequest {
  std::string user_id;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &GetUserPasswordPolicyRequest::user_id).Form());
};

struct GetUserPasswordPolicyResponse {
  std::optional<PasswordPolicy> password_policy;
  static constexpr auto fields =
      rec::Fields(rec::Field("password_policy", &GetUserPasswordPolicyResponse::password_policy));
};

// The policy's key is "update_policy" here but "password_policy" in the update of the default. The
// same complete set of settings is meant for each listed user, and the empty answer cannot report
// single failures.
struct BatchUpdateUserPasswordPolicyRequest {
  std::vector<std::string> user_ids;
  UpdatePasswordPolicy update_policy;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_ids", &BatchUpdateUserPasswordPolicyRequest::user_ids),
                  rec::Field("update_policy", &BatchUpdateUserPasswordPolicyRequest::update_policy));
};
struct BatchUpdateUserPasswordPolicyResponse : EmptyRecord {};

}  // namespace velk::types
