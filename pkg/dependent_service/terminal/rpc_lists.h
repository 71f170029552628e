/*
 * Describes the operations of five terminal services as macro lists, each taking a macro X that
 * receives the RPC name, request type and reply type. Most entries go through a helper that
 * derives both message types from a single name, and a second helper covers RPCs whose messages
 * are named differently. Health and Version form a small list of their own that three of the five
 * lists append. The RPC name sets both the C++ method and the call path, while the message name
 * sets only the types.
 */
#pragma once
// The RPCs of the terminal backend's services that the server holds clients for, each as
// X(Rpc, Request, Reply) in the service's declaration order. The client interfaces, their
// implementations and the tests are all expanded from these lists, so an RPC is named once.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/terminal/instruction.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"

// These two take Empty and return types from the common namespace, so VELK_TERMINAL_RPC cannot
// express them: it would look for HealthRequest among the terminal messages. The path still comes
// from the stub that expands the list, so the same entry calls
// /zel.svc.terminal.InstructionService/Health in one client and
// /zel.svc.terminal.HbacRuleService/Health in another. Append it only to a service that declares
// both RPCs.
#define VELK_TERMINAL_HEALTH_VERSION_RPCS(X)                             \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse) \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)

// An RPC that takes <Rpc>Request and returns <Rpc>Response.
#define VELK_TERMINAL_RPC(X, rpc) X(rpc, ::zel::svc::terminal::rpc##Request, ::zel::svc::terminal::rpc##Response)
// An RPC whose messages carry another name than the RPC.
#define VELK_TERMINAL_RENAMED_RPC(X, rpc, messages) \
  X(rpc, ::zel::svc::terminal::messages##Request, ::zel::svc::terminal::messages##Response)

// Each name is pasted into its message types, so GetTerminalById yields
// ::zel::svc::terminal::GetTerminalByIdRequest and ::zel::svc::terminal::GetTerminalByIdResponse;
// a misspelled name fails to compile for want of those types. Every entry becomes a pure virtual
// method of TerminalManagementServiceClient, so adding one obliges each other implementation of
// that interface to override it. Listing the same entry twice would declare the same method twice,
// which does not compile.
#define VELK_TERMINAL_MANAGEMENT_RPCS(X)                         \
  VELK_TERMINAL_RPC(X, ExistTerminalByDevSn)                     \
  VELK_TERMINAL_RPC(X, ExistTerminalByHostname)                  \
  VELK_TERMINAL_RPC(X, ExistTerminal)                            \
  VELK_TERMINAL_RPC(X, GetTerminalById)                          \
  VELK_TERMINAL_RPC(X, BatchGetTerminalById)                     \
  VELK_TERMINAL_RPC(X, GetTerminalByHostname)                    \
  VELK_TERMINAL_RPC(X, BatchGetTerminalByHostname)               \
  VELK_TERMINAL_RPC(X, GetTerminalByDevSn)                       \
  VELK_TERMINAL_RPC(X, BatchGetTerminalByDevSn)                  \
  VELK_TERMINAL_RPC(X, GetTerminalExtendedInfoByDevSn)           \
  VELK_TERMINAL_RPC(X, BatchGetTerminalExtendedInfoByDevSn)      \
  VELK_TERMINAL_RPC(X, UpdateTerminalExtendedInfo)               \
  VELK_TERMINAL_RPC(X, ListTerminals)                            \
  VELK_TERMINAL_RPC(X, CountTerminals)                           \
  VELK_TERMINAL_RPC(X, ListTerminalByMultiOrCondition)           \
  VELK_TERMINAL_RPC(X, CreateTerminal)                           \
  VELK_TERMINAL_RPC(X, BatchCreateTerminal)                      \
  VELK_TERMINAL_RPC(X, UpdateTerminal)                           \
  VELK_TERMINAL_RPC(X, UpdateTerminalOnlineStatus)               \
  VELK_TERMINAL_RPC(X, BatchUpdateTerminal)                      \
  VELK_TERMINAL_RPC(X, GetOnlineStatus)                          \
  VELK_TERMINAL_RPC(X, DeleteTerminal)                           \
  VELK_TERMINAL_RPC(X, BatchDeleteTerminal)                      \
  VELK_TERMINAL_RPC(X, QueryTerminalAttributeList)               \
  VELK_TERMINAL_RPC(X, BatchCountTerminalByModelGroupId)         \
  VELK_TERMINAL_RPC(X, CountTerminalTotalOnlineDurationByFilter) \
  VELK_TERMINAL_RPC(X, GetTerminalRunningStateInfo)              \
  VELK_TERMINAL_RPC(X, UpdateTerminalLastOnlineTime)             \
  VELK_TERMINAL_RPC(X, RecoverTerminal)                          \
  VELK_TERMINAL_RPC(X, BatchRecoverTerminal)                     \
  VELK_TERMINAL_HEALTH_VERSION_RPCS(X)

// The permission RPCs have messages with an extra "Terminal" in their names. CreateGroupPermission
// takes CreateTerminalGroupPermissionRequest, yet its path ends in /CreateGroupPermission, so the
// RPC name must come first and the message name second. The remaining entries follow the plain
// pattern. Health and Version are not part of this list, so TerminalGroupServiceClient has no such
// methods.
#define VELK_TERMINAL_GROUP_RPCS(X)                                                 \
  VELK_TERMINAL_RENAMED_RPC(X, CreateGroupPermission, CreateTerminalGroupPermission) \
  VELK_TERMINAL_RENAMED_RPC(X, DeleteGroupPermission, DeleteTerminalGroupPermission) \
  VELK_TERMINAL_RENAMED_RPC(X, UpdateGroupPermission, UpdateTerminalGroupPermission) \
  VELK_TERMINAL_RENAMED_RPC(X, ListGroupPermission, ListTerminalGroupPermission)     \
  VELK_TERMINAL_RPC(X, CreateGroup)                                                  \
  VELK_TERMINAL_RPC(X, BatchCreateGroup)                                             \
  VELK_TERMINAL_RPC(X, DeleteGroup)                                                  \
  VELK_TERMINAL_RPC(X, BatchDeleteGroup)                                             \
  VELK_TERMINAL_RPC(X, UpdateGroup)                                                  \
  VELK_TERMINAL_RPC(X, GetGroupById)                                                 \
  VELK_TERMINAL_RPC(X, BatchGetGroupById)                                            \
  VELK_TERMINAL_RPC(X, GetGroupByName)                                               \
  VELK_TERMINAL_RPC(X, ListGroupByFilter)                                            \
  VELK_TERMINAL_RPC(X, CountGroupByFilter)

// All of this service's own RPCs follow the <Rpc>Request and <Rpc>Response pattern, deletions and
// status updates included, so even those return a message of their own and not Empty. The single
// and batch forms are separate RPCs with separate messages: GetInstructionById and
// BatchGetInstructionById share no type through this list. The last line carries no backslash; an
// entry added after it needs one put there first.
#define VELK_INSTRUCTION_RPCS(X)                             \
  VELK_TERMINAL_RPC(X, CreateInstruction)                    \
  VELK_TERMINAL_RPC(X, BatchCreateInstruction)               \
  VELK_TERMINAL_RPC(X, DeleteInstruction)                    \
  VELK_TERMINAL_RPC(X, BatchDeleteInstruction)               \
  VELK_TERMINAL_RPC(X, DeleteInstructionByOuterId)           \
  VELK_TERMINAL_RPC(X, BatchDeleteInstructionByOuterId)      \
  VELK_TERMINAL_RPC(X, GetInstructionById)                   \
  VELK_TERMINAL_RPC(X, BatchGetInstructionById)              \
  VELK_TERMINAL_RPC(X, GetInstructionByCustomKey)            \
  VELK_TERMINAL_RPC(X, BatchGetInstructionByCustomKey)       \
  VELK_TERMINAL_RPC(X, GetInstructionByOuterId)              \
  VELK_TERMINAL_RPC(X, BatchGetInstructionByOuterId)         \
  VELK_TERMINAL_RPC(X, ListInstructionByFilter)              \
  VELK_TERMINAL_RPC(X, ListInstructionObjectByExcludedId)    \
  VELK_TERMINAL_RPC(X, CountInstructionByFilter)             \
  VELK_TERMINAL_RPC(X, UpdateInstructionStatus)              \
  VELK_TERMINAL_RPC(X, BatchUpdateInstructionStatus)         \
  VELK_TERMINAL_RPC(X, BatchStatisticsInstructionByFilter)   \
  VELK_TERMINAL_HEALTH_VERSION_RPCS(X)

// The naming is uneven and must be kept as it stands. Creating, resetting and getting use
// "Relationship" in the RPC name, while deleting and updating use "Relation" with messages that
// still say "Relationship". DeleteRelationWithGroup thus takes DeleteRelationshipWithGroupRequest
// but is called at a path ending in /DeleteRelationWithGroup. Making the names alike would change
// the paths. Updates exist for organizations only, and there is no Health or Version.
#define VELK_TERMINAL_RELATION_RPCS(X)                                                                  \
  VELK_TERMINAL_RPC(X, CreateRelationshipWithOrganization)                                              \
  VELK_TERMINAL_RPC(X, BatchCreateRelationshipWithOrganization)                                         \
  VELK_TERMINAL_RENAMED_RPC(X, DeleteRelationWithOrganization, DeleteRelationshipWithOrganization)      \
  VELK_TERMINAL_RENAMED_RPC(X, BatchDeleteRelationWithOrganization, BatchDeleteRelationshipWithOrganization) \
  VELK_TERMINAL_RENAMED_RPC(X, UpdateRelationWithOrganization, UpdateRelationshipWithOrganization)      \
  VELK_TERMINAL_RENAMED_RPC(X, BatchUpdateRelationWithOrganization, BatchUpdateRelationshipWithOrganization) \
  VELK_TERMINAL_RPC(X, ResetRelationshipWithOrganization)                                               \
  VELK_TERMINAL_RPC(X, GetRelationshipWithOrganization)                                                 \
  VELK_TERMINAL_RPC(X, ListOrganizationsByTerminalId)                                                   \
  VELK_TERMINAL_RPC(X, CreateRelationshipWithGroup)                                                     \
  VELK_TERMINAL_RPC(X, BatchCreateRelationshipWithGroup)                                                \
  VELK_TERMINAL_RENAMED_RPC(X, DeleteRelationWithGroup, DeleteRelationshipWithGroup)                    \
  VELK_TERMINAL_RENAMED_RPC(X, BatchDeleteRelationWithGroup, BatchDeleteRelationshipWithGroup)          \
  VELK_TERMINAL_RPC(X, GetRelationshipWithGroup)                                                        \
  VELK_TERMINAL_RPC(X, ListGroupsByTerminalId)                                                          \
  VELK_TERMINAL_RPC(X, ListTerminalIdsByGroupId)

// BatchGetHbacRules is the one renamed entry: the RPC is plural and its messages,
// BatchGetHbacRuleRequest and BatchGetHbacRuleResponse, are singular. ListHbacRulesByFilter is
// plural in both, so it keeps the plain form. Removing a rule and removing one by pair are
// distinct RPCs, each with its own request type. The appended Health and Version add two methods
// with an Empty request to HbacRuleServiceClient.
#define VELK_HBAC_RULE_RPCS(X)                                          \
  VELK_TERMINAL_RPC(X, CreateHbacRule)                                  \
  VELK_TERMINAL_RPC(X, BatchCreateHbacRule)                             \
  VELK_TERMINAL_RPC(X, RemoveHbacRule)                                  \
  VELK_TERMINAL_RPC(X, RemoveHbacRuleByPair)                            \
  VELK_TERMINAL_RPC(X, BatchRemoveHbacRule)                             \
  VELK_TERMINAL_RPC(X, GetHbacRule)                                     \
  VELK_TERMINAL_RENAMED_RPC(X, BatchGetHbacRules, BatchGetHbacRule)     \
  VELK_TERMINAL_RPC(X, ListHbacRulesByFilter)                           \
  VELK_TERMINAL_RPC(X, ListTerminalObjectByUserHbacFilter)              \
  VELK_TERMINAL_RPC(X, ListTerminalObjectByUserGroupHbacFilter)         \
  VELK_TERMINAL_RPC(X, ListTerminalGroupObjectByUserGroupHbacFilter)    \
  VELK_TERMINAL_RPC(X, CreateHbacRuleOrganizationObject)                \
  VELK_TERMINAL_RPC(X, BatchCreateHbacRuleOrganizationObject)           \
  VELK_TERMINAL_RPC(X, DeleteHbacRuleOrganizationObject)                \
  VELK_TERMINAL_RPC(X, BatchDeleteHbacRuleOrganizationObject)           \
  VELK_TERMINAL_RPC(X, ListOrganizationObjectByUserGroupHbacFilter)     \
  VELK_TERMINAL_RPC(X, HasAllowed)                                      \
  VELK_TERMINAL_HEALTH_VERSION_RPCS(X)
