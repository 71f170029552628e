#pragma once
// The application backend's applications and the authorization backend's roles as a fake that
// remembers them by name, as those backends do: a second one of a name is refused (status UNKNOWN
// with the backend's error record: sub-code 17 for an application, 23 for a role), a lookup by name
// answers the record or "not found" (sub-codes 14 and 22), a removal forgets it. It also remembers
// the names that a lookup found nothing of: a create call that the backend runs after such a
// lookup (one delivered late) makes a record that the looking undo could not see. A record keeps
// every field its create sent.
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

  // Records the backends hold already, as some owner made them.
  void PutApp(const zel::svc::application::Application& app) const {
    std::lock_guard lk(s_->mu);
    s_->apps[app.name()] = app;
  }
  void PutRole(const brel::svc::authorization::Role& role) const {
    std::lock_guard lk(s_->mu);
    s_->roles[role.name()] = role;
  }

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
        return Make<apb::CreateApplicationResponse>(apps, req.name(), 17, &apb::CreateApplicationResponse::mutable_application,
                                                    "app-", [&](auto& app) {
                                                      app.set_type(req.type());
                                                      app.set_description(req.description());
                                                      app.set_display_name(req.display_name());
                                                      app.set_logo(req.logo());
                                                      app.set_homepage_addr(req.homepage_addr());
                                                      app.set_login_callback_addr(req.login_callback_addr());
                                                      app.set_logout_callback_addr(req.logout_callback_addr());
                                                      app.set_create_by(req.create_by());
                                                      app.set_is_sso_enabled(req.is_sso_enabled());
                                                    });
      }
      if (rpc == "GetApplicationByAppName")
        return Find<apb::GetApplicationByAppNameResponse>(
            apps, missed_apps, c.Request<apb::GetApplicationByAppNameRequest>().app_name(), 14,
            &apb::GetApplicationByAppNameResponse::mutable_application);
      if (rpc == "RemoveApplication")
        return Remove<apb::RemoveApplicationResponse>(apps, c.Request<apb::RemoveApplicationRequest>().id());
      if (rpc == "CreateRole") {
        const auto req = c.Request<pb::CreateRoleRequest>();
        return Make<pb::CreateRoleResponse>(roles, req.name(), 23, &pb::CreateRoleResponse::mutable_role, "role-",
                                            [&](auto& role) {
                                              role.set_code(req.code());
                                              role.set_auth_space_id(req.auth_space_id());
                                              role.set_description(req.description());
                                              if (req.has_enable_until()) *role.mutable_enable_until() = req.enable_until();
                                              role.set_type(req.type());
                                              role.set_create_by(req.create_by());
                                            });
      }
      if (rpc == "GetRole")
        return Find<pb::GetRoleResponse>(roles, missed_roles, c.Request<pb::GetRoleRequest>().name(), 22,
                                         &pb::GetRoleResponse::mutable_role);
      if (rpc == "DeleteRole") return Remove<pb::DeleteRoleResponse>(roles, c.Request<pb::DeleteRoleRequest>().id());
      return test_support::Answer::Fail(grpc::StatusCode::UNIMPLEMENTED, "not kept by the store");
    }

    // A new record of a name not held yet (its id from `prefix`, its other fields from `fill`),
    // else the backend's refusal with the sub-code `taken`.
    template <class Reply, class Record, class Fill>
    test_support::Answer Make(std::map<std::string, Record>& by_name, const std::string& name, int taken,
                              Record* (Reply::*field)(), const std::string& prefix, Fill fill) {
      if (by_name.contains(name)) return Refused(taken, grpc::StatusCode::UNKNOWN);
      Record& made = by_name[name];
      made.set_id(prefix + std::to_string(next++));
      made.set_name(name);
      fill(made);
      Reply r;
      *(r.*field)() = made;
      return test_support::Answer::Reply(r);
    }
    // The record of a name, else the backend's "not found" with the sub-code `absent`.
    template <class Reply, class Record>
    test_support::Answer Find(const std::map<std::string, Record>& by_name, std::set<std::string>& missed,
                              const std::string& name, int absent, Record* (Reply::*field)()) {
      auto it = by_name.find(name);
      if (it == by_name.end()) {
        missed.insert(name);
        return Refused(absent, grpc::StatusCode::UNKNOWN);
      }
      Reply r;
      *(r.*field)() = it->second;
      return test_support::Answer::Reply(r);
    }
    template <class Reply, class Record>
    test_support::Answer Remove(std::map<std::string, Record>& by_name, const std::string& id) {
      std::erase_if(by_name, [&](const auto& kv) { return kv.second.id() == id; });
      return test_support::Answer::Reply(Reply());
    }
  };
  std::shared_ptr<State> s_;
};

}  // namespace velk::test::app
