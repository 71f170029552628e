// The registered schema files: imports, what each declares, and every service's RPCs in order.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/quill_client_pb/contract_files.h"
#include "torv/svc_pb/terminal_pb/contract_files.h"
#include "tests/torv/terminal/wire.h"

namespace pb = google::protobuf;
using velk::test::MethodNames;
using Names = std::vector<std::string>;

namespace {

// Compares the schema descriptors linked into the test with tables of expected values. One test
// walks the schema files and checks package, syntax, imports and totals, with CountTypes
// descending through nested messages for the type counts. Another walks the services and checks
// RPC names, streaming, options and message naming, and the last looks at numbers that enums leave
// unused. Lookups go by name through the generated pool, where null means that nothing of that
// name is linked in, so the loops assert on the result before using it.
void CountTypes(const pb::Descriptor* m, int& messages, int& enums) {
  ++messages;
  // Covers only the enums declared directly in this message. Those at file level are outside every
  // message and have to be added by the caller.
  enums += m->enum_type_count();
  // The totals are passed by reference and only added to, so one pair can collect a whole file. A
  // map field has a nested entry type, so a message with a single map field and no other nested
  // types adds 2 to messages.
  for (int i = 0; i < m->nested_type_count(); ++i) CountTypes(m->nested_type(i), messages, enums);
}

}  // namespace

TEST(TerminalDescriptors, FilesAreRegistered) {
  // Both checks are expectations, so a failure in the first list does not hide one in the second.
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::QuillClientContractFiles()));
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::TerminalContractFiles()));
}

TEST(TerminalDescriptors, FilesDeclareWhatTheContractLists) {
  // The rows below fill this by position, so the order of the members matters. The three closing
  // numbers are enums, messages and RPCs: 0, 3, 0 for config.proto means three message types and
  // nothing else counted.
  struct File {
    const char* path;
    const char* package;
    Names imports;
    int enums, messages, rpcs;  // enums and message types include nested and map-entry types
  } files[] = {
      {"api/torv/svc/quill_client/quill_client.proto", "zel.svc.quill_client", {"google/protobuf/timestamp.proto"},
       18, 104, 0},
      {"api/torv/svc/terminal/config.proto", "zel.svc.terminal", {"api/torv/common/filter.proto"}, 0, 3, 0},
      {"api/torv/svc/terminal/terminal.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/errors.proto", "api/torv/common/filter.proto",
        "google/protobuf/timestamp.proto", "api/torv/common/common.proto", "google/protobuf/empty.proto",
        "api/torv/common/healthy.proto", "api/torv/common/version.proto",
        "api/torv/svc/quill_client/quill_client.proto"},
       10, 78, 32},
      {"api/torv/svc/terminal/instruction.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/common.proto", "api/torv/common/filter.proto",
        "google/protobuf/timestamp.proto", "google/protobuf/empty.proto", "api/torv/common/healthy.proto",
        "api/torv/common/version.proto", "api/torv/svc/terminal/terminal.proto"},
       3, 43, 20},
      {"api/torv/svc/terminal/terminal_group.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/filter.proto", "google/protobuf/timestamp.proto",
        "api/torv/svc/terminal/terminal.proto"},
       0, 31, 14},
      {"api/torv/svc/terminal/terminal_hbac.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/filter.proto", "api/torv/common/common.proto",
        "google/protobuf/empty.proto", "api/torv/common/healthy.proto", "api/torv/common/version.proto",
        "api/torv/svc/terminal/terminal.proto", "api/torv/svc/terminal/terminal_group.proto"},
       4, 47, 19},
      {"api/torv/svc/terminal/terminal_model.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/filter.proto", "google/protobuf/timestamp.proto"}, 2,
       43, 17},
      {"api/torv/svc/terminal/terminal_model_group.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/filter.proto", "google/protobuf/timestamp.proto",
        "api/torv/svc/terminal/terminal_model.proto"},
       1, 17, 7},
      {"api/torv/svc/terminal/terminal_relation.proto", "zel.svc.terminal",
       {"api/torv/common/filter.proto", "api/torv/svc/terminal/terminal.proto"}, 0, 38, 16},
      {"api/torv/svc/terminal/terminal_shadow.proto", "zel.svc.terminal",
       {"api/torv/common/request.proto", "api/torv/common/filter.proto",
        "api/torv/svc/terminal/terminal_model.proto"},
       1, 20, 9},
  };
  for (const auto& want : files) {
    const auto* f = pb::DescriptorPool::generated_pool()->FindFileByName(want.path);
    // An assertion leaves the whole test, so files after a missing one are not looked at. The
    // expectations below let the loop go on, and each prints the path to show which file differs.
    ASSERT_NE(f, nullptr) << want.path;
    EXPECT_EQ(f->package(), want.package) << want.path;
    EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3) << want.path;
    Names imports;
    // Dependencies come in the order of the import statements, so reordering imports in a schema
    // fails the comparison even though the set is the same.
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, want.imports) << want.path;
    // The enum total starts from the file-level count because CountTypes sees only enums inside
    // messages. All three are declared inside the loop so that each file starts afresh.
    int messages = 0, enums = f->enum_type_count(), rpcs = 0;
    for (int i = 0; i < f->message_type_count(); ++i) CountTypes(f->message_type(i), messages, enums);
    // Sums over all services of the file, so the number alone does not show which service changed;
    // the lists in the next test do.
    for (int i = 0; i < f->service_count(); ++i) rpcs += f->service(i)->method_count();
    EXPECT_EQ(enums, want.enums) << want.path;
    EXPECT_EQ(messages, want.messages) << want.path;
    EXPECT_EQ(rpcs, want.rpcs) << want.path;
  }
}

TEST(TerminalDescriptors, ServicesListTheirRpcsInOrder) {
  // Holds the full service name and its RPCs in declaration order. ConfigService has an empty
  // list: the service must exist, but it declares no RPC.
  struct Service {
    const char* name;
    Names rpcs;
  } services[] = {
      {"zel.svc.terminal.TerminalManagementService",
       {"ExistTerminalByDevSn", "ExistTerminalByHostname", "ExistTerminal", "GetTerminalById",
        "BatchGetTerminalById", "GetTerminalByHostname", "BatchGetTerminalByHostname", "GetTerminalByDevSn",
        "BatchGetTerminalByDevSn", "GetTerminalExtendedInfoByDevSn", "BatchGetTerminalExtendedInfoByDevSn",
        "UpdateTerminalExtendedInfo", "ListTerminals", "CountTerminals", "ListTerminalByMultiOrCondition",
        "CreateTerminal", "BatchCreateTerminal", "UpdateTerminal", "UpdateTerminalOnlineStatus",
        "BatchUpdateTerminal", "GetOnlineStatus", "DeleteTerminal", "BatchDeleteTerminal",
        "QueryTerminalAttributeList", "BatchCountTerminalByModelGroupId", "CountTerminalTotalOnlineDurationByFilter",
        "GetTerminalRunningStateInfo", "UpdateTerminalLastOnlineTime", "RecoverTerminal", "BatchRecoverTerminal",
        "Health", "Version"}},
      {"zel.svc.terminal.TerminalGroupService",
       {"CreateGroupPermission", "DeleteGroupPermission", "UpdateGroupPermission", "ListGroupPermission",
        "CreateGroup", "BatchCreateGroup", "DeleteGroup", "BatchDeleteGroup", "UpdateGroup", "GetGroupById",
        "BatchGetGroupById", "GetGroupByName", "ListGroupByFilter", "CountGroupByFilter"}},
      {"zel.svc.terminal.InstructionService",
       {"CreateInstruction", "BatchCreateInstruction", "DeleteInstruction", "BatchDeleteInstruction",
        "DeleteInstructionByOuterId", "BatchDeleteInstructionByOuterId", "GetInstructionById",
        "BatchGetInstructionById", "GetInstructionByCustomKey", "BatchGetInstructionByCustomKey",
        "GetInstructionByOuterId", "BatchGetInstructionByOuterId", "ListInstructionByFilter",
        "ListInstructionObjectByExcludedId", "CountInstructionByFilter", "UpdateInstructionStatus",
        "BatchUpdateInstructionStatus", "BatchStatisticsInstructionByFilter", "Health", "Version"}},
      {"zel.svc.terminal.HbacRuleService",
       {"CreateHbacRule", "BatchCreateHbacRule", "RemoveHbacRule", "RemoveHbacRuleByPair", "BatchRemoveHbacRule",
        "GetHbacRule", "BatchGetHbacRules", "ListHbacRulesByFilter", "ListTerminalObjectByUserHbacFilter",
        "ListTerminalObjectByUserGroupHbacFilter", "ListTerminalGroupObjectByUserGroupHbacFilter",
        "CreateHbacRuleOrganizationObject", "BatchCreateHbacRuleOrganizationObject",
        "DeleteHbacRuleOrganizationObject", "BatchDeleteHbacRuleOrganizationObject",
        "ListOrganizationObjectByUserGroupHbacFilter", "HasAllowed", "Health", "Version"}},
      {"zel.svc.terminal.TerminalRelationService",
       {"CreateRelationshipWithOrganization", "BatchCreateRelationshipWithOrganization",
        "DeleteRelationWithOrganization", "BatchDeleteRelationWithOrganization", "UpdateRelationWithOrganization",
        "BatchUpdateRelationWithOrganization", "ResetRelationshipWithOrganization",
        "GetRelationshipWithOrganization", "ListOrganizationsByTerminalId", "CreateRelationshipWithGroup",
        "BatchCreateRelationshipWithGroup", "DeleteRelationWithGroup", "BatchDeleteRelationWithGroup",
        "GetRelationshipWithGroup", "ListGroupsByTerminalId", "ListTerminalIdsByGroupId"}},
      {"zel.svc.terminal.TerminalModelService",
       {"CreateTMAttribute", "DeleteTMAttribute", "UpdateTMAttribute", "GetTMAttribute", "ListTMAttributeByFilter",
        "CreateTMCommand", "DeleteTMCommand", "UpdateTMCommand", "GetTMCommand", "ListTMCommandByFilter",
        "CreateTerminalModel", "DeleteTerminalModel", "UpdateTerminalModel", "GetTerminalModel",
        "ExistTerminalModelByName", "BatchGetTerminalModel", "ListTerminalModelByFilter"}},
      {"zel.svc.terminal.TerminalModelGroupService",
       {"CreateTerminalModelGroup", "DeleteTerminalModelGroup", "UpdateTerminalModelGroup",
        "GetTerminalModelGroupById", "ExistTerminalModelGroupByName", "BatchGetTerminalModelGroupById",
        "ListTerminalModelGroupByFilter"}},
      {"zel.svc.terminal.TerminalShadowService",
       {"CreateTerminalShadow", "BatchCreateTerminalShadow", "DeleteTerminalShadow", "BatchDeleteTerminalShadow",
        "UpdateTerminalShadow", "BatchUpdateTerminalShadow", "GetTerminalShadow", "BatchGetTerminalShadow",
        "ListTerminalShadowByFilter"}},
      {"zel.svc.terminal.ConfigService", {}},
  };
  for (const auto& s : services) {
    const auto* d = pb::DescriptorPool::generated_pool()->FindServiceByName(s.name);
    // The name lookup comes first because the loop over the methods dereferences d.
    ASSERT_NE(d, nullptr) << s.name;
    EXPECT_EQ(MethodNames(s.name), s.rpcs) << s.name;
    for (int i = 0; i < d->method_count(); ++i) {
      const auto* m = d->method(i);
      // Every RPC listed here is unary, so a stream on either side is an error.
      EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << m->full_name();
      // options() on the descriptor returns a default object when an RPC declares none, so it
      // cannot show whether a record is there. CopyTo fills the options field only for a method
      // that has one, which makes presence visible through has_options().
      pb::MethodDescriptorProto proto;
      m->CopyTo(&proto);
      EXPECT_TRUE(proto.has_options()) << m->full_name();  // an empty options record on every RPC
      // Every RPC takes <Name>Request and returns <Name>Response but the ones the contract renames.
      const std::string& in = m->input_type()->name();
      // These two are handled first because their input, Empty, does not follow the Request naming
      // and would otherwise fall into the branch for renamed messages.
      if (m->name() == "Health" || m->name() == "Version") {
        EXPECT_EQ(m->input_type()->full_name(), "google.protobuf.Empty");
      } else if (in != m->name() + "Request") {
        // Here the request is named differently from its RPC, and the response must share the
        // request's stem. The 7 is the length of "Request": BatchGetHbacRuleRequest is cut to
        // BatchGetHbacRule, which gives BatchGetHbacRuleResponse.
        EXPECT_EQ(m->output_type()->name(), in.substr(0, in.size() - 7) + "Response") << m->full_name();
      }
    }
  }
  // The loop above has asserted that every service in the table exists, and both services looked
  // up from here on are in it, so the results are used without another null check.
  const auto* hbac = pb::DescriptorPool::generated_pool()->FindServiceByName("zel.svc.terminal.HbacRuleService");
  // Pins the exact request type, since the loop accepts any stem as long as request and response
  // agree on it.
  EXPECT_EQ(hbac->FindMethodByName("BatchGetHbacRules")->input_type()->name(), "BatchGetHbacRuleRequest");
  const auto* rel =
      pb::DescriptorPool::generated_pool()->FindServiceByName("zel.svc.terminal.TerminalRelationService");
  // The RPC says Relation while its request says Relationship. The two spellings are part of the
  // contract, so neither can be changed to match the other.
  EXPECT_EQ(rel->FindMethodByName("DeleteRelationWithOrganization")->input_type()->name(),
            "DeleteRelationshipWithOrganizationRequest");
  // Looks for the RPC under the spelling of its message and expects to find none.
  EXPECT_EQ(rel->FindMethodByName("DeleteRelationshipWithOrganization"), nullptr);
}

TEST(TerminalDescriptors, EnumerationsKeepTheirGaps) {
  const auto* online = pb::DescriptorPool::generated_pool()->FindEnumTypeByName("zel.svc.terminal.OnlineStatus");
  ASSERT_NE(online, nullptr);
  // FindValueByNumber returns null for a number that no value declares, so giving 3 a meaning in
  // OnlineStatus fails here.
  EXPECT_EQ(online->FindValueByNumber(3), nullptr);
  const auto* sub = pb::DescriptorPool::generated_pool()->FindEnumTypeByName("zel.svc.quill_client.ERROR_SUB_CODE");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->FindValueByNumber(35), nullptr);  // the declared gap
  // The numbers 0 to 77 are 78 places, and leaving out 35 makes 77, so the count agrees with the
  // gap and with the value looked up next. Filling the gap or adding a value at the end changes
  // it.
  EXPECT_EQ(sub->value_count(), 77);
  // Ties the name to its number, which the count cannot do: closing the gap by moving later values
  // down would leave the count at 77 but shift this one.
  EXPECT_EQ(sub->FindValueByNumber(77)->name(),
            "USER_AUTHENTICATION_FAILED_BECAUSE_AUTHENTICATION_SOURCE_COMMUNICATION_FAILED");
}
