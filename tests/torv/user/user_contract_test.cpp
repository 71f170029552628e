// The terminal-user (zel.svc.terminal_user) and user (zel.svc.user) contracts as registered at
// start: file shapes, RPC order, option blocks, field numbering, and wire bytes of the cases
// where presence, oneofs, gaps and packed lists decide what goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/terminal_user/authenticationsource.pb.h"
#include "api/torv/svc/terminal_user/datasource.pb.h"
#include "api/torv/svc/terminal_user/permission.pb.h"
#include "api/torv/svc/terminal_user/policy.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "api/torv/svc/user/common.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "api/torv/svc/user/user.pb.h"
#include "api/torv/svc/user/user_org_rel.pb.h"
#include "api/torv/svc/user/user_pool.pb.h"
#include "api/torv/svc/user/token.pb.h"
#include "tests/torv/common/contract_test_util.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/terminal_user_pb/contract_files.h"
#include "torv/svc_pb/user_pb/contract_files.h"

using namespace velk::contract_test;
namespace tu = zel::svc::terminal_user;
namespace us = zel::svc::user;

namespace {

// Holds registered descriptors and encoded messages against tables written out in the tests. The
// first tests ask the descriptor pool, by full name, for files, services, methods and messages,
// and compare counts, order, types and numbers. Later ones fill messages, or parse bytes written
// by hand, and compare what is encoded or read back. One loop often covers many rows, so a row's
// name goes into the failure text. The Service helper records an unknown name as a failure, but it
// does not stop the test and still returns the null pointer.
const pb::ServiceDescriptor* Service(const std::string& name) {
  const auto* s = Pool().FindServiceByName(name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

}  // namespace

TEST(UserContracts, FilesRegisterWithTheirShapes) {
  // Registration is checked first, and with ASSERT, because the pool lookups after it return null
  // for a file that is not registered.
  ASSERT_TRUE(velk::torv::CheckContractFiles(velk::torv::TerminalUserContractFiles()).has_value());
  ASSERT_TRUE(velk::torv::CheckContractFiles(velk::torv::UserContractFiles()).has_value());
  EXPECT_TRUE(ImportsComeFirst(velk::torv::TerminalUserContractFiles()));
  EXPECT_TRUE(ImportsComeFirst(velk::torv::UserContractFiles()));

  // The first number of a shape is the message count: 70 for permission.proto, which fits index 69
  // for its last message further down. The pairs at the end give a service and its RPC count.
  struct Case {
    const char* file;
    const char* package;
    FileShape shape;
  } cases[] = {
      {"api/torv/svc/terminal_user/permission.proto", "zel.svc.terminal_user", {70, 1, {{"TerminalUserPermissionRoleService", 36}}}},
      {"api/torv/svc/terminal_user/terminaluser.proto", "zel.svc.terminal_user", {91, 6, {{"TerminalUserService", 33}}}},
      {"api/torv/svc/terminal_user/authenticationsource.proto", "zel.svc.terminal_user", {22, 1, {{"AuthenticationSourceService", 11}}}},
      {"api/torv/svc/terminal_user/datasource.proto", "zel.svc.terminal_user", {22, 1, {{"DataSourceService", 11}}}},
      {"api/torv/svc/terminal_user/policy.proto", "zel.svc.terminal_user", {20, 1, {{"PolicyService", 10}}}},
      {"api/torv/svc/user/common.proto", "zel.svc.user", {10, 5, {}}},
      {"api/torv/svc/user/group.proto", "zel.svc.user", {26, 2, {{"GroupService", 12}}}},
      {"api/torv/svc/user/user_group_rel.proto", "zel.svc.user", {10, 0, {{"UserGroupRelationService", 8}}}},
      {"api/torv/svc/user/user_org_rel.proto", "zel.svc.user", {14, 0, {{"UserOrganizationRelationService", 10}}}},
      {"api/torv/svc/user/user.proto", "zel.svc.user", {50, 2, {{"UserService", 28}}}},
      {"api/torv/svc/user/token.proto", "zel.svc.user", {26, 2, {{"TokenService", 14}}}},
      {"api/torv/svc/user/user_pool.proto", "zel.svc.user", {7, 0, {{"UserPoolService", 5}}}},
      {"api/torv/svc/user/user_sn_rel.proto", "zel.svc.user", {6, 0, {{"UserSnRelationService", 5}}}},
  };
  for (const auto& c : cases) {
    const auto* f = Pool().FindFileByName(c.file);
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->package(), c.package) << c.file;
    // The byte tests below rest on proto3 rules: a plain field holding zero is not written, and an
    // enumeration accepts undeclared numbers. Under proto2 neither would hold.
    EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3) << c.file;
    EXPECT_TRUE(ShapeOf(f) == c.shape) << c.file;
  }

  EXPECT_EQ(Imports(Pool().FindFileByName("api/torv/svc/terminal_user/terminaluser.proto")),
            (std::vector<std::string>{"api/torv/common/request.proto", "api/torv/common/errors.proto",
                                      "api/torv/common/filter.proto", "api/torv/common/healthy.proto",
                                      "api/torv/common/version.proto", "api/torv/svc/terminal_user/datasource.proto",
                                      "api/torv/svc/terminal_user/authenticationsource.proto",
                                      "api/torv/svc/terminal_user/policy.proto", "google/protobuf/timestamp.proto",
                                      "google/protobuf/empty.proto"}));
  // Message indexes follow declaration order.
  EXPECT_EQ(tu::LinuxCommand::descriptor()->index(), 0);
  // Indexes count from 0, so 69 is the last of 70 messages and, below, 90 the last of 91. A
  // message inserted or removed before them shifts these numbers.
  EXPECT_EQ(tu::BatchQueryTargetObjectAllocatedUserRolesRequest::descriptor()->index(), 69);
  // operator is a C++ keyword, so the generated class has an underscore added.
  EXPECT_EQ(tu::operator_::descriptor()->index(), 5);
  EXPECT_EQ(tu::CountTerminalUsersByFilterResponse::descriptor()->index(), 90);
  EXPECT_EQ(tu::UserLoginAllowedTimeConfigure::descriptor()->enum_type(0)->full_name(),
            "zel.svc.terminal_user.UserLoginAllowedTimeConfigure.TimeConfigType");
}

// The client tests compare their RPC lists with the descriptors. These tables tie the descriptors
// to names written out here, so list and schema cannot change together unnoticed. Order counts,
// and an added RPC fails as much as a removed one.
TEST(UserContracts, ClientServicesDeclareTheirRpcsInOrder) {
  EXPECT_EQ(MethodNames(Service("zel.svc.terminal_user.TerminalUserPermissionRoleService")),
            (std::vector<std::string>{
                "AddLinuxCommand", "BatchAddLinuxCommand", "ModifyLinuxCommand", "BatchModifyLinuxCommand",
                "RemoveLinuxCommand", "BatchRemoveLinuxCommand", "GetLinuxCommand", "BatchGetLinuxCommand",
                "QueryLinuxCommand", "CountLinuxCommand", "AddPermissionGroup", "BatchAddPermissionGroup",
                "GetPermissionGroupById", "BatchGetPermissionGroupById", "GetPermissionGroupByName",
                "BatchGetPermissionGroupByName", "ModifyPermissionGroup", "RemovePermissionGroup",
                "BatchRemovePermissionGroup", "QueryPermissionGroup", "CountPermissionGroup", "AddUserRole",
                "GetUserRoleById", "BatchGetUserRoleById", "GetUserRoleByName", "BatchGetUserRoleByName",
                "RemoveUserRole", "BatchRemoveUserRoles", "ModifyUserRole", "QueryUserRole", "CountUserRole",
                "AllocateUserRoleToTargetObject", "DeallocateUserRoleToTargetObject",
                "BatchAllocateUserRoleToTargetObjects", "QueryTargetObjectAllocatedUserRoles",
                "BatchQueryTargetObjectAllocatedUserRoles"}));
  // Single and batch forms do not stand side by side: BatchCreateTerminalUser is third and
  // CreateTerminalUser twentieth. A new entry goes where the schema declares it, not next to its
  // relatives.
  EXPECT_EQ(MethodNames(Service("zel.svc.terminal_user.TerminalUserService")),
            (std::vector<std::string>{
                "Health", "Version", "BatchCreateTerminalUser", "BatchModifyTerminalUser", "DisableTerminalUser",
                "BatchDisableTerminalUser", "EnableTerminalUser", "BatchEnableTerminalUser",
                "BatchResetTerminalUserPassword", "AllocateTerminalUserToOrganization",
                "BatchAllocateTerminalUserToOrganization", "AllocateTerminalUserToGroups",
                "BatchAllocateTerminalUserToGroups", "DeallocateTerminalUserFromGroups",
                "BatchDeallocateTerminalUserFromGroups", "SearchTerminalUsersByFilter",
                "CountSearchTerminalUsersByFilter", "GetTerminalUserByIdentity", "BatchQueryTerminalUserByIdentity",
                "CreateTerminalUser", "ModifyTerminalUser", "BatchModifyTerminalUserPasswordSetting",
                "RemoveTerminalUser", "BatchRemoveTerminalUsers", "RecoverTerminalUser", "BatchRecoverTerminalUsers",
                "TerminalUserAuthentication", "TerminalUserChangePassword", "ResetTerminalUserPassword",
                "UnlockTerminalUsers", "QueryLockedTerminalUsers", "LockTerminalUsers",
                "GetTerminalUserAuthenticationLockedState"}));
  // Health and Version come last here but first in TerminalUserService, and the permission service
  // has neither.
  EXPECT_EQ(MethodNames(Service("zel.svc.user.GroupService")),
            (std::vector<std::string>{"GetDynamicGroupRuleIndexes", "CreateGroup", "BatchCreateGroups", "UpdateGroup",
                                      "BatchUpdateGroups", "GetGroup", "BatchGetGroups", "DeleteGroup",
                                      "BatchDeleteGroups", "GetGroupsByCondition", "Health", "Version"}));

  // Request and reply types where the names mislead.
  struct Io {
    const char* method;
    const char* request;
    const char* reply;
  } ios[] = {
      {"zel.svc.terminal_user.TerminalUserPermissionRoleService.DeallocateUserRoleToTargetObject",
       "zel.svc.terminal_user.DeallocateUserRoleFromTargetObjectRequest", "zel.svc.terminal_user.UserRoleList"},
      {"zel.svc.terminal_user.TerminalUserPermissionRoleService.BatchRemoveLinuxCommand",
       "zel.common.BatchOperationWithUniqueKeyRequest", "zel.common.BatchOperationWithUniqueKeyAndNoResultResponse"},
      {"zel.svc.terminal_user.TerminalUserPermissionRoleService.BatchRemoveUserRoles",
       "zel.common.BatchOperationWithUniqueKeyRequest", "google.protobuf.Empty"},
      {"zel.svc.terminal_user.TerminalUserPermissionRoleService.QueryTargetObjectAllocatedUserRoles",
       "zel.svc.terminal_user.QueryTargetObjectAllocatedUserRolesRequest", "zel.svc.terminal_user.UserRoleList"},
      {"zel.svc.terminal_user.TerminalUserService.BatchModifyTerminalUserPasswordSetting",
       "zel.svc.terminal_user.BatchModifyTerminalUserRequest", "zel.svc.terminal_user.BatchModifyTerminalUserResponse"},
      {"zel.svc.terminal_user.TerminalUserService.GetTerminalUserByIdentity",
       "zel.svc.terminal_user.GetTerminalUserByIdentityRequest", "zel.svc.terminal_user.TerminalUser"},
      {"zel.svc.terminal_user.TerminalUserService.GetTerminalUserAuthenticationLockedState",
       "zel.svc.terminal_user.GetTerminalUserAuthenticationLockedStateRequest",
       "zel.svc.terminal_user.AuthenticationLockedState"},
      {"zel.svc.terminal_user.PolicyService.ModifyPasswordPolicy", "zel.svc.terminal_user.ModifyPasswordPolicyRequest",
       "google.protobuf.Empty"},
      {"zel.svc.user.GroupService.GetGroup", "zel.svc.user.GetGroupRequest", "zel.svc.user.GetGroupResponse"},
  };
  // Full type names are compared, so a type of the same name from another package does not pass.
  // The table shows how close the forms are: BatchRemoveLinuxCommand and BatchRemoveUserRoles take
  // the same request, but the second answers with google.protobuf.Empty.
  for (const auto& io : ios) {
    const auto* m = Pool().FindMethodByName(io.method);
    ASSERT_NE(m, nullptr) << io.method;
    EXPECT_EQ(m->input_type()->full_name(), io.request) << io.method;
    EXPECT_EQ(m->output_type()->full_name(), io.reply) << io.method;
  }
}

// In a schema an RPC may end in a semicolon or in empty braces. Calls work the same either way,
// but braces leave an options record in the descriptor, and that is what these checks read.
TEST(UserContracts, OnlyTheRpcsWrittenWithBracesCarryAnOptionsRecord) {
  const std::vector<std::string> health_version = {"Health", "Version"};
  EXPECT_EQ(MethodsWithOptions(Service("zel.svc.terminal_user.AuthenticationSourceService")),
            MethodNames(Service("zel.svc.terminal_user.AuthenticationSourceService")));
  EXPECT_EQ(MethodsWithOptions(Service("zel.svc.terminal_user.DataSourceService")),
            MethodNames(Service("zel.svc.terminal_user.DataSourceService")));
  EXPECT_EQ(MethodsWithOptions(Service("zel.svc.terminal_user.PolicyService")),
            MethodNames(Service("zel.svc.terminal_user.PolicyService")));
  // In these five services Health and Version alone have braces, so an RPC added with braces must
  // be entered here.
  for (const char* s : {"zel.svc.user.GroupService", "zel.svc.user.UserGroupRelationService",
                        "zel.svc.user.UserOrganizationRelationService", "zel.svc.user.UserService",
                        "zel.svc.user.TokenService"}) {
    EXPECT_EQ(MethodsWithOptions(Service(s)), health_version) << s;
  }
  // TerminalUserService also has Health and Version, but there they are written without braces, so
  // the rule of the group above does not carry over.
  for (const char* s : {"zel.svc.terminal_user.TerminalUserPermissionRoleService",
                        "zel.svc.terminal_user.TerminalUserService", "zel.svc.user.UserPoolService",
                        "zel.svc.user.UserSnRelationService"}) {
    EXPECT_TRUE(MethodsWithOptions(Service(s)).empty()) << s;
  }
  // The braces are empty: no option is actually set.
  const auto* health = Pool().FindMethodByName("zel.svc.user.GroupService.Health");
  EXPECT_EQ(health->options().ByteSizeLong(), 0u);
}

TEST(UserContracts, OnlySixFieldsOfTheUserRecordAreDeprecated) {
  // Both packages are searched together, so the expected list also says that the listed
  // terminal_user files have no deprecated field.
  std::vector<const pb::FileDescriptor*> files;
  for (auto list : {velk::torv::TerminalUserContractFiles(), velk::torv::UserContractFiles()})
    for (auto f : list) files.push_back(Pool().FindFileByName(std::string(f)));
  // Five of the six belong to UserExtension; the sixth is a field of a request. Marking a further
  // field of these files as deprecated needs a new entry here.
  EXPECT_EQ(DeprecatedFields(files),
            (std::vector<std::string>{"zel.svc.user.UserExtension.outer_ids", "zel.svc.user.UserExtension.machine_uid",
                                      "zel.svc.user.UserExtension.machine_uid_num",
                                      "zel.svc.user.UserExtension.machine_gid",
                                      "zel.svc.user.UserExtension.machine_gid_num",
                                      "zel.svc.user.GetUsersByConditionRequest.and_or"}));
}

TEST(UserContracts, FieldNumbersKeepTheirGapsAndDeclarationOrder) {
  // Numbers stand in the order the fields are declared, not sorted. Encoding goes by number, so
  // declaration order does not change the bytes: Group declares 13, 14 and 15 before 9, yet 13
  // goes out after 10.
  struct Case {
    const pb::Descriptor* message;
    std::vector<int> numbers;
  } cases[] = {
      {tu::operator_::descriptor(), {13, 20}},
      {tu::GetAuthenticationSourceByIdResponse::descriptor(), {2}},
      {tu::GetUserDataSourceByIdResponse::descriptor(), {1}},
      {tu::ModifyPasswordPolicy::descriptor(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {us::Group::descriptor(), {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 9, 10, 11, 12}},
      {us::DeleteGroupRequest::descriptor(), {1, 4}},
      {us::BatchDeleteGroupsRequest::descriptor(), {1, 4}},
      {us::GetGroupsByConditionRequest::descriptor(), {1, 3, 4, 2}},
      {us::UserQueryFilter::descriptor(), {1, 8, 2, 3, 15, 9, 4, 5, 10, 6, 11, 7, 12, 13, 14, 16}},
      {us::User::descriptor(), {1, 2, 31, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 26, 27, 16, 17, 18, 8, 9, 20, 21, 22, 23, 24, 25, 19, 30}},
      {us::RemoveUserThirdpartyRequest::descriptor(), {1, 2, 4}},
      {us::CheckUserPasswordRequest::descriptor(), {6, 1, 2, 3, 4, 5}},
      {us::GenerateApplicationTokenRequest::descriptor(), {1, 4, 5, 2, 3}},
      {us::UserPool::descriptor(), {1, 9, 2, 10, 3, 4, 5, 6, 7, 8}},
  };
  // Gaps matter to peers. DeleteGroupRequest goes from 1 to 4, and delete_by is sent with the tag
  // 22 hex, which is 4 * 8 + 2. With the gap closed, a receiver on the old numbering would no
  // longer find the field.
  for (const auto& c : cases) EXPECT_EQ(DeclaredNumbers(c.message), c.numbers) << c.message->full_name();

  // Names a reader might smooth away.
  EXPECT_NE(tu::DisableTerminalUserRequest::descriptor()->FindFieldByName("updateBy"), nullptr);
  EXPECT_NE(tu::BatchRemoveTerminalUserRequest::descriptor()->FindFieldByName("deleteBy"), nullptr);
  // Enabling names its field id, while disabling, on the next line, has ids.
  EXPECT_NE(tu::BatchEnableTerminalUserRequest::descriptor()->FindFieldByName("id"), nullptr);
  EXPECT_NE(tu::BatchDisableTerminalUserRequest::descriptor()->FindFieldByName("ids"), nullptr);
  EXPECT_NE(tu::QueryLinuxCommandRequest::descriptor()->FindFieldByName("page"), nullptr);
  // This response has errors_detail, the removal response on the next line error_detail. Lookup
  // needs the exact spelling, so the two cannot stand in for each other.
  EXPECT_NE(tu::BatchModifyTerminalUserResponse::descriptor()->FindFieldByName("errors_detail"), nullptr);
  EXPECT_NE(tu::BatchRemoveTerminalUsersResponse::descriptor()->FindFieldByName("error_detail"), nullptr);
  // The authentication source has soft_remove_disable, the data source soft_remove_disabled.
  // Renaming either leaves the binary form alone but changes its JSON name and the generated
  // accessors.
  EXPECT_NE(tu::RemoveAuthenticationSourceRequest::descriptor()->FindFieldByName("soft_remove_disable"), nullptr);
  EXPECT_NE(tu::RemoveUserDataSourceRequest::descriptor()->FindFieldByName("soft_remove_disabled"), nullptr);
}

TEST(UserContracts, WireBytesFollowPresenceOneofsAndNumbers) {
  tu::ModifyPermissionCommand add_empty;  // present alternative with an empty list
  add_empty.mutable_add_commands();

  tu::ModifyPermissionCommand remove_after_add;  // setting one alternative clears the other
  remove_after_add.mutable_add_commands()->add_value("x");
  remove_after_add.mutable_remove_commands()->add_value("a");

  tu::operator_ op;
  op.set_user_id("u");
  // Numbers 13 and 20 give the tags 13 * 8 + 2 = 106, which is 6a, and 20 * 8 + 2 = 162, which is
  // above 127 and takes two bytes, a2 01.
  op.set_user_name("n");

  tu::AllocateUserRoleTargetObject user_object;  // ObjectOfUser is the zero value
  user_object.set_object_id("x");
  user_object.set_object_type(tu::ObjectOfUser);

  tu::ModifyLinuxCommandRequest modify_cmd;  // absent wrappers give no value, a present empty one does
  modify_cmd.set_id("1");
  // Creates the wrapper without a value, sent as 12 00. The receiver sees has_name() and can tell
  // this from a request that leaves the name alone.
  modify_cmd.mutable_name();
  modify_cmd.set_update_by_user_id("u");

  tu::ModifyPasswordPolicy max_exp;
  max_exp.mutable_maximum_password_expiration()->set_number(5);
  tu::ModifyPasswordPolicy seq;
  seq.mutable_forbidden_seq_characters()->set_value(true);

  tu::ModifyAuthenticationSourceRequest addrs;  // present empty list
  addrs.mutable_authentication_addresses();

  tu::DataSourceDriver build_in;
  build_in.set_sync_protocol_type(tu::DataSourceDriver::SYNC_PROTOCOL_TYPE_BUILD_IN);

  us::Group group;  // Static is not written; 13 goes out after 10
  group.set_group_type(us::Static);
  // The fields go out as 8 (40 01), 10 (52 01 63) and 13 (68 01), whatever the order of these
  // setters.
  group.set_is_disabled(true);
  group.set_is_not_editable(true);
  group.set_create_by("c");

  us::GetGroupRequest empty_id;
  // A plain proto3 string would not be written when empty. In a oneof the chosen alternative is
  // recorded, so the empty id goes out as 0a 00 and the receiver still knows that the lookup is by
  // id.
  empty_id.set_id("");

  us::GroupQueryFilter not_disabled;
  // The wrapper alone shows on the wire: false inside it is the zero value and is left out, giving
  // 2a 00. Decoding gives false again, with the wrapper present.
  not_disabled.mutable_is_disabled()->set_value(false);

  us::DeleteGroupRequest delete_by;
  delete_by.set_delete_by("d");

  us::UserQueryFilter statuses;
  // Packed means one tag and one length for the whole list: 3a 02, then the numbers 1 and 2 as
  // bare varints.
  statuses.add_statuses(us::Disabled);
  statuses.add_statuses(us::Deleted);

  us::Value int_zero, bool_false, text_empty;
  // These fields track presence, so zero values are sent: 10 00, 30 00 and 0a 00 differ in their
  // tags and tell the receiver which type of value was chosen.
  int_zero.set_int32_value(0);
  bool_false.set_bool_value(false);
  text_empty.set_string_value("");

  us::AstNode empty_and;
  // and is a reserved word in C++, hence and_(). Even without children the node keeps its kind,
  // because 12 00 marks the field as present.
  empty_and.mutable_and_();

  us::UpdateUserOrganizationRequest leader_false;
  leader_false.mutable_update_leader()->set_is_leader(false);

  us::DisableOrActiveUsersRequest active_false;
  active_false.set_active(false);

  us::UserExtension machine;  // set through reflection: the accessor is marked deprecated
  // 30 07 is field 6 with the value 7: deprecation is a marker for users of the generated code and
  // does not change the encoding. SetInt32 needs a field of exactly that type, as reflection
  // checks this at run time and not when compiling.
  machine.GetReflection()->SetInt32(&machine, machine.GetDescriptor()->FindFieldByName("machine_uid_num"), 7);

  us::ErrorDetail succeed;
  succeed.set_code(us::Succeed);

  us::GetUserPoolRequest pool_name;
  pool_name.set_name("");

  struct Case {
    const char* name;
    // A reference, not a copy. The messages built in place below live as long as the array,
    // because aggregate initialization extends them; a constructor on Case would end that and
    // leave references to destroyed objects. The named messages must stay unchanged until the loop
    // encodes them.
    const pb::Message& msg;
    std::string hex;
  } cases[] = {
      {"add_commands with an empty list", add_empty, "0a 00"},
      {"remove_commands replaces add_commands", remove_after_add, "12 03 0a 01 61"},
      {"operator keeps numbers 13 and 20", op, "6a 01 75 a2 01 01 6e"},
      {"object type ObjectOfUser is not written", user_object, "0a 01 78"},
      {"removal reply is empty", tu::RemoveLinuxCommandResponse(), ""},
      {"count request is empty", tu::CountUserRoleRequest(), ""},
      {"present empty name wrapper", modify_cmd, "0a 01 31 12 00 2a 01 75"},
      {"maximum_password_expiration is field 2", max_exp, "12 02 08 05"},
      {"forbidden_seq_characters is field 17", seq, "8a 01 02 08 01"},
      {"present empty address list", addrs, "2a 00"},
      {"SYNC_PROTOCOL_TYPE_BUILD_IN is not written", build_in, ""},
      {"group fields by number", group, "40 01 52 01 63 68 01"},
      {"empty id still selects the id alternative", empty_id, "0a 00"},
      {"is_disabled false is present", not_disabled, "2a 00"},
      {"delete_by is field 4", delete_by, "22 01 64"},
      {"statuses are packed", statuses, "3a 02 01 02"},
      {"int32_value 0 is sent", int_zero, "10 00"},
      {"bool_value false is sent", bool_false, "30 00"},
      {"empty string_value is sent", text_empty, "0a 00"},
      {"and node without children", empty_and, "12 00"},
      {"update_leader holding false", leader_false, "1a 00"},
      {"active false is sent", active_false, "10 00"},
      {"deprecated machine_uid_num stays on the wire", machine, "30 07"},
      {"code Succeed is not written", succeed, ""},
      {"empty pool name still selects name", pool_name, "12 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.msg.SerializeAsString()), c.hex) << c.name;

  EXPECT_FALSE(remove_after_add.has_add_commands());
  // The case value tells which alternative is set. Reading a cleared one gives its default without
  // any error, so code must test the case first. A new message reports MODIFY_COMMAND_NOT_SET.
  EXPECT_EQ(remove_after_add.modify_command_case(), tu::ModifyPermissionCommand::kRemoveCommands);
  EXPECT_EQ(tu::ModifyPermissionCommand().modify_command_case(), tu::ModifyPermissionCommand::MODIFY_COMMAND_NOT_SET);

  us::CheckUserPasswordRequest check;  // email after name leaves only email
  check.set_name("n");
  check.set_email("e");
  EXPECT_EQ(check.name(), "");
  EXPECT_EQ(check.identity_case(), us::CheckUserPasswordRequest::kEmail);
}

TEST(UserContracts, DecodingKeepsWhatTheSchemaDoesNotKnow) {
  // An AuthenticationSource under field 1 (the data-source twin's number) is not the source.
  const std::string wrong_number = Bytes({0x0a, 0x03, 0x0a, 0x01, 's'});
  // The source is field 2 of this reply, but the tag 0a means field 1. Parsing still succeeds, so
  // a caller must test has_source() to notice that no source arrived. The unknown bytes are kept
  // and written back as they were.
  tu::GetAuthenticationSourceByIdResponse auth;
  ASSERT_TRUE(auth.ParseFromString(wrong_number));
  EXPECT_FALSE(auth.has_source());
  EXPECT_EQ(auth.SerializeAsString(), wrong_number);

  // A DataSource under field 2 (the authentication-source twin's number) likewise.
  const std::string twin = Bytes({0x12, 0x03, 0x0a, 0x01, 's'});
  // In this reply the source is field 1, and the tag 12 means field 2. Reading one reply as the
  // other thus loses the source without a parse error.
  tu::GetUserDataSourceByIdResponse data;
  ASSERT_TRUE(data.ParseFromString(twin));
  EXPECT_FALSE(data.has_source());
  EXPECT_EQ(data.SerializeAsString(), twin);

  // An undeclared enumeration number survives decoding and encoding.
  const std::string odd_type = Bytes({0x10, 0x69});  // object_type 105
  tu::AllocateUserRoleTargetObject object;
  ASSERT_TRUE(object.ParseFromString(odd_type));
  // The tag 10 is field 2 with a varint, and 69 hex is 105. The number stays in the field itself,
  // since proto3 enumerations are open, so code that switches over the type must be ready for
  // values without an enumerator.
  EXPECT_EQ(static_cast<int>(object.object_type()), 105);
  EXPECT_EQ(object.SerializeAsString(), odd_type);
}

TEST(UserContracts, SubErrorCodesAreNamedByNumber) {
  const auto* err = tu::ErrCode_descriptor();
  // The numbers run up to 60, and 61 is the first undeclared one. The client tests use it for a
  // sub-code that has no name.
  EXPECT_EQ(err->value_count(), 61);
  EXPECT_EQ(tu::ErrCode_Name(tu::CommunicationWithAuthenticationSourceFailure),
            "CommunicationWithAuthenticationSourceFailure");
  EXPECT_EQ(static_cast<int>(tu::CommunicationWithAuthenticationSourceFailure), 60);
  EXPECT_EQ(err->FindValueByNumber(61), nullptr);
  EXPECT_EQ(err->FindValueByNumber(48)->name(), "DatasourceIsNotExists");
  EXPECT_EQ(err->FindValueByNumber(28)->name(), "AuthSourceNoSupportThisOperate");
  EXPECT_EQ(err->FindValueByNumber(0)->name(), "Ignore");

  // The user backend's codes are declared out of numeric order; the name follows the number.
  const auto* user_err = us::ErrorCode_descriptor();
  EXPECT_EQ(user_err->value_count(), 57);
  EXPECT_EQ(user_err->FindValueByNumber(52)->name(), "ErrGroupCannotBeUpdated");
  // index() is the place in the declaration, not the code: 52 stands at index 21. Using a code as
  // an index would pick another name.
  EXPECT_EQ(user_err->FindValueByNumber(52)->index(), 21);
  EXPECT_EQ(user_err->FindValueByNumber(55)->name(), "ErrAppIdIsRequired");
  EXPECT_EQ(user_err->FindValueByNumber(56)->index(), 47);
  EXPECT_EQ(user_err->FindValueByNumber(57), nullptr);
  // There are 57 values, and each of the 57 numbers from 0 to 56 is found, so every number is
  // declared exactly once, with no gap and no alias.
  for (int n = 0; n <= 56; ++n) EXPECT_NE(user_err->FindValueByNumber(n), nullptr) << n;
}
