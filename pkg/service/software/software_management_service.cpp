/*
 * Backs the software service interface with a class that turns each call down with the same error.
 * A caller gets the object from the factory at the end as a pointer to the interface, since the
 * class itself is hidden in the unnamed namespace. Each override goes through one private helper,
 * which wraps the shared error in a form that fits every return type. The three collaborators are
 * stored at construction and not used after that, so the operations need no order of calls.
 */
#include "pkg/service/software/software_management_service.h"

namespace velk::service {

const Error& ErrUnimplemented() {
  // Built once, on the first call, even when several threads arrive together. It lives until the
  // program's static objects are destroyed, so callers may hold on to the reference.
  static const Error e = Error::New("unimplemented");
  return e;
}

namespace {

// Holds what the software features will work with; until they exist every operation refuses
// without reading its arguments or touching the repository.
class SoftwareManagementServiceImpl final : public SoftwareManagementService {
 public:
  // Nothing is dereferenced here or in the operations, so a null pointer goes unnoticed.
  SoftwareManagementServiceImpl(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                                std::shared_ptr<framework::pool::Pool> pool,
                                std::shared_ptr<repository::SoftwareManagementRepository> repo)
      : id_generator_(std::move(id_generator)), pool_(std::move(pool)), repo_(std::move(repo)) {}

  Status BatchCreateSoftwareIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override { return No(); }
  Status BatchCreateTerminalSoftwareRecord(const Context&,
                                           const std::vector<entity::CreateTerminalSoftwareRecordDTO>&) override {
    return No();
  }
  Status BatchDeleteSoftwareIndex(const Context&, const std::vector<std::string>&) override { return No(); }
  Status BatchDeleteTerminalSoftwareRecordByIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override {
    return No();
  }
  Status BatchUpdateSoftwareIndex(const Context&, const std::vector<entity::SoftwareIndex>&) override { return No(); }
  Status BatchUpdateTerminalSoftwareRecord(const Context&,
                                           const std::vector<entity::UpdateTerminalSoftwareRecordDTO>&) override {
    return No();
  }
  Status CreateSoftwareIndex(const Context&, const entity::SoftwareIndex&) override { return No(); }
  Status CreateTerminalSoftwareRecord(const Context&, const entity::CreateTerminalSoftwareRecordDTO&) override {
    return No();
  }
  Status DeleteSoftwareIndex(const Context&, const std::string&) override { return No(); }
  Status DeleteTerminalSoftwareRecordByIndex(const Context&, const entity::SoftwareIndex&) override { return No(); }
  Result<std::string> GetAppPackageNameAppName(const Context&, const std::string&) override { return No(); }
  // Fails instead of answering an empty page with a count of 0, so a caller can tell a refusal
  // from a search that matched nothing.
  Result<std::pair<std::vector<entity::SoftwareStatisticInfo>, int64_t>> ListSoftwareStatisticInfoByFilter(
      const Context&, const entity::SoftwareStatisticInfoFilter&, const entity::Paging&) override {
    return No();
  }
  Result<std::pair<std::vector<entity::TerminalSoftwareRecord>, int64_t>> ListTerminalSoftwareRecordByFilter(
      const Context&, const entity::TerminalSoftwareRecordFitler&, const entity::Paging&) override {
    return No();
  }
  Result<std::vector<entity::SoftwareIndex>> QueryAllSoftwareIndex(const Context&) override { return No(); }
  Status UpdateSoftwareIndex(const Context&, const entity::SoftwareIndex&) override { return No(); }
  Status UpdateTerminalSoftwareRecord(const Context&, const entity::UpdateTerminalSoftwareRecordDTO&) override {
    return No();
  }

 private:
  // Returns std::unexpected rather than a finished Status, because it converts to a Status as well
  // as to a Result of a string, pair or vector. Static, as it needs no member.
  static std::unexpected<Error> No() { return Fail(ErrUnimplemented()); }

  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  std::shared_ptr<framework::pool::Pool> pool_;
  std::shared_ptr<repository::SoftwareManagementRepository> repo_;
};

}  // namespace

// Has no error result of its own: a failed allocation surfaces as an exception.
std::shared_ptr<SoftwareManagementService> NewSoftwareManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<repository::SoftwareManagementRepository> repo) {
  return std::make_shared<SoftwareManagementServiceImpl>(std::move(id_generator), std::move(pool), std::move(repo));
}

}  // namespace velk::service
