/*
 * Describes the JSON bodies for creating, changing, deleting, reading and listing storages, and
 * for checking whether a name exists. NetworkStorage is the common answer, and the grants travel
 * inside it as a list of AuthorizedObject. Create and update take that same list, while the reads
 * return it on request through NetworkStorageResponseOption. Permitted values for protocol, mount
 * mode and object type are declared on the fields with OneOf(), so they are part of the record and
 * not of the code that uses it.
 */
#pragma once
// Records of the network storage routes ("/api/v2/storage"): NFS or SMB shares and the users,
// user groups and user organizations allowed to mount them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// An object that may use a storage: a user (4), a user group (5) or a user organization (6).
struct AuthorizedObject {
  // The allowed values are written as texts in OneOf() although the member is an integer. For
  // example 5 grants a user group, while 7 is not in the set. Nor is the default 0, so code that
  // builds a grant has to set the type.
  int64_t object_type = 0;
  std::string object_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("object_type", &AuthorizedObject::object_type).OneOf("4", "5", "6"),
                  rec::Field("object_id", &AuthorizedObject::object_id));
};

struct NetworkStorage {
  std::string id;
  std::string name;
  std::string address;
  std::string protocol;
  std::string mount_mode;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::string create_time;
  // OmitEmpty() drops the key when the list is empty. A storage without grants and one read
  // without asking for them therefore look the same to a client.
  std::vector<AuthorizedObject> objects;
  using S = NetworkStorage;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("address", &S::address),
                  rec::Field("protocol", &S::protocol), rec::Field("mount_mode", &S::mount_mode),
                  rec::Field("create_by_user_id", &S::create_by_user_id),
                  rec::Field("create_by_user_name", &S::create_by_user_name),
                  rec::Field("create_time", &S::create_time), rec::Field("objects", &S::objects).OmitEmpty());
};

struct CreateNetworkStorageRequest {
  std::string name;
  std::string address;
  std::string protocol;
  std::string mount_mode;
  // An integer here, whereas the organization create requests send the creator's id as a text.
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  // May be left out; the storage is then created from an empty list of grants.
  std::vector<AuthorizedObject> objects;
  using S = CreateNetworkStorageRequest;
  // The choices are exact upper-case texts: "NFS" matches, "nfs" is not among them. Grants in
  // "objects" are restricted by the OneOf() of their own record.
  static constexpr auto fields = rec::Fields(
      rec::Field("name", &S::name), rec::Field("address", &S::address),
      rec::Field("protocol", &S::protocol).OneOf("NFS", "SMB"),
      rec::Field("mount_mode", &S::mount_mode).OneOf("RW", "RO"),
      rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("create_by_user_name", &S::create_by_user_name), rec::Field("objects", &S::objects).Optional());
};

struct CreateNetworkStorageResponse {
  std::optional<NetworkStorage> network_storage;
  static constexpr auto fields =
      rec::Fields(rec::Field("network_storage", &CreateNetworkStorageResponse::network_storage));
};

// A partial change: an unset member is not changed.
struct UpdateNetworkStorageRequest {
  std::string id;
  // std::optional keeps an unset name apart from an empty one, so test whether it is set, not
  // whether the text is empty.
  std::optional<std::string> name;
  std::optional<std::string> address;
  std::optional<std::string> protocol;
  std::optional<std::string> mount_mode;
  // Not optional, so each change names the user who makes it. NetworkStorage only has members for
  // the creator, so this user does not show in the answer.
  int64_t update_by_user_id = 0;
  std::string update_by_user_name;
  // Left out: the grants stay as they are; sent, even empty: they are replaced.
  std::optional<std::vector<AuthorizedObject>> objects;
  using S = UpdateNetworkStorageRequest;
  // "objects" becomes a set optional holding an empty list when [] is sent, and stays unset when
  // the key is absent. Code applying the change must test has_value() first: treating the two
  // alike would either wipe the grants on a simple rename or make it impossible to clear them.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("address", &S::address),
      rec::Field("protocol", &S::protocol).OneOf("NFS", "SMB"),
      rec::Field("mount_mode", &S::mount_mode).OneOf("RW", "RO"),
      rec::Field("update_by_user_id", &S::update_by_user_id),
      rec::Field("update_by_user_name", &S::update_by_user_name), rec::Field("objects", &S::objects).Optional());
};

struct UpdateNetworkStorageResponse {
  // The storage is under "data" here and in the reads by id and name, but under "network_storage"
  // after a create.
  std::optional<NetworkStorage> data;
  static constexpr auto fields = rec::Fields(rec::Field("data", &UpdateNetworkStorageResponse::data));
};

struct DeleteNetworkStorageRequest : IdRequest {};
struct DeleteNetworkStorageResponse : EmptyRecord {};

struct BatchDeleteNetworkStorageRequest {
  std::vector<std::string> ids;
  static constexpr auto fields = rec::Fields(rec::Field("ids", &BatchDeleteNetworkStorageRequest::ids));
};
// Answers {} and not a CommonBatchResponse, so a client gets no result for the single ids.
struct BatchDeleteNetworkStorageResponse : EmptyRecord {};

// Optional as a whole in the requests that carry it, but once sent it must contain "need_objects".
struct NetworkStorageResponseOption {
  bool need_objects = false;  // answer each storage with its authorized objects
  static constexpr auto fields = rec::Fields(rec::Field("need_objects", &NetworkStorageResponseOption::need_objects));
};

struct GetNetworkStorageByIdRequest {
  std::string id;
  // Unset when the client leaves it out. Check it before reading the flag, as dereferencing an
  // empty std::optional is undefined behaviour.
  std::optional<NetworkStorageResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetNetworkStorageByIdRequest::id),
                  rec::Field("response_option", &GetNetworkStorageByIdRequest::response_option).Optional());
};

struct GetNetworkStorageByIdResponse {
  // Written as null when unset, since this "data" has no OmitEmpty().
  std::optional<NetworkStorage> data;
  static constexpr auto fields = rec::Fields(rec::Field("data", &GetNetworkStorageByIdResponse::data));
};

struct ExistNetworkStorageByNameRequest {
  std::string name;
  std::optional<NetworkStorageResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &ExistNetworkStorageByNameRequest::name),
                  rec::Field("response_option", &ExistNetworkStorageByNameRequest::response_option).Optional());
};

struct ExistNetworkStorageByNameResponse {
  bool exist = false;
  // Left out when unset, so a name that is not found can be answered with just {"exist": false}. A
  // client should go by `exist` and expect "data" to be missing.
  std::optional<NetworkStorage> data;
  static constexpr auto fields = rec::Fields(rec::Field("exist", &ExistNetworkStorageByNameResponse::exist),
                                             rec::Field("data", &ExistNetworkStorageByNameResponse::data).OmitEmpty());
};

struct NetworkStorageFilter {
  // Optional inside a filter that is optional itself, so there are two levels to check: first that
  // the filter is set, then that the name is.
  std::optional<std::string> name_filter_fuzzy;
  static constexpr auto fields = rec::Fields(rec::Field("name_filter_fuzzy", &NetworkStorageFilter::name_filter_fuzzy));
};

struct ListNetworkStorageByFilterRequest {
  std::optional<NetworkStorageFilter> filter;
  PagingConfig paging;
  std::optional<NetworkStorageResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &ListNetworkStorageByFilterRequest::filter).Optional(),
                  rec::Field("paging", &ListNetworkStorageByFilterRequest::paging),
                  rec::Field("response_option", &ListNetworkStorageByFilterRequest::response_option).Optional());
};

struct ListNetworkStorageByFilterResponse {
  int64_t total = 0;
  int64_t count = 0;
  // Keyed "datas", and null when the page is empty. The grants of each storage still follow their
  // own rule and are dropped when empty.
  std::vector<NetworkStorage> datas;
  static constexpr auto fields =
      rec::Fields(rec::Field("total", &ListNetworkStorageByFilterResponse::total),
                  rec::Field("count", &ListNetworkStorageByFilterResponse::count),
                  rec::Field("datas", &ListNetworkStorageByFilterResponse::datas).Nullable());
};

}  // namespace velk::types
