#pragma once
// The local record of the relations behind an application's authorization: the interfaces each
// application is granted (table api_interface_application_relation), the group of each interface
// (column group_id of api_interface; "0" is no group) and the authorization-backend role that
// stands for each application (table application_role_relation). Every statement commits on its
// own, and the group statements leave the per-interface cache as it is.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::repository {

class ApplicationRelationRepository {
 public:
  virtual ~ApplicationRelationRepository() = default;

  // One insert per id, in order; a failed insert does not stop the others, and the last failure
  // is the result, the driver's error as it came. An empty list sends nothing.
  virtual Status BatchAddApiInterfaceToApplicationRequest(const Context& ctx, const std::string& application_id,
                                                          const std::vector<std::string>& api_interface_ids) = 0;
  // One update per id, with the failure rule of the insert above.
  virtual Status BatchAddApiInterfaceToGroupRequest(const Context& ctx, const std::string& group_id,
                                                    const std::vector<std::string>& api_interface_ids) = 0;
  // One statement; an empty list or a failed statement is 300001, no row removed is success.
  virtual Status BatchRemoveApiInterfaceFromApplication(const Context& ctx, const std::string& application_id,
                                                        const std::vector<std::string>& api_interface_ids) = 0;
  // Ungroups the listed interfaces that are in `group_id`; those of other groups keep theirs.
  // One statement; an empty list or a failed statement is 300001.
  virtual Status BatchRemoveApiInterfaceFromGroup(const Context& ctx, const std::string& group_id,
                                                  const std::vector<std::string>& api_interface_ids) = 0;
  // The driver's error as it came when the row cannot be written.
  virtual Status CreateApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                               const std::string& role_id) = 0;
  virtual Status DeleteApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                               const std::string& role_id) = 0;
  // In the database's order; nothing granted is an empty list. A failed query is 300001.
  virtual Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                          const std::string& application_id) = 0;
  // The ids of the group's interfaces; "0" gives the ungrouped ones.
  virtual Result<std::vector<std::string>> GetApiInterfaceByGroupId(const Context& ctx,
                                                                    const std::string& group_id) = 0;
  virtual Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                          const std::string& api_interface_id) = 0;
  // The first role row of the application; none is 300110, a failed query 300001.
  virtual Result<std::string> GetRoleByApplicationId(const Context& ctx, const std::string& application_id) = 0;
  // Deletes every grant row of the application, then adds the listed ones; not atomic.
  virtual Status UpdateApplicationApiInterface(const Context& ctx, const std::string& application_id,
                                               const std::vector<std::string>& api_interface_ids) = 0;
  // Moves the listed interfaces into the group; its other interfaces stay in it. One statement;
  // an empty list or a failed statement is 300001.
  virtual Status UpdateGroupApiInterface(const Context& ctx, const std::string& group_id,
                                         const std::vector<std::string>& api_interface_ids) = 0;
  // A copy whose statements run on `ext` (a transaction, or one session that holds a lock).
  virtual std::shared_ptr<ApplicationRelationRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) const = 0;
};

}  // namespace velk::repository
