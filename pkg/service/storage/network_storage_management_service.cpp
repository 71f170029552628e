/*
 * Creates, changes, finds and deletes network storage records through one repository. Creation is
 * the longest path: the DTO is validated, the name is looked up with this class's own
 * GetNetworkStorageByName, and only a name found free gets an id, a creation time and a store
 * call. The other operations wrap a single repository call with logging, apart from listing, which
 * counts first and then fetches the page. A null repository gives ServerInternalError, in creation
 * only after the DTO has passed its check.
 */
#include "pkg/service/storage/network_storage_management_service.h"

#include <utility>

#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/storage/network_storage_repository.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
using framework::utils::Time;

class NetworkStorageService final : public NetworkStorageManagementService {
 public:
  NetworkStorageService(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                        std::shared_ptr<repository::NetworkStorageManagementRepository> repo,
                        std::shared_ptr<NetworkStorageAuthorizedRelationService> relations)
      : id_generator_(std::move(id_generator)), repo_(std::move(repo)), relations_(std::move(relations)) {}

  // The whole list goes out in one repository call, so the caller gets one status for the batch,
  // not one per id.
  Status BatchDeleteNetworkStorage(const Context& ctx, const std::vector<std::string>& ids) override {
    auto log = lg::Default().With({lg::String("method", "BatchDeleteNetworkStorage"), framework::record::LogAttr("ids", ids)});
    log.Log(ctx, lg::Level::Debug, "do invoke NetworkStorageManagementRepository.DeleteNetworkStorage...");
    if (!repo_) return Fail(entity::ServerInternalError);
    if (auto st = repo_->DeleteNetworkStorage(ctx, ids); !st) {
      log.Log(ctx, lg::Level::Error, "BatchDeleteNetworkStorage failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  Result<entity::NetworkStorage> CreateNetworkStorage(const Context& ctx,
                                                      const entity::CreateNetworkStorageDTO& dto) override {
    auto log = lg::Default().With({lg::String("method", "CreateNetworkStorage")});
    // Validation comes before the dependency check, so a bad DTO gets its own error even when the
    // repository or the generator is absent.
    if (auto st = dto.Validate(); !st) {
      log.Log(ctx, lg::Level::Error, "dto invalid, dto:" + framework::record::ToLogJson(dto));
      return Fail(st.error());
    }
    // The generator is checked together with the repository, before the name lookup, because
    // NextID is called on it further down without another test.
    if (!repo_ || !id_generator_) return Fail(entity::ServerInternalError);
    // The name must be known free: a lookup that failed says nothing about it.
    auto existing = GetNetworkStorageByName(ctx, dto.Name);
    // Three results are told apart: an error ends the creation, a value means the name is taken,
    // and an empty optional lets it go on.
    if (!existing) return Fail(existing.error());
    if (*existing) {
      log.Log(ctx, lg::Level::Error, "get storage by name success, storage already exist, just return... ");
      return Fail(entity::NetworkStorageAlreadyExist);
    }
    log.Log(ctx, lg::Level::Debug, "do invoke NetworkStorageManagementRepository.CreateNetworkStorage...");
    entity::NetworkStorage s;
    // The id and the time are made here, not taken from the DTO. The entity returned at the end is
    // this one, not a row read back.
    s.Id = id_generator_->NextID().String();
    s.Name = dto.Name;
    s.Address = dto.Address;
    s.Protocol = dto.Protocol;
    s.MountMode = dto.MountMode;
    s.CreateByUserId = dto.CreateByUserId;
    s.CreateByUserName = dto.CreateByUserName;
    s.CreateTime = Time::Now();
    if (auto st = repo_->CreateNetworkStorage(ctx, s); !st) {
      lg::Default().Log(ctx, lg::Level::Error, st.error().Text());
      return Fail(st.error());
    }
    return s;
  }

  Status DeleteNetworkStorage(const Context& ctx, const std::string& id) override {
    auto log = lg::Default().With({lg::String("method", "DeleteNetworkStorage"), lg::String("id", id)});
    log.Log(ctx, lg::Level::Debug, "do invoke NetworkStorageManagementRepository.DeleteNetworkStorage...");
    if (!repo_) return Fail(entity::ServerInternalError);
    // The braces make a one-element list, so this shares the repository call of the batch
    // deletion, and an unknown id is likewise no error.
    if (auto st = repo_->DeleteNetworkStorage(ctx, {id}); !st) {
      log.Log(ctx, lg::Level::Error, "DeleteNetworkStorage failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  // A record that is not found is an error here, logged and passed on unchanged, while
  // GetNetworkStorageByName turns it into an empty result.
  Result<entity::NetworkStorage> GetNetworkStorageById(const Context& ctx, const std::string& id) override {
    auto log = lg::Default().With({lg::String("method", "GetNetworkStorageById"), lg::String("id", id)});
    log.Log(ctx, lg::Level::Debug, "do invoke NetworkStorageManagementRepository.GetNetworkStorageByFilter...");
    if (!repo_) return Fail(entity::ServerInternalError);
    auto s = repo_->GetNetworkStorageByFilter(ctx, entity::NetworkStorageRFilter{.IdFilter = id, .NameFilter = std::nullopt});
    if (!s) log.Log(ctx, lg::Level::Error, "GetNetworkStorageById failed, err:" + s.error().Text());
    return s;
  }

  Result<std::optional<entity::NetworkStorage>> GetNetworkStorageByName(const Context& ctx,
                                                                        const std::string& name) override {
    auto log = lg::Default().With({lg::String("method", "GetNetworkStorageByName")});
    log.Log(ctx, lg::Level::Debug, "do invoke NetworkStorageManagementRepository.GetNetworkStorageByFilter...byname:" + name);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto s = repo_->GetNetworkStorageByFilter(ctx, entity::NetworkStorageRFilter{.IdFilter = std::nullopt, .NameFilter = name});
    // The repository answers a plain record and this method an optional one, so the record is
    // moved out and wrapped.
    if (s) return std::optional<entity::NetworkStorage>(std::move(*s));
    // Only this one error means the name is free. Any other must stay an error, since
    // CreateNetworkStorage would otherwise take a failed read for a free name.
    if (s.error().Is(entity::NetworkStorageNotExist)) {
      log.Log(ctx, lg::Level::Debug, "networkStorage not exist", {lg::String("name", name)});
      return std::optional<entity::NetworkStorage>();
    }
    log.Log(ctx, lg::Level::Error, "GetNetworkStorageByName failed, err:" + s.error().Text());
    return Fail(s.error());
  }

  Result<std::pair<std::vector<entity::NetworkStorage>, int64_t>> ListNetworkStorageByFilter(
      const Context& ctx, const entity::NetworkStorageFilter& filter, const entity::Paging& paging) override {
    auto log = lg::Default().With({lg::String("method", "ListNetworkStorageByFilter"),
                                   framework::record::LogAttr("filter", filter),
                                   lg::Group("paging", {lg::Uint("Offset", paging.Offset), lg::Uint("Limit", paging.Limit)})});
    if (!repo_) return Fail(entity::ServerInternalError);
    // A failed count ends the call before the page is fetched. The total ignores the paging: with
    // 25 matches and a Limit of 10, the answer holds at most 10 records and the number 25.
    auto total = repo_->CountNetworkStorageByFilter(ctx, filter);
    if (!total) {
      log.Log(ctx, lg::Level::Error, "CountNetworkStorageByFilter failed, err:" + total.error().Text());
      return Fail(total.error());
    }
    auto page = repo_->ListNetworkStorageByFilter(ctx, filter, paging);
    if (!page) {
      log.Log(ctx, lg::Level::Error, "ListNetworkStorageByFilter failed, err:" + page.error().Text());
      return Fail(page.error());
    }
    log.Log(ctx, lg::Level::Debug, "invoke networStorage repo ListNetworkStorageByFilter succeed");
    return std::pair{std::move(*page), *total};
  }

  Result<entity::NetworkStorage> UpdateNetworkStorage(const Context& ctx,
                                                      const entity::UpdateNetworkStorageDTO& dto) override {
    auto log = lg::Default().With({lg::String("method", "UpdateNetworkStorage")});
    log.Log(ctx, lg::Level::Debug, "do UpdateNetworkStorage...", {framework::record::LogAttr("dto", dto)});
    if (!repo_) return Fail(entity::ServerInternalError);
    entity::NetworkStorage s;
    s.Id = dto.Id;
    // The optionals are flattened here: the repository gets plain texts and cannot tell an absent
    // one from a given one with the same content. Keeping the stored text for an absent field
    // depends on how the repository reads these values, so change the two together.
    s.Name = dto.Name.value_or("");
    s.Address = dto.Address.value_or("");
    s.Protocol = dto.Protocol.value_or("");
    s.MountMode = dto.MountMode.value_or("");
    // The updater travels in the creator fields. The record returned below therefore names the
    // updater as creator and must not be shown or written back as the stored one.
    s.CreateByUserId = dto.UpdateByUserId;
    s.CreateByUserName = dto.UpdateByUserName;
    if (auto st = repo_->UpdateNetworkStorage(ctx, s); !st) {
      log.Log(ctx, lg::Level::Error, "UpdateNetworkStorage failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Log(ctx, lg::Level::Debug, "UpdateNetworkStorage success");
    return s;
  }

 private:
  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  std::shared_ptr<repository::NetworkStorageManagementRepository> repo_;
  std::shared_ptr<NetworkStorageAuthorizedRelationService> relations_;
};

}  // namespace

std::shared_ptr<NetworkStorageManagementService> NewNetworkStorageManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::NetworkStorageManagementRepository> repo,
    std::shared_ptr<NetworkStorageAuthorizedRelationService> relations) {
  return std::make_shared<NetworkStorageService>(std::move(id_generator), std::move(repo), std::move(relations));
}

}  // namespace velk::service
