#pragma once
// The application backend and the authorization backend's roles, role relations and grants as the
// create probes fake them. Applications and roles are kept by name with every field their create
// sent, as those backends keep them: a second one of a name is refused (status UNKNOWN with the
// backend's error record, sub-code 17 for an application, 23 for a role), a lookup of a name not
// held answers "not found" (sub-codes 14 and 22), a removal forgets the record. Calls can be held:
// the first application create answered late (its application made at once), the first role
// create made late (made all the same when its caller has given up), the first role lookup
// answered late (with what it found when it came), removals of applications carried out late, the
// grants held for a while.
#include <fmt/format.h>
#include <google/protobuf/any.pb.h>
#include <grpcpp/server_context.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/application/application.grpc.pb.h"
#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "api/torv/svc/authorization/role.grpc.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.grpc.pb.h"
#include "google/rpc/status.pb.h"

namespace velk::bench {

// Calls served by the fakes of this header, of any method.
inline std::atomic<int> app_backend_calls{0};

inline grpc::Status Refusal(int sub_code, const std::string& message) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message(message);
  google::rpc::Status st;
  st.set_code(grpc::StatusCode::UNKNOWN);
  st.set_message(message);
  st.add_details()->PackFrom(m);
  return grpc::Status(grpc::StatusCode::UNKNOWN, message, st.SerializeAsString());
}

class Applications final : public zel::svc::application::ApplicationService::Service {
 public:
  using Application = zel::svc::application::Application;
  // When set, the first create makes its application at once and answers this many ms later.
  std::atomic<int> first_answer_ms{0};
  // While set, a removal waits (up to 60 s) before it is carried out.
  std::atomic<bool> hold_removals{false};
  std::atomic<int> removals{0};
  // While set, a create, its application made, waits (up to 60 s) before it answers.
  std::atomic<bool> hold_answers{false};
  // Every removal takes this many ms (it removes all the same).
  std::atomic<int> remove_ms{0};
  int Creates() const { return creates_.load(); }

  grpc::Status CreateApplication(grpc::ServerContext*, const zel::svc::application::CreateApplicationRequest* req,
                                 zel::svc::application::CreateApplicationResponse* out) override {
    ++app_backend_calls;
    const bool first = creates_++ == 0;
    {
      std::lock_guard lk(mu_);
      if (by_name_.contains(req->name())) return Refusal(17, "application already exists");
      Application& a = by_name_[req->name()];
      a.set_id(fmt::format("app-{}", ++next_));
      a.set_name(req->name());
      a.set_display_name(req->display_name());
      a.set_description(req->description());
      a.set_type(req->type());
      a.set_logo(req->logo());
      a.set_homepage_addr(req->homepage_addr());
      a.set_login_callback_addr(req->login_callback_addr());
      a.set_logout_callback_addr(req->logout_callback_addr());
      a.set_is_sso_enabled(req->is_sso_enabled());
      a.set_create_by(req->create_by());
      *out->mutable_application() = a;
    }
    if (first && first_answer_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(first_answer_ms.load()));
    for (int i = 0; i < 6000 && hold_answers; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return grpc::Status::OK;
  }
  grpc::Status GetApplicationByAppName(grpc::ServerContext*, const zel::svc::application::GetApplicationByAppNameRequest* req,
                                       zel::svc::application::GetApplicationByAppNameResponse* out) override {
    ++app_backend_calls;
    std::lock_guard lk(mu_);
    auto it = by_name_.find(req->app_name());
    if (it == by_name_.end()) return Refusal(14, "application not found");
    *out->mutable_application() = it->second;
    return grpc::Status::OK;
  }
  grpc::Status RemoveApplication(grpc::ServerContext*, const zel::svc::application::RemoveApplicationRequest* req,
                                 zel::svc::application::RemoveApplicationResponse*) override {
    ++app_backend_calls;
    ++removals;
    for (int i = 0; i < 600 && hold_removals; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(remove_ms.load()));
    std::lock_guard lk(mu_);
    std::erase_if(by_name_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    return grpc::Status::OK;
  }

  // Application ids to their names.
  std::map<std::string, std::string> Held() {
    std::lock_guard lk(mu_);
    std::map<std::string, std::string> out;
    for (const auto& [name, a] : by_name_) out[a.id()] = name;
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Application> by_name_;
  int next_ = 0;
  std::atomic<int> creates_{0};
};

class Roles final : public brel::svc::authorization::RoleService::Service {
 public:
  using Role = brel::svc::authorization::Role;
  // When set, the first create makes its role only this many ms after it came, then answers.
  std::atomic<int> first_make_ms{0};
  // When set, the first lookup answers what it found when it came this many ms later.
  std::atomic<int> first_lookup_ms{0};
  std::atomic<bool> first_lookup_came{false};
  // Every create of this name is refused (it makes nothing).
  std::string refused_name;
  // Every removal takes this many ms (it removes all the same).
  std::atomic<int> delete_ms{0};

  grpc::Status CreateRole(grpc::ServerContext*, const brel::svc::authorization::CreateRoleRequest* req,
                          brel::svc::authorization::CreateRoleResponse* out) override {
    ++app_backend_calls;
    if (creates_++ == 0 && first_make_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(first_make_ms.load()));
    if (!refused_name.empty() && req->name() == refused_name) return Refusal(1, "refused");
    std::lock_guard lk(mu_);
    if (by_name_.contains(req->name())) return Refusal(23, "role already exists");
    Role& r = by_name_[req->name()];
    r.set_id(fmt::format("role-{}", ++next_));
    r.set_name(req->name());
    r.set_code(req->code());
    r.set_auth_space_id(req->auth_space_id());
    r.set_description(req->description());
    if (req->has_enable_until()) *r.mutable_enable_until() = req->enable_until();
    r.set_type(req->type());
    r.set_create_by(req->create_by());
    *out->mutable_role() = r;
    return grpc::Status::OK;
  }
  grpc::Status GetRole(grpc::ServerContext*, const brel::svc::authorization::GetRoleRequest* req,
                       brel::svc::authorization::GetRoleResponse* out) override {
    ++app_backend_calls;
    const bool first = lookups_++ == 0;
    grpc::Status st = grpc::Status::OK;
    {
      std::lock_guard lk(mu_);
      auto it = by_name_.find(req->name());
      if (it == by_name_.end()) {
        st = Refusal(22, "role not found");
      } else {
        *out->mutable_role() = it->second;
      }
    }
    if (first && first_lookup_ms > 0) {
      first_lookup_came = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(first_lookup_ms.load()));
    }
    return st;
  }
  grpc::Status DeleteRole(grpc::ServerContext*, const brel::svc::authorization::DeleteRoleRequest* req,
                          brel::svc::authorization::DeleteRoleResponse*) override {
    ++app_backend_calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(delete_ms.load()));
    std::lock_guard lk(mu_);
    std::erase_if(by_name_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    return grpc::Status::OK;
  }

  // Role codes (their application's id) to their names.
  std::multimap<std::string, std::string> Held() {
    std::lock_guard lk(mu_);
    std::multimap<std::string, std::string> out;
    for (const auto& [name, r] : by_name_) out.emplace(r.code(), name);
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Role> by_name_;
  int next_ = 0;
  std::atomic<int> creates_{0}, lookups_{0};
};

class RoleRelations final : public brel::svc::authorization::RoleEntityRelationService::Service {
 public:
  grpc::Status CreateRoleAppRel(grpc::ServerContext*, const brel::svc::authorization::CreateRoleAppRelRequest*,
                                google::protobuf::Empty*) override {
    ++app_backend_calls;
    return grpc::Status::OK;
  }
  grpc::Status DeleteRoleAppRel(grpc::ServerContext*, const brel::svc::authorization::DeleteRoleAppRelRequest*,
                                google::protobuf::Empty*) override {
    ++app_backend_calls;
    return grpc::Status::OK;
  }
};

class Grants final : public brel::svc::authorization::ResourcePermissionService::Service {
 public:
  using Clock = std::chrono::steady_clock;
  // Grants and their removals that come before `until` are held until then, then answer OK.
  void HoldUntil(Clock::time_point until) { hold_ns_ = until.time_since_epoch().count(); }

  grpc::Status BatchCreateResourcePermission(grpc::ServerContext*,
                                             const brel::svc::authorization::BatchCreateResourcePermissionRequest*,
                                             brel::svc::authorization::BatchCreateResourcePermissionResponse*) override {
    Hold();
    return grpc::Status::OK;
  }
  grpc::Status BatchRemoveResourcePermission(grpc::ServerContext*,
                                             const brel::svc::authorization::BatchRemoveResourcePermissionRequest*,
                                             google::protobuf::Empty*) override {
    Hold();
    return grpc::Status::OK;
  }

 private:
  void Hold() {
    ++app_backend_calls;
    const auto until = Clock::time_point(Clock::duration(hold_ns_.load()));
    if (Clock::now() < until) std::this_thread::sleep_until(until);
  }
  std::atomic<Clock::rep> hold_ns_{0};
};

}  // namespace velk::bench
