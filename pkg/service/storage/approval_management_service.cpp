/*
 * Stores approval requests and settles them, leaving persistence to the approval repository.
 * Creation turns the DTO into an entity, making an id only when none was given; lookups and counts
 * pass the repository's answer on and log a failure. A decision first reads the row through this
 * class's own GetApprovalById, then asks the repository for an update that may still find the row
 * no longer pending. The two shared pointers are the only state and either may be null: the
 * operation that needs one answers ServerInternalError, except that a decision without a
 * repository reports ApprovalNotExist.
 */
#include "pkg/service/storage/approval_management_service.h"

#include <charconv>
#include <utility>

#include "framework/database/scan.h"
#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/storage/approval_repository.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
using framework::utils::Time;

// Decimal seconds since 1970 (an optional sign, then digits only); anything else is 0.
int64_t UnixSeconds(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so one plus is dropped first: "+90" gives
  // 90. "+-90" keeps its plus and fails to parse, where dropping it would let -90 through.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end is compared as well as the
  // error: "12x" yields 12 but ends early and gives 0. A number beyond int64_t sets an error and
  // gives 0 too, so callers cannot tell a bad text from a real "0".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

std::string StatusText(entity::ApprovalStatus s) { return std::to_string(static_cast<int32_t>(s)); }

class ApprovalService final : public ApprovalManagementService {
 public:
  ApprovalService(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                  std::shared_ptr<repository::ApprovalManagementRepository> repo)
      : id_generator_(std::move(id_generator)), repo_(std::move(repo)) {}

  Result<int64_t> CountApprovalByFilter(const Context& ctx, const entity::ApprovalFilter& filter) override {
    auto log = Method("CountApprovalByFilter");
    if (!repo_) return Fail(entity::ServerInternalError);
    auto n = repo_->CountApprovalByFilter(ctx, filter);
    if (!n) {
      log.Log(ctx, lg::Level::Error,
              "[CountApprovalByFilter] invoke approvalRepository.CountApprovalByFilter failed,err:" + n.error().Text());
      return Fail(n.error());
    }
    return *n;
  }

  // The answer is the entity as built here, not a row read back; fields that are not assigned
  // below keep the entity's defaults.
  Result<entity::Approval> CreateApproval(const Context& ctx, entity::CreateApprovalDTO& dto) override {
    auto log = Method("CreateApproval");
    log.Log(ctx, lg::Level::Debug, "[CreateApproval] do CreateApproval...",
            {lg::Raw("dto", framework::record::ToLogJson(dto))});
    if (!repo_) return Fail(entity::ServerInternalError);
    const Time apply = Time::FromUnix(UnixSeconds(dto.ApplyTime));
    const Time dead = Time::FromUnix(UnixSeconds(dto.DeadTime));
    log.Log(ctx, lg::Level::Debug, "[CreateApproval] apply time", {lg::Time("applyTime", apply)});
    log.Log(ctx, lg::Level::Debug, "[CreateApproval] dead time", {lg::Time("deadTime", dead)});
    // The new id goes into the DTO before the store is tried, so it stays there when the store
    // fails, and a second call with the same DTO reuses it. The generator is needed only on this
    // branch; a DTO with its own UUID works without one.
    if (dto.UUID.empty()) {
      if (!id_generator_) return Fail(entity::ServerInternalError);
      dto.UUID = id_generator_->NextID().String();
    }
    entity::Approval a;
    a.ID = dto.UUID;
    a.ApplyMessage = dto.ApplyReason;
    a.ApplyTime = apply;
    a.ApplyUser = dto.ApplyUser;
    a.DeadTime = dead;
    // The number carries over as it is, so DevType and CarrierType must use the same values.
    a.CarrierType = static_cast<entity::CarrierType>(dto.DevType);
    a.FileName = dto.FileName;
    a.Devsn = dto.Devsn;
    a.FileLocalFullPath = dto.FilePath;
    a.RetCode = dto.RetCode;
    a.Md5Code = dto.Md5Code;
    a.Remarks = dto.Remarks;
    a.OnlyOnce = dto.OnlyOnce;
    a.HostName = dto.HostName;
    if (auto st = repo_->CreateApproval(ctx, a); !st) {
      log.Log(ctx, lg::Level::Error,
              "[CreateApproval] invoke approvalRepository.CreateApproval failed,err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Log(ctx, lg::Level::Debug, "[CreateApproval] invoke approvalRepository.CreateApproval success",
            {lg::Raw("approval", framework::record::ToLogJson(a))});
    return a;
  }

  Result<std::optional<entity::Approval>> GetApprovalById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetApprovalById").With({lg::String("id", id)});
    log.Log(ctx, lg::Level::Debug, "[GetApprovalById] do GetApprovalById...");
    if (!repo_) return Fail(entity::ServerInternalError);
    auto a = repo_->GetApprovalById(ctx, id);
    if (!a) {
      log.Log(ctx, lg::Level::Error,
              "[GetApprovalById] invoke approvalRepository.GetApprovalById failed,err:" + a.error().Text());
    }
    return a;
  }

  Result<std::pair<std::vector<entity::Approval>, int64_t>> ListApprovalsByFilter(
      const Context& ctx, const std::optional<entity::ApprovalFilter>& filter,
      const std::optional<entity::Paging>& paging) override {
    auto log = Method("ListApprovalsByFilter");
    std::vector<lg::Attr> attrs{lg::Bool("filter", filter.has_value())};
    if (paging) attrs.push_back(lg::Group("paging", {lg::Uint("Offset", paging->Offset), lg::Uint("Limit", paging->Limit)}));
    log.Log(ctx, lg::Level::Debug, "[ListApprovalsByFilter] do ListApprovalsByFilter...", std::move(attrs));
    if (!repo_) return Fail(entity::ServerInternalError);
    // An absent filter becomes a default one, so the count and the list below run on the same
    // filter.
    const entity::ApprovalFilter f = filter.value_or(entity::ApprovalFilter{});
    // The total counts every match, not the rows of the page.
    auto total = repo_->CountApprovalByFilter(ctx, f);
    if (!total) {
      log.Log(ctx, lg::Level::Error,
              "[ListApprovalsByFilter] invoke approvalRepository.CountApprovalByFilter failed,err:" +
                  total.error().Text());
      return Fail(total.error());
    }
    // The count and the page are two repository calls, so a row added or removed in between can
    // make the total disagree with the page.
    auto page = repo_->ListApprovalsByFilter(ctx, f, paging);
    if (!page) {
      log.Log(ctx, lg::Level::Error,
              "[ListApprovalsByFilter] invoke approvalRepository.ListApprovalsByFilter failed,err:" +
                  page.error().Text());
      return Fail(page.error());
    }
    log.Log(ctx, lg::Level::Debug, "[ListApprovalsByFilter] invoke approvalRepository.ListApprovalsByFilter success",
            {lg::Int("count", static_cast<int64_t>(page->size())), lg::Int("total", *total)});
    return std::pair{std::move(*page), *total};
  }

  Status UpdateApprovalStatus(const Context& ctx, const std::string& id, entity::ApprovalStatus status) override {
    auto log = Method("UpdateApprovalStatus").With({lg::String("id", id), lg::Int("status", static_cast<int32_t>(status))});
    auto found = GetApprovalById(ctx, id);
    // With no repository GetApprovalById fails, so the direct use of repo_ further down is reached
    // only when it is set. A failed read and an absent row end in the same code; the log tells
    // them apart, with "<nil>" for the absent row.
    if (!found || !*found) {
      log.Log(ctx, lg::Level::Error,
              "[UpdateApprovalStatus] invoke approvalRepository.GetApprovalById failed,err:" +
                  (found ? std::string("<nil>") : found.error().Text()));
      return Fail(entity::ApprovalNotExist);
    }
    // Early refusal on the row just read; the update below has to settle it again, because another
    // caller may decide in between. If A and B both read Pending and A's update changes the row,
    // B's update affects no row and B gets ApprovalStatusCanNotUpdate.
    if ((*found)->ApprovalStatus != entity::ApprovalStatus::Pending) return NotPending(ctx, log, status);
    // Only a row still pending changes; a decision that lost a race to another finds none.
    if (auto st = repo_->UpdateApprovalStatus(ctx, id, status); !st) {
      if (st.error().Is(framework::database::ErrSqlExecuteButNoRowsAffected())) return NotPending(ctx, log, status);
      log.Log(ctx, lg::Level::Error,
              "[UpdateApprovalStatus] invoke approvalRepository.UpdateApprovalStatus failed,err:" + st.error().Text());
      return st;
    }
    log.Log(ctx, lg::Level::Debug, "[UpdateApprovalStatus] invoke approvalRepository.UpdateApprovalStatus success");
    return {};
  }

 private:
  static lg::Logger Method(const char* method) { return lg::Default().With({lg::String("method", method)}); }
  // Common end of both refusals, the early one and the lost race. The number logged is the
  // requested status, not the stored one.
  static Status NotPending(const Context& ctx, const lg::Logger& log, entity::ApprovalStatus status) {
    log.Log(ctx, lg::Level::Error, "[UpdateApprovalStatus] new Status equal with old Status:" + StatusText(status));
    return Fail(entity::ApprovalStatusCanNotUpdate);
  }

  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  std::shared_ptr<repository::ApprovalManagementRepository> repo_;
};

}  // namespace

std::shared_ptr<ApprovalManagementService> NewApprovalManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::ApprovalManagementRepository> repo) {
  return std::make_shared<ApprovalService>(std::move(id_generator), std::move(repo));
}

}  // namespace velk::service
