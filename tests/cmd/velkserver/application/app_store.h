#pragma once
// The application backend's applications and the authorization backend's roles as a fake that
// remembers them by name, as those backends do: a second one of a name is refused (status UNKNOWN
// with the backend's error record: sub-code 17 for an application, 23 for a role), a lookup by name
// answers the record or "not found" (sub-codes 14 and 22), a removal forgets it. It also remembers
// the names that a lookup found nothing of: a create call that the backend runs after such a
// lookup (one delivered late) makes a record that the looking undo could not see.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/support/grpc/fake_backend.h"

namespace velk::test::app {

class AppStore {
 public:
  // The fake's handlers share what the store holds, so a call still running when the store goes
  // (one its create gave up on) reads nothing freed.
  explicit AppStore(test_support::FakeBackend& fake) : s_(std::make_shared<State>()) { Serve(fake); }

  // Serves the store's six calls again, after a test answered some of them its own way.
  void Serve(test_support::FakeBackend& fake) const {
    for (const char* m : {"CreateApplication", "GetApplicationByAppName", "RemoveApplication"})
      fake.SetHandler(kApp + m, [s = s_](const test_support::ReceivedCall& c) { return s->Handle(c); });
    for (const char* m : {"CreateRole", "GetRole", "DeleteRole"})
      fake.SetHandler(kRole + m, [s = s_](const test_support::ReceivedCall& c) { return s->Handle(c); });
  }
  // What the store answers one of its calls; a test's own handler may hand a call on to it.
  test_support::Answer Handle(const test_support::ReceivedCall& c) const { return s_->Handle(c); }

  // Application ids to their names.
  std::map<std::string, std::string> Apps() const {
    std::lock_guard lk(s_->mu);
    std::map<std::string, std::string> out;
    for (const auto& [name, app] : s_->apps) out[app.id()] = name;
    return out;
  }
  // Role ids to their roles.
  std::map<std::string, brel::svc::authorization::Role> Roles() const {
    std::lock_guard lk(s_->mu);
    std::map<std::string, brel::svc::authorization::Role> out;
    for (const auto& [name, role] : s_->roles) out[role.id()] = role;
    return out;
  }
  // Names that a lookup of an application found nothing of.
  std::set<std::string> MissedApplications() const {
    std::lock_guard lk(s_->mu);
    return s_->missed_apps;
  }
  // Names that a lookup of a role found nothing of.
  std::set<std::string> MissedRoles() const {
    std::lock_guard lk(s_->mu);
    return s_->missed_roles;
  }
  // Records made so far, removed or not.
  int Made() const {
    std::lock_guard lk(s_->mu);
    return s_->next - 1;
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, zel::svc::application::Application> apps;  // by name
    std::map<std::string, brel::svc::authorization::Role> roles;      // by name
    std::set<std::string> missed_apps, missed_roles;
    int next = 1;

    test_support::Answer Handle(const test_support::ReceivedCall& c) {
      namespace apb = zel::svc::application;
      namespace pb = brel::svc::authorization;
      const auto rpc = c.method.substr(c.method.rfind('/') + 1);
      std::lock_guard lk(mu);
      if (rpc == "CreateApplication") {
        const auto req = c.Request<apb::CreateApplicationRequest>();
        if (apps.contains(req.name())) return Refused(17, grpc::StatusCode::UNKNOWN);
        apb::CreateApplicationResponse r;
        auto& app = apps[req.name()];
        app.set_id("app-" + std::to_string(next++));
        app.set_name(req.name());
        app.set_type(req.type());
        *r.mutable_application() = app;
        return test_support::Answer::Reply(r);
      }
      if (rpc == "GetApplicationByAppName") {
        const auto name = c.Request<apb::GetApplicationByAppNameRequest>().app_name();
        auto it = apps.find(name);
        if (it == apps.end()) {
          missed_apps.insert(name);
          return Refused(14, grpc::StatusCode::UNKNOWN);
        }
        apb::GetApplicationByAppNameResponse r;
        *r.mutable_application() = it->second;
        return test_support::Answer::Reply(r);
      }
      if (rpc == "RemoveApplication") {
        const auto id = c.Request<apb::RemoveApplicationRequest>().id();
        std::erase_if(apps, [&](const auto& kv) { return kv.second.id() == id; });
        return test_support::Answer::Reply(apb::RemoveApplicationResponse());
      }
      if (rpc == "CreateRole") {
        const auto req = c.Request<pb::CreateRoleRequest>();
        if (roles.contains(req.name())) return Refused(23, grpc::StatusCode::UNKNOWN);
        pb::CreateRoleResponse r;
        auto& role = roles[req.name()];
        role.set_id("role-" + std::to_string(next++));
        role.set_name(req.name());
        role.set_code(req.code());
        role.set_auth_space_id(req.auth_space_id());
        *r.mutable_role() = role;
        return test_support::Answer::Reply(r);
      }
      if (rpc == "GetRole") {
        const auto name = c.Request<pb::GetRoleRequest>().name();
        auto it = roles.find(name);
        if (it == roles.end()) {
          missed_roles.insert(name);
          return Refused(22, grpc::StatusCode::UNKNOWN);
        }
        pb::GetRoleResponse r;
        *r.mutable_role() = it->second;
        return test_support::Answer::Reply(r);
      }
      if (rpc == "DeleteRole") {
        const auto id = c.Request<pb::DeleteRoleRequest>().id();
        std::erase_if(roles, [&](const auto& kv) { return kv.second.id() == id; });
        return test_support::Answer::Reply(pb::DeleteRoleResponse());
      }
      return test_support::Answer::Fail(grpc::StatusCode::UNIMPLEMENTED, "not kept by the store");
    }
  };
  std::shared_ptr<State> s_;
};

}  // namespace velk::test::app
