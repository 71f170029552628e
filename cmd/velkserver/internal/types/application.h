/*
 * Declares the messages for managing applications, the API interfaces they may call and the groups
 * those interfaces are sorted into. A record with members of its own pairs them with a constexpr
 * fields table, which binds each key to a member and says how the key behaves when absent or
 * empty. Requests name their targets by id, name or filter; answers wrap ApiInterface,
 * ApiInterfaceGroup or Application, which refer to one another through ids or a nested
 * ApiInterfaceList. A member that is not in its table does not travel, so members and table must
 * change together.
 */
#pragma once
// Records of the application routes ("/api/v2/application") and of the API-interface catalogue
// ("/api/v2/application/apiinterface"): interfaces, interface groups and their relations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/user.h"

namespace velk::types {

// ---- API interfaces --------------------------------------------------------------------------

struct ApiInterface {
  std::string id;
  std::string name;
  std::string api_path;
  std::string api_method;
  std::string comment;
  bool editable = false;
  std::string group_id;  // empty when in no group
  // Numbers and flags carry initialisers throughout these records because a default-initialised
  // struct would otherwise hold an indeterminate value; strings and vectors start empty by
  // themselves.
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  std::string update_time;
  using S = ApiInterface;
  // No entry here has a modifier, so all eleven keys are written even when their value is empty, 0
  // or false. The string is the name clients see, so a member can be renamed freely but its key
  // cannot.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("api_path", &S::api_path),
                  rec::Field("api_method", &S::api_method), rec::Field("comment", &S::comment),
                  rec::Field("editable", &S::editable), rec::Field("group_id", &S::group_id),
                  rec::Field("create_by_user_id", &S::create_by_user_id),
                  rec::Field("create_by_user_name", &S::create_by_user_name),
                  rec::Field("create_time", &S::create_time), rec::Field("update_time", &S::update_time));
};

// Interface lists are filled element by element from possibly absent interfaces; an absent one
// is written as a null element.
using ApiInterfaceList = std::vector<std::optional<ApiInterface>>;

// Has no id, create_time or update_time, so a caller cannot choose them; they come back in the
// ApiInterface of the answer.
struct CreateApiInterfaceRequest {
  std::string name;
  std::string api_path;
  std::string api_method;
  // Optional on input, so leaving the key out gives false. UpdateApiInterfaceRequest has no such
  // member, which makes this the place where the flag is decided.
  bool editable = false;
  std::string comment;
  std::string group_id;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  using S = CreateApiInterfaceRequest;
  // OneOf limits api_method to the four listed words, so a method such as "PATCH" is not accepted.
  // Keep the list equal to the one in UpdateApiInterfaceRequest, or an interface could be created
  // with a method that an update refuses. The creator's id and name have no Optional and must be
  // sent.
  static constexpr auto fields = rec::Fields(
      rec::Field("name", &S::name), rec::Field("api_path", &S::api_path),
      rec::Field("api_method", &S::api_method).OneOf("POST", "DELETE", "PUT", "GET"),
      rec::Field("editable", &S::editable).Optional(), rec::Field("comment", &S::comment).Optional(),
      rec::Field("group_id", &S::group_id).Optional(), rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("create_by_user_name", &S::create_by_user_name));
};

struct CreateApiInterfaceResponse {
  // Without OmitEmpty an unset value is written as a null under its key, so clients find the key
  // in either case.
  std::optional<ApiInterface> api_interface;
  static constexpr auto fields = rec::Fields(rec::Field("api_interface", &CreateApiInterfaceResponse::api_interface));
};

// Each element is a complete create request with its own creator and group, checked by the same
// table as a single create; one batch can therefore mix groups and creators.
struct BatchCreateApiInterfaceRequest {
  std::vector<CreateApiInterfaceRequest> api_interfaces;
  static constexpr auto fields =
      rec::Fields(rec::Field("api_interfaces", &BatchCreateApiInterfaceRequest::api_interfaces));
};
// Adds no members, so the new interfaces are not handed back as they are after a single create. A
// caller that needs their ids has to look them up by name or list them.
struct BatchCreateApiInterfaceResponse : EmptyRecord {};

struct DeleteApiInterfaceRequest {
  std::string id;
  // Must be sent along with the id; it names the user who deletes, not the one who created the
  // interface.
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &DeleteApiInterfaceRequest::id),
                  rec::Field("delete_by_user_id", &DeleteApiInterfaceRequest::delete_by_user_id));
};
struct DeleteApiInterfaceResponse : EmptyRecord {};

// One delete_by_user_id covers the whole batch, unlike the batch create, where each element names
// its own user.
struct BatchDeleteApiInterfaceRequest {
  std::vector<std::string> ids;
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("ids", &BatchDeleteApiInterfaceRequest::ids),
                  rec::Field("delete_by_user_id", &BatchDeleteApiInterfaceRequest::delete_by_user_id));
};
struct BatchDeleteApiInterfaceResponse : EmptyRecord {};

// Takes its members and table from IdRequest; the separate type keeps this route's request
// distinct from other requests that hold just an id.
struct GetApiInterfaceRequest : IdRequest {};

// An unset interface is written as null here, whereas ExistApiInterfaceByNameResponse drops the
// key.
struct GetApiInterfaceResponse {
  std::optional<ApiInterface> api_interface;
  static constexpr auto fields = rec::Fields(rec::Field("api_interface", &GetApiInterfaceResponse::api_interface));
};

struct ApiInterfaceFilter {
  // Being a std::optional, it tells an absent name filter from one that was sent as empty text.
  std::optional<std::string> name_filter_fuzzy;
  // A plain vector, so an absent key and an empty list look the same to the reader: both leave it
  // with no elements.
  std::vector<std::string> group_filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("name_filter_fuzzy", &ApiInterfaceFilter::name_filter_fuzzy).Optional(),
                  rec::Field("group_filter", &ApiInterfaceFilter::group_filter).Optional());
};

struct ApiInterfaceResponseOption {
  bool need_group_detail_info = false;
  // The flag has no Optional, so a response_option that is sent must contain it.
  // ApiInterfaceGroupResponseOption differs: there both flags may be left out.
  static constexpr auto fields =
      rec::Fields(rec::Field("need_group_detail_info", &ApiInterfaceResponseOption::need_group_detail_info));
};

struct ListApiInterfaceByFilterRequest {
  std::optional<ApiInterfaceFilter> filter;
  std::optional<PagingConfig> paging;  // absent: no paging
  // Absent means that no group details were asked for, the same as need_group_detail_info = false;
  // reading code has to test the optional before the flag.
  std::optional<ApiInterfaceResponseOption> response_option;
  using S = ListApiInterfaceByFilterRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &S::filter).Optional(), rec::Field("paging", &S::paging).Optional(),
                  rec::Field("response_option", &S::response_option).Optional());
};

// The short form of a group, sent beside the interfaces rather than inside them. An interface with
// group_id "g1" is matched to the entry whose id is "g1", so a group shared by many interfaces
// needs to be listed just once.
struct ApiInterfaceGroupInfo {
  std::string id;
  std::string name;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &ApiInterfaceGroupInfo::id), rec::Field("name", &ApiInterfaceGroupInfo::name));
};

struct ListApiInterfaceByFilterResponse {
  int64_t total = 0;
  // Nothing in the record ties count to the length of api_interfaces; the code that fills the
  // answer has to keep them in step.
  int64_t count = 0;
  ApiInterfaceList api_interfaces;
  std::vector<ApiInterfaceGroupInfo> groups;  // only when asked for
  using S = ListApiInterfaceByFilterResponse;
  // Nullable makes an empty interface list go out as null, so clients must accept null there.
  // OmitEmpty drops groups altogether when it is empty, so a reader cannot tell "not asked for"
  // from "asked for, none found".
  static constexpr auto fields = rec::Fields(rec::Field("total", &S::total), rec::Field("count", &S::count),
                                             rec::Field("api_interfaces", &S::api_interfaces).Nullable(),
                                             rec::Field("groups", &S::groups).OmitEmpty());
};

// Selects by application instead of by filter, and offers no response option, which is why its
// answer has no groups member.
struct ListApiInterfaceByApplicationIdRequest {
  std::string application_id;
  std::optional<PagingConfig> paging;  // absent: no paging
  static constexpr auto fields =
      rec::Fields(rec::Field("application_id", &ListApiInterfaceByApplicationIdRequest::application_id),
                  rec::Field("paging", &ListApiInterfaceByApplicationIdRequest::paging).Optional());
};

struct ListApiInterfaceByApplicationIdResponse {
  int64_t total = 0;
  int64_t count = 0;
  // Elements are optional like those of the filtered list, so code that walks it must test each
  // one before use.
  ApiInterfaceList api_interfaces;
  using S = ListApiInterfaceByApplicationIdResponse;
  static constexpr auto fields = rec::Fields(rec::Field("total", &S::total), rec::Field("count", &S::count),
                                             rec::Field("api_interfaces", &S::api_interfaces).Nullable());
};

// The name sits under the key "name", not "name_filter_fuzzy": this asks about one given name,
// while ApiInterfaceFilter narrows a list.
struct ExistApiInterfaceByNameRequest {
  std::string name;
  static constexpr auto fields = rec::Fields(rec::Field("name", &ExistApiInterfaceByNameRequest::name));
};

struct ExistApiInterfaceByNameResponse {
  bool exist = false;
  std::optional<ApiInterface> api_interface;
  // OmitEmpty leaves the api_interface key out when nothing is set, so a negative answer is just
  // {"exist": false}. Clients should branch on exist and not expect a null interface.
  static constexpr auto fields =
      rec::Fields(rec::Field("exist", &ExistApiInterfaceByNameResponse::exist),
                  rec::Field("api_interface", &ExistApiInterfaceByNameResponse::api_interface).OmitEmpty());
};

// Members left out stay unchanged.
struct UpdateApiInterfaceRequest {
  // Selects the interface to change and is not itself changeable. The creator, the times and
  // editable have no member here, so this request cannot alter them.
  std::string id;
  // The optional separates "not sent" from "sent as empty text". With a plain string both would
  // read as "" and a partial update could wipe stored values.
  std::optional<std::string> name;
  std::optional<std::string> api_path;
  std::optional<std::string> api_method;
  std::optional<std::string> api_redirect_address;  // accepted, not used
  std::optional<std::string> comment;
  // Absent keeps the present group. Empty text is a different input, being the value ApiInterface
  // uses for an interface that is in no group.
  std::optional<std::string> group_id;
  int64_t update_by_user_id = 0;
  using S = UpdateApiInterfaceRequest;
  // On api_method, Optional and OneOf work together: the key may be missing, but a method that is
  // sent must be one of the four. The updating user's id is mandatory even when nothing else is
  // sent.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("name", &S::name).Optional(),
                  rec::Field("api_path", &S::api_path).Optional(),
                  rec::Field("api_method", &S::api_method).Optional().OneOf("POST", "DELETE", "PUT", "GET"),
                  rec::Field("api_redirect_address", &S::api_redirect_address).Optional(),
                  rec::Field("comment", &S::comment).Optional(), rec::Field("group_id", &S::group_id).Optional(),
                  rec::Field("update_by_user_id", &S::update_by_user_id));
};

// Carries the interface as a full record rather than just the changed members, so a client can
// replace its own copy with it.
struct UpdateApiInterfaceResponse {
  std::optional<ApiInterface> api_interface;
  static constexpr auto fields = rec::Fields(rec::Field("api_interface", &UpdateApiInterfaceResponse::api_interface));
};

// ---- interface groups ------------------------------------------------------------------------

struct ApiInterfaceGroup {
  std::string id;
  std::string name;
  std::string comment;
  bool editable = false;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  std::string update_time;
  ApiInterfaceList api_interfaces;  // filled when asked for
  // Stays 0 unless it was asked for, and its key is written regardless. A 0 therefore proves an
  // empty group only when the request set need_api_interface_count.
  int64_t api_interface_count = 0;  // filled when asked for
  using S = ApiInterfaceGroup;
  // With Nullable, an empty api_interfaces goes out as null. That covers both a group without
  // interfaces and a request that did not ask for them, so clients must go by what they requested.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("comment", &S::comment),
      rec::Field("editable", &S::editable), rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("create_by_user_name", &S::create_by_user_name), rec::Field("create_time", &S::create_time),
      rec::Field("update_time", &S::update_time), rec::Field("api_interfaces", &S::api_interfaces).Nullable(),
      rec::Field("api_interface_count", &S::api_interface_count));
};

// The two flags are independent and each may be left out. A caller that only shows a number can
// ask for the count and spare itself the list.
struct ApiInterfaceGroupResponseOption {
  bool need_api_interfaces = false;
  bool need_api_interface_count = false;
  static constexpr auto fields = rec::Fields(
      rec::Field("need_api_interfaces", &ApiInterfaceGroupResponseOption::need_api_interfaces).Optional(),
      rec::Field("need_api_interface_count", &ApiInterfaceGroupResponseOption::need_api_interface_count).Optional());
};

struct ApiInterfaceGroupFilter {
  // The single filter of this record; an empty filter object and an absent filter both leave it
  // unset.
  std::optional<std::string> name_filter_fuzzy;
  static constexpr auto fields =
      rec::Fields(rec::Field("name_filter_fuzzy", &ApiInterfaceGroupFilter::name_filter_fuzzy).Optional());
};

// Takes no interface ids, so a group starts without members from this request. They are assigned
// later through the group relation requests, through UpdateApiInterfaceGroupRequest, or by an
// interface's own group_id.
struct CreateApiInterfaceGroupRequest {
  std::string name;
  std::string comment;
  bool editable = false;
  // Mandatory together with create_by_user_name. Both are stored values of ApiInterfaceGroup as
  // well, and UpdateApiInterfaceGroupRequest has no member to change them.
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  using S = CreateApiInterfaceGroupRequest;
  static constexpr auto fields = rec::Fields(
      rec::Field("name", &S::name), rec::Field("comment", &S::comment).Optional(),
      rec::Field("editable", &S::editable).Optional(), rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("create_by_user_name", &S::create_by_user_name));
};

struct CreateApiInterfaceGroupResponse {
  // Uses the same record as reads do, so api_interfaces and api_interface_count are present here
  // too, although the create request has no option to ask for them.
  std::optional<ApiInterfaceGroup> api_interface_group;
  static constexpr auto fields =
      rec::Fields(rec::Field("api_interface_group", &CreateApiInterfaceGroupResponse::api_interface_group));
};

// Names only the group and the deleting user; it has no member that says what should become of the
// interfaces in the group.
struct DeleteApiInterfaceGroupRequest {
  std::string id;
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &DeleteApiInterfaceGroupRequest::id),
                  rec::Field("delete_by_user_id", &DeleteApiInterfaceGroupRequest::delete_by_user_id));
};
struct DeleteApiInterfaceGroupResponse : EmptyRecord {};

// The ids share a single deleting user. The answer has no members of its own, so it does not
// report on the ids one by one.
struct BatchDeleteApiInterfaceGroupRequest {
  std::vector<std::string> ids;
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("ids", &BatchDeleteApiInterfaceGroupRequest::ids),
                  rec::Field("delete_by_user_id", &BatchDeleteApiInterfaceGroupRequest::delete_by_user_id));
};
struct BatchDeleteApiInterfaceGroupResponse : EmptyRecord {};

struct GetApiInterfaceGroupRequest {
  std::string id;
  // Absent means neither the interfaces nor their count were asked for, which is also what both
  // flags give by default.
  std::optional<ApiInterfaceGroupResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetApiInterfaceGroupRequest::id),
                  rec::Field("response_option", &GetApiInterfaceGroupRequest::response_option).Optional());
};

struct GetApiInterfaceGroupResponse {
  // Null in the answer when unset, since the table has no OmitEmpty for it.
  std::optional<ApiInterfaceGroup> api_interface_group;
  static constexpr auto fields =
      rec::Fields(rec::Field("api_interface_group", &GetApiInterfaceGroupResponse::api_interface_group));
};

struct ListApiInterfaceGroupByFilterRequest {
  std::optional<ApiInterfaceGroupFilter> filter;
  std::optional<PagingConfig> paging;  // absent: no paging
  // Applies to the listing as a whole: a caller cannot ask for the interfaces of some groups and
  // only the counts of others.
  std::optional<ApiInterfaceGroupResponseOption> response_option;
  using S = ListApiInterfaceGroupByFilterRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &S::filter).Optional(), rec::Field("paging", &S::paging).Optional(),
                  rec::Field("response_option", &S::response_option).Optional());
};

struct ListApiInterfaceGroupByFilterResponse {
  int64_t total = 0;
  int64_t count = 0;
  // Holds plain groups, not optional ones as in ApiInterfaceList, so its elements need no null
  // test. The interfaces inside each group still do.
  std::vector<ApiInterfaceGroup> api_interface_groups;
  using S = ListApiInterfaceGroupByFilterResponse;
  static constexpr auto fields = rec::Fields(rec::Field("total", &S::total), rec::Field("count", &S::count),
                                             rec::Field("api_interface_groups", &S::api_interface_groups).Nullable());
};

struct ExistApiInterfaceGroupByNameRequest {
  std::string name;
  // Shapes the group that is returned on a match, just as in GetApiInterfaceGroupRequest; it has
  // no bearing on whether the name exists.
  std::optional<ApiInterfaceGroupResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &ExistApiInterfaceGroupByNameRequest::name),
                  rec::Field("response_option", &ExistApiInterfaceGroupByNameRequest::response_option).Optional());
};

struct ExistApiInterfaceGroupByNameResponse {
  bool exist = false;
  std::optional<ApiInterfaceGroup> api_interface_group;
  // The group's key is left out when no group is set, so exist is the member to test first.
  static constexpr auto fields = rec::Fields(
      rec::Field("exist", &ExistApiInterfaceGroupByNameResponse::exist),
      rec::Field("api_interface_group", &ExistApiInterfaceGroupByNameResponse::api_interface_group).OmitEmpty());
};

struct UpdateApiInterfaceGroupRequest {
  std::string id;
  std::optional<std::string> name;     // absent: unchanged
  std::optional<std::string> comment;  // absent: unchanged
  // An optional around a vector keeps three inputs apart: no key, an empty list, and a list with
  // ids. A plain vector would merge the first two, and a rename that sends no ids would look like
  // a request for an empty group.
  std::optional<std::vector<std::string>> api_interface_ids;
  int64_t update_by_user_id = 0;
  using S = UpdateApiInterfaceGroupRequest;
  static constexpr auto fields = rec::Fields(rec::Field("id", &S::id), rec::Field("name", &S::name).Optional(),
                                             rec::Field("comment", &S::comment).Optional(),
                                             rec::Field("api_interface_ids", &S::api_interface_ids).Optional(),
                                             rec::Field("update_by_user_id", &S::update_by_user_id));
};

struct UpdateApiInterfaceGroupResponse {
  // A full group record; the request has no response_option, so a caller cannot choose here
  // whether its interface members are filled.
  std::optional<ApiInterfaceGroup> api_interface_group;
  static constexpr auto fields =
      rec::Fields(rec::Field("api_interface_group", &UpdateApiInterfaceGroupResponse::api_interface_group));
};

// ---- relations -------------------------------------------------------------------------------

struct BatchAddApiInterfaceToApplicationRequest {
  std::string application_id;
  // Only the ids to add, not the resulting set. To replace everything an application may call,
  // UpdateApplicationApiInterfaceRequest is the matching request.
  std::vector<std::string> api_interface_ids;
  int64_t create_by_user_id = 0;
  using S = BatchAddApiInterfaceToApplicationRequest;
  static constexpr auto fields = rec::Fields(rec::Field("application_id", &S::application_id),
                                             rec::Field("api_interface_ids", &S::api_interface_ids),
                                             rec::Field("create_by_user_id", &S::create_by_user_id));
};
struct BatchAddApiInterfaceToApplicationResponse : EmptyRecord {};

// The counterpart of the batch add, with the same ids but a deleting user in place of a creating
// one. Ids that are not listed are not part of the request.
struct BatchRemoveApiInterfaceFromApplicationRequest {
  std::string application_id;
  std::vector<std::string> api_interface_ids;
  int64_t delete_by_user_id = 0;
  using S = BatchRemoveApiInterfaceFromApplicationRequest;
  static constexpr auto fields = rec::Fields(rec::Field("application_id", &S::application_id),
                                             rec::Field("api_interface_ids", &S::api_interface_ids),
                                             rec::Field("delete_by_user_id", &S::delete_by_user_id));
};
struct BatchRemoveApiInterfaceFromApplicationResponse : EmptyRecord {};

// The whole set of interfaces the application may call afterwards.
struct UpdateApplicationApiInterfaceRequest {
  std::string application_id;
  // As this is the whole set, an application that has a and b and is sent [b, c] ends with b and
  // c: a goes and c is new. An empty list therefore leaves it with none, while a missing key is
  // not accepted.
  std::vector<std::string> api_interface_ids;
  int64_t update_by_user_id = 0;
  using S = UpdateApplicationApiInterfaceRequest;
  static constexpr auto fields = rec::Fields(rec::Field("application_id", &S::application_id),
                                             rec::Field("api_interface_ids", &S::api_interface_ids),
                                             rec::Field("update_by_user_id", &S::update_by_user_id));
};
struct UpdateApplicationApiInterfaceResponse : EmptyRecord {};

// The group relations carry no user id, unlike those of an application. ApiInterface has room for
// a single group_id, so an interface can be shown in one group at most, whereas several
// applications can list the same interface.
struct BatchAddApiInterfaceToGroupRequest {
  std::string group_id;
  std::vector<std::string> api_interface_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &BatchAddApiInterfaceToGroupRequest::group_id),
                  rec::Field("api_interface_ids", &BatchAddApiInterfaceToGroupRequest::api_interface_ids));
};
struct BatchAddApiInterfaceToGroupResponse : EmptyRecord {};

struct BatchRemoveApiInterfaceFromGroupRequest {
  // Must be sent even though each interface holds its own group_id; it states which group the ids
  // are to be taken from.
  std::string group_id;
  std::vector<std::string> api_interface_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &BatchRemoveApiInterfaceFromGroupRequest::group_id),
                  rec::Field("api_interface_ids", &BatchRemoveApiInterfaceFromGroupRequest::api_interface_ids));
};
struct BatchRemoveApiInterfaceFromGroupResponse : EmptyRecord {};

// The whole set of interfaces in the group afterwards.
struct UpdateGroupApiInterfaceRequest {
  std::string group_id;
  // Works like the application's whole-set update: a group with a and b that is sent [a] keeps a
  // alone. Use the batch add to extend a group without listing its present members.
  std::vector<std::string> api_interface_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &UpdateGroupApiInterfaceRequest::group_id),
                  rec::Field("api_interface_ids", &UpdateGroupApiInterfaceRequest::api_interface_ids));
};
struct UpdateGroupApiInterfaceResponse : EmptyRecord {};

// ---- applications ----------------------------------------------------------------------------

struct Application {
  std::string id;
  std::string name;
  std::string comment;
  // Optional here so that an answer can show null, while CreateApplicationRequest requires it.
  std::optional<ExpireOption> authorization_expire_option;
  // A plain number without OneOf, so the table does not limit its values; the code that reads or
  // sets it must know them.
  int64_t authorization_status = 0;
  ApiInterfaceList api_interfaces;  // filled when asked for
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  using S = Application;
  // The key and secret are not among these fields. They travel only in
  // ApplicationAuthorizationInfo, so lists and plain reads of applications do not include them. An
  // empty api_interfaces is written as null.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("comment", &S::comment),
      rec::Field("authorization_expire_option", &S::authorization_expire_option),
      rec::Field("authorization_status", &S::authorization_status),
      rec::Field("api_interfaces", &S::api_interfaces).Nullable(),
      rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("create_by_user_name", &S::create_by_user_name), rec::Field("create_time", &S::create_time));
};

// Sent or not as a whole; once sent, its member must be there.
struct ApplicationResponseOption {
  bool need_api_interfaces = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("need_api_interfaces", &ApplicationResponseOption::need_api_interfaces));
};

// Joins an application to its credentials. Both the plain read and the refresh answer with this
// record, so a change to it shows on both routes.
struct ApplicationAuthorizationInfo {
  std::optional<Application> application;
  std::string app_key;
  std::string app_secret;
  // Redact marks app_secret alone, not app_key. The mark belongs to this table entry, so a copy of
  // the secret in another record would need its own.
  static constexpr auto fields =
      rec::Fields(rec::Field("application", &ApplicationAuthorizationInfo::application),
                  rec::Field("app_key", &ApplicationAuthorizationInfo::app_key),
                  rec::Field("app_secret", &ApplicationAuthorizationInfo::app_secret).Redact());
};

// Identifies the application by its id, not by app_key; the key is part of the answer.
struct GetApplicationAuthorizationInfoRequest {
  std::string id;
  std::optional<ApplicationResponseOption> response_option;  // absent: no interfaces
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetApplicationAuthorizationInfoRequest::id),
                  rec::Field("response_option", &GetApplicationAuthorizationInfoRequest::response_option).Optional());
};

struct GetApplicationAuthorizationInfoResponse {
  // Can be null as a whole, and the application inside it can be null too, so a reader has two
  // levels to test.
  std::optional<ApplicationAuthorizationInfo> authorization_info;
  static constexpr auto fields =
      rec::Fields(rec::Field("authorization_info", &GetApplicationAuthorizationInfoResponse::authorization_info));
};

// Has the same shape as the plain read, so only the route tells the two apart. It carries no user
// id, unlike the other requests that change an application.
struct RefreshApplicationAuthorizationInfoRequest {
  std::string id;
  std::optional<ApplicationResponseOption> response_option;  // absent: no interfaces
  using S = RefreshApplicationAuthorizationInfoRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("response_option", &S::response_option).Optional());
};

// Returns key and secret in the same places as the plain read, so a client can take over the
// refreshed values without a second call.
struct RefreshApplicationAuthorizationInfoResponse {
  std::optional<ApplicationAuthorizationInfo> authorization_info;
  static constexpr auto fields =
      rec::Fields(rec::Field("authorization_info", &RefreshApplicationAuthorizationInfoResponse::authorization_info));
};

struct BatchDeleteApplicationRequest {
  // Sent under "ids", whereas the single delete uses "id"; the two bodies are not interchangeable.
  std::vector<std::string> ids;
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("ids", &BatchDeleteApplicationRequest::ids),
                  rec::Field("delete_by_user_id", &BatchDeleteApplicationRequest::delete_by_user_id));
};
struct BatchDeleteApplicationResponse : EmptyRecord {};

struct CreateApplicationRequest {
  std::string name;
  std::string comment;
  // A plain member without Optional, so an application cannot be created without stating how its
  // authorization expires. An update may leave it out.
  ExpireOption authorization_expire_option;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  // Must be sent even if the application is to have no interfaces yet: an empty list is the way to
  // say so, and a missing key is not accepted.
  std::vector<std::string> api_interface_ids;
  using S = CreateApplicationRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &S::name), rec::Field("comment", &S::comment).Optional(),
                  rec::Field("authorization_expire_option", &S::authorization_expire_option),
                  rec::Field("create_by_user_id", &S::create_by_user_id),
                  rec::Field("create_by_user_name", &S::create_by_user_name),
                  rec::Field("api_interface_ids", &S::api_interface_ids));
};

// Brings back the application without credentials, as Application has no room for them. A client
// fetches those with GetApplicationAuthorizationInfoRequest, using the id found here.
struct CreateApplicationResponse {
  std::optional<Application> application;
  static constexpr auto fields = rec::Fields(rec::Field("application", &CreateApplicationResponse::application));
};

struct DeleteApplicationRequest {
  std::string id;
  // Mandatory like the id, so the deletion can be attributed to a user.
  int64_t delete_by_user_id = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &DeleteApplicationRequest::id),
                  rec::Field("delete_by_user_id", &DeleteApplicationRequest::delete_by_user_id));
};
struct DeleteApplicationResponse : EmptyRecord {};

struct GetApplicationRequest {
  std::string id;
  std::optional<ApplicationResponseOption> response_option;  // absent: no interfaces
  // The option as a whole may be missing, but an empty option object is refused because its single
  // flag is not optional.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetApplicationRequest::id),
                  rec::Field("response_option", &GetApplicationRequest::response_option).Optional());
};

struct GetApplicationResponse {
  std::optional<Application> application;
  static constexpr auto fields = rec::Fields(rec::Field("application", &GetApplicationResponse::application));
};

struct ApplicationFilter {
  std::optional<std::string> name_filter_fuzzy;
  // Optional because 0 is also the default status of an Application: a filter on status 0 has to
  // differ from no filter on status at all.
  std::optional<int64_t> authorization_status;
  static constexpr auto fields =
      rec::Fields(rec::Field("name_filter_fuzzy", &ApplicationFilter::name_filter_fuzzy).Optional(),
                  rec::Field("authorization_status", &ApplicationFilter::authorization_status).Optional());
};

struct ListApplicationByFilterRequest {
  std::optional<ApplicationFilter> filter;
  // Mandatory, unlike the paging of the interface and group lists. There an absent paging returns
  // everything; here the caller has to state a page.
  PagingConfig paging;
  std::optional<ApplicationResponseOption> response_option;
  using S = ListApplicationByFilterRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &S::filter).Optional(), rec::Field("paging", &S::paging),
                  rec::Field("response_option", &S::response_option).Optional());
};

struct ListApplicationByFilterResponse {
  int64_t total = 0;
  int64_t count = 0;
  // An empty result is written as null under the key, not as an empty list.
  std::vector<Application> applications;
  using S = ListApplicationByFilterResponse;
  static constexpr auto fields = rec::Fields(rec::Field("total", &S::total), rec::Field("count", &S::count),
                                             rec::Field("applications", &S::applications).Nullable());
};

// Looks for a name and can return the application found, which saves a client a second read by id.
struct ExistApplicationByNameRequest {
  std::string name;
  std::optional<ApplicationResponseOption> response_option;  // absent: no interfaces
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &ExistApplicationByNameRequest::name),
                  rec::Field("response_option", &ExistApplicationByNameRequest::response_option).Optional());
};

struct ExistApplicationByNameResponse {
  bool exist = false;
  std::optional<Application> application;
  // The application key disappears when nothing was found, so its absence goes together with exist
  // = false and is no error.
  static constexpr auto fields =
      rec::Fields(rec::Field("exist", &ExistApplicationByNameResponse::exist),
                  rec::Field("application", &ExistApplicationByNameResponse::application).OmitEmpty());
};

// Members left out stay unchanged.
struct UpdateApplicationRequest {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> comment;
  std::optional<ExpireOption> authorization_expire_option;
  // Sending 0 is a real change to status 0; leaving the key out keeps the stored status. That is
  // why this is not a plain number.
  std::optional<int64_t> authorization_status;
  // Absent keeps the present interfaces. An empty list is a value in its own right and must not be
  // treated as absent, so test the optional and not the size of the list.
  std::optional<std::vector<std::string>> api_interface_ids;
  int64_t update_by_user_id = 0;
  using S = UpdateApplicationRequest;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name).Optional(), rec::Field("comment", &S::comment).Optional(),
      rec::Field("authorization_expire_option", &S::authorization_expire_option).Optional(),
      rec::Field("authorization_status", &S::authorization_status).Optional(),
      rec::Field("api_interface_ids", &S::api_interface_ids).Optional(),
      rec::Field("update_by_user_id", &S::update_by_user_id));
};

// The request has no response_option, so unlike a read it gives the caller no say over whether
// api_interfaces is filled.
struct UpdateApplicationResponse {
  std::optional<Application> application;
  static constexpr auto fields = rec::Fields(rec::Field("application", &UpdateApplicationResponse::application));
};

}  // namespace velk::types
