/*
 * Describes a network share in three shapes: the record kept, the input that creates it and the
 * input that changes it, plus two filters for finding one. Shares and both inputs carry the list
 * of objects granted access. Each shape that is read or written by key has a static `fields` table
 * pairing keys with members; the table has to stand below the members it names, since its
 * initializer is resolved at that point in the struct. Only creation has a `Validate` step.
 */
#pragma once
// Network storage shares and the objects they are granted to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.h"
#include "framework/record/field.h"
#include "framework/utils/time.h"
#include "pkg/entity/object_version.h"

namespace velk::entity {

struct AuthorizedObject {
  // Qualified with the namespace because the member takes the type's own name and hides it inside
  // the struct.
  entity::ObjectType ObjectType{};
  std::string ObjectId;

  static constexpr auto fields = record::Fields(record::Field("object_type", &AuthorizedObject::ObjectType),
                                                record::Field("object_id", &AuthorizedObject::ObjectId));
};

struct NetworkStorage {
  std::string Id;
  std::string Name;  // unique
  std::string Address;
  std::string Protocol;
  std::string MountMode;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  Time CreateTime;
  std::vector<AuthorizedObject> Objects;

  using S = NetworkStorage;
  // "objects" is the one key here marked both omit-empty and optional, as a share may have no
  // grants at all.
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("address", &S::Address),
      record::Field("protocol", &S::Protocol), record::Field("mount_mode", &S::MountMode),
      record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create_by_user_name", &S::CreateByUserName), record::Field("create_time", &S::CreateTime),
      record::Field("objects", &S::Objects).OmitEmpty().Optional());
};

struct CreateNetworkStorageDTO {
  std::string Name;
  std::string Address;
  std::string Protocol;
  std::string MountMode;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::vector<AuthorizedObject> Objects;

  // A name and an address are required (300002); protocol and mount mode may be empty.
  Status Validate() const;

  using S = CreateNetworkStorageDTO;
  static constexpr auto fields = record::Fields(
      record::Field("name", &S::Name), record::Field("address", &S::Address), record::Field("protocol", &S::Protocol),
      record::Field("mount_mode", &S::MountMode), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create_by_user_name", &S::CreateByUserName), record::Field("objects", &S::Objects));
};

// The optional texts tell "not given" from "given as empty": an absent Protocol says nothing, one
// holding "" names an empty protocol. ObjectArray has no absent state, so an empty list is all the
// receiver sees when no grants were named.
struct UpdateNetworkStorageDTO {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Address;
  std::optional<std::string> Protocol;
  std::optional<std::string> MountMode;
  int64_t UpdateByUserId = 0;
  std::string UpdateByUserName;
  std::vector<AuthorizedObject> ObjectArray;

  using S = UpdateNetworkStorageDTO;
  // The updater travels under the creator's keys.
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("address", &S::Address),
      record::Field("protocol", &S::Protocol), record::Field("mount_mode", &S::MountMode),
      record::Field("create_by_user_id", &S::UpdateByUserId),
      record::Field("create_by_user_name", &S::UpdateByUserName), record::Field("objects", &S::ObjectArray));
};

struct NetworkStorageFilter {
  std::optional<std::string> NameFilterFuzzy;

  static constexpr auto fields =
      record::Fields(record::Field("name_filter_fuzzy", &NetworkStorageFilter::NameFilterFuzzy).OmitEmpty());
};

struct NetworkStorageRFilter {
  std::optional<std::string> IdFilter;
  std::optional<std::string> NameFilter;
};

}  // namespace velk::entity
