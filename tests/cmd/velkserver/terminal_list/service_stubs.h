/*
 * Supplies header-only base classes for test fakes of four service interfaces. A fake derives from
 * one of them and overrides the calls its test expects; a call that strays to another operation
 * comes back as an error the test can see, not as plausible empty data. The stubs hold no state
 * and do not read their arguments, so null pointers and empty lists get the same answer as real
 * ones. Because the methods are marked override, a changed interface signature breaks the build
 * here, and the stub must be updated along with it.
 */
#pragma once
// Stand-ins for the services the terminal list reads: every operation fails with 300000 unless a
// test's fake overrides it, so a fake names only what the list is meant to call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/group/terminal_group_service.h"
#include "pkg/service/organization/organization_service.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "pkg/service/terminal/terminal_management_service.h"

namespace velk::testing {

// Every operation fails with 300000 unless a test overrides it.
class TerminalServiceStub : public service::TerminalManagementService {
 public:
  // The whole batch fails, so there is no BatchResp to inspect. A fake that wants refusals for
  // single keys must override this and return a response holding them.
  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteTerminal(const Context& ctx, const std::vector<std::string>& ids) override { return Fail(entity::ServerInternalError); }
  // A failure is not the same as an empty vector: the caller sees that the lookup broke, not that
  // no terminal matched.
  Result<std::vector<entity::Terminal>> BatchGetTerminalByDevSn(const Context& ctx, const std::vector<std::string>& devsns) override { return Fail(entity::ServerInternalError); }
  Result<std::vector<entity::Terminal>> BatchGetTerminalByHostname( const Context& ctx, const std::vector<std::string>& hostnames) override { return Fail(entity::ServerInternalError); }
  Result<std::vector<entity::Terminal>> BatchGetTerminalById(const Context& ctx, const std::vector<std::string>& ids) override { return Fail(entity::ServerInternalError); }
  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateTerminal( const Context& ctx, const std::vector<entity::UpdateTerminalDTO>& dtos) override { return Fail(entity::ServerInternalError); }
  // Fails instead of returning 0, which a caller could take for a real count.
  Result<int64_t> CountTerminalByFilter(const Context& ctx, const std::optional<entity::TerminalFilter>& filter) override { return Fail(entity::ServerInternalError); }
  // The same Fail expression serves Status and the Result types, so operations with no value to
  // return report the same code.
  Status DeleteTerminal(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  // An optional result has three outcomes: failure, success without a terminal, and success with
  // one. The stub gives the first; a fake must override it to play "not found".
  Result<std::optional<entity::Terminal>> GetTerminalByDevSn(const Context& ctx, const std::string& devsn) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::Terminal>> GetTerminalByHostname(const Context& ctx, const std::string& hostname) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::Terminal>> GetTerminalById(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::TerminalExtendedInfo>> GetTerminalExtendedInfoByDevSn( const Context& ctx, const std::string& devsn) override { return Fail(entity::ServerInternalError); }
  // Returning an error keeps a caller from reading a default status as a real online state.
  Result<entity::OnlineStatus> GetTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id) override { return Fail(entity::ServerInternalError); }
  // A fake that overrides this returns a pair: the page, and the int64_t total, which may be
  // larger than the page.
  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByFilter( const Context& ctx, const std::optional<entity::TerminalFilter>& filter, const std::optional<entity::Paging>& paging) override { return Fail(entity::ServerInternalError); }
  // A separate operation from ListTerminalByFilter. Overriding only one leaves the other failing,
  // which shows which of the two queries the code under test chose.
  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByMultiInOneCondition( const Context& ctx, const std::string& keyword, const std::optional<entity::Paging>& paging) override { return Fail(entity::ServerInternalError); }
  Result<entity::TerminalAttributeList> QueryTerminalAttributeList( const Context& ctx, const entity::QueryTerminalAttributeListOption& option) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminal(const Context& ctx, const entity::UpdateTerminalDTO& dto) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalExtendedInfo(const Context& ctx, const entity::UpdateTerminalExtendedInfoDTO& dto) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalLoginInfo(const Context& ctx, const entity::TerminalLoginInfo& info) override { return Fail(entity::ServerInternalError); }
  // Takes no terminal id, so a fake overriding it learns nothing from the arguments about which
  // terminals are meant.
  Status UpdateTerminalOnlineDuration(const Context& ctx) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id, entity::OnlineStatus status) override { return Fail(entity::ServerInternalError); }
};

// Every operation fails with 300000 unless a test overrides it.
class GroupServiceStub : public service::TerminalGroupService {
 public:
  // Fails as a whole, whatever the number of groups; even an empty list is not treated as success.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateGroup( const Context& ctx, const std::vector<entity::CreateTermianlGroupDTO>& groups) override { return Fail(entity::ServerInternalError); }
  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteGroup(const Context& ctx, const std::vector<std::string>& ids) override { return Fail(entity::ServerInternalError); }
  // Group lookup for several ids at once. A fake that overrides only GetGroupById does not cover
  // it, because the stubs do not call one another.
  Result<std::vector<entity::TerminalGroup>> BatchGetGroupById(const Context& ctx, const std::vector<std::string>& ids) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::TerminalGroup>> CreateGroup(const Context& ctx, const entity::CreateTermianlGroupDTO& dto) override { return Fail(entity::ServerInternalError); }
  Status DeleteGroup(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::TerminalGroup>> GetGroupById(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::TerminalGroup>> GetGroupByName(const Context& ctx, const std::string& name) override { return Fail(entity::ServerInternalError); }
  // Filter and paging are optionals here, so a fake can tell "not given" from "given but empty",
  // which the pointer-based lists below express with null.
  Result<std::pair<std::vector<entity::TerminalGroup>, int64_t>> ListGroupByFilter( const Context& ctx, const std::optional<entity::TerminalGroupFilter>& filter, const std::optional<entity::Paging>& paging) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::TerminalGroup>> UpdateGroup(const Context& ctx, const entity::UpdateTerminalGroupDTO& dto) override { return Fail(entity::ServerInternalError); }
};

// Every operation fails with 300000 unless a test overrides it.
class OrganizationServiceStub : public service::OrganizationService {
 public:
  // The vector is a non-const reference, so an implementation may change the caller's entries. The
  // stub leaves them as they were.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateOrganization( const Context& ctx, std::vector<entity::CreateOrganizationDTO>& dtos) override { return Fail(entity::ServerInternalError); }
  Result<std::vector<entity::Organization>> BatchGetOrganizationByOrganizationIds( const Context& ctx, const std::vector<std::string>& ids) override { return Fail(entity::ServerInternalError); }
  // The result is a plain Organization, not an optional as in CreateGroup, so failure is the only
  // way to report that nothing was created.
  Result<entity::Organization> CreateOrganization(const Context& ctx, const entity::CreateOrganizationDTO& dto) override { return Fail(entity::ServerInternalError); }
  Status DeleteOrganization(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  Result<std::optional<entity::Organization>> GetOrganizationById(const Context& ctx, const std::string& id) override { return Fail(entity::ServerInternalError); }
  // Filter and paging are raw pointers and are not dereferenced here. An overriding fake that
  // reads them must handle null itself.
  Result<std::pair<std::vector<entity::Organization>, int64_t>> ListOrganizationByFilter( const Context& ctx, const entity::OrganizationFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  Status UpdateOrganization(const Context& ctx, const entity::UpdateOrganizationDTO& dto) override { return Fail(entity::ServerInternalError); }
};

// Every operation fails with 300000 unless a test overrides it.
class RuntimeServiceStub : public service::TerminalRuntimeService {
 public:
  // As with the organization batch, the alarms are passed by non-const reference and stay
  // unchanged.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateAlarm(const Context& ctx, std::vector<entity::TerminalAlarm>& alarms) override { return Fail(entity::ServerInternalError); }
  Result<std::vector<entity::TerminalHeartBeat>> BatchGetTerminalLatestHeartbeat( const Context& ctx, const std::vector<std::string>& terminal_ids) override { return Fail(entity::ServerInternalError); }
  // The result would hold a raw pointer, but on failure there is none. The stub neither keeps nor
  // changes the alarm passed in, so it remains the caller's to manage.
  Result<entity::TerminalAlarm*> CreateAlarm(const Context& ctx, entity::TerminalAlarm* alarm) override { return Fail(entity::ServerInternalError); }
  // The login info is passed by non-const reference, so a caller may look for changes in it after
  // the call; the stub makes none.
  Status CreateLoginTerminalInfo(const Context& ctx, entity::TerminalLoginInfo& info) override { return Fail(entity::ServerInternalError); }
  Status CreateTerminalLoginLogoutRecord(const Context& ctx, entity::TerminalLoginLogoutRecord& record) override { return Fail(entity::ServerInternalError); }
  Result<entity::TerminalLoginInfo> GetLoginTerminalInfo(const Context& ctx, const entity::TerminalLoginInfo& probe) override { return Fail(entity::ServerInternalError); }
  Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx, const std::string& terminal_id) override { return Fail(entity::ServerInternalError); }
  // The heartbeat is returned by value with no optional around it, so a terminal without a
  // heartbeat cannot be shown as an empty success.
  Result<entity::TerminalHeartBeat> GetTerminalLatestHeartbeat(const Context& ctx, const std::string& terminal_id) override { return Fail(entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalAlarm>, int64_t>> ListAlarmByFilter( const Context& ctx, const entity::TerminalAlarmFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalHardwareRuntime>, int64_t>> ListTerminalHardwareRuntimeByFilter( const Context& ctx, const entity::TerminalHardwareRuntimeFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  // The filter type is LoginTerminalFilter, whose name does not follow the record type as in the
  // neighbouring lists. A fake must use exactly this type for its override to compile.
  Result<std::pair<std::vector<entity::TerminalLoginLogoutRecord>, int64_t>> ListTerminalLoginLogoutRecordByFilter(const Context& ctx, const entity::LoginTerminalFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalOnlineSampling>, int64_t>> ListTerminalOnlineSamplingByFilter( const Context& ctx, const entity::TerminalOnlineSamplingFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalSoftwareRuntime>, int64_t>> ListTerminalSoftwareRuntimeByFilter( const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter, const entity::Paging* paging) override { return Fail(entity::ServerInternalError); }
  // Returns a single vector and takes no separate paging argument, unlike the other lists of this
  // service, so there is no total to report.
  Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter( const Context& ctx, const entity::UserLoginTerminalInfoFilter& filter) override { return Fail(entity::ServerInternalError); }
  // The one operation here that does not return Fail: its type is a bare shared_ptr and cannot
  // carry an error code. It returns null, so code that reaches the repository through this stub
  // must check the pointer before using it.
  std::shared_ptr<repository::TerminalRuntimeRepository> TerminalRuntimeRepository() override { return nullptr; }
  // The handler is not invoked, so work placed inside a transaction does not run at all and the
  // caller sees only the failure. A fake that needs the work done must override this and call the
  // handler.
  Status Transaction(const Context& ctx, const service::TerminalRuntimeServiceTransactionHandler& handler) override { return Fail(entity::ServerInternalError); }
  // The pointer is not read, so null is answered with the same failure as a filled object. The
  // same holds for the three updates that follow.
  Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta* meta) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime* sample) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat* heartbeat) override { return Fail(entity::ServerInternalError); }
  Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime* sample) override { return Fail(entity::ServerInternalError); }
};

}  // namespace velk::testing
