#pragma once
// The authorization backend's resources as a fake that remembers them: it makes one resource per
// code and refuses a second one of a code it holds as the backend does (status UNKNOWN with its
// error record, sub-code 29), finds resources by code, updates and deletes them. A test may hold
// a create, a batch, a lookup or a removal of one name for a while. It also remembers the codes
// that a lookup found nothing of: a create that the backend runs after such a lookup (one
// delivered late) makes a resource that the looking undo could not see. A batch's answer may be
// replaced by another.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "framework/i18n/text_util.h"
#include "tests/support/grpc/fake_backend.h"

namespace velk::test::apiinterface {

namespace pb = brel::svc::authorization;

inline const std::string kResourceService = "/brel.svc.authorization.ResourceService/";

// A refusal carrying the authorization backend's error record.
inline test_support::Answer Refused(int sub_code, grpc::StatusCode status = grpc::StatusCode::FAILED_PRECONDITION) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return test_support::Answer::Fail(status, "refused", {&m});
}

class ResourceStore {
 public:
  // Runs before the call on the resource of that code (the interface's name in Base64) is answered.
  using Hook = std::function<void(const std::string& code)>;

  // The fake's handlers share what the store holds, so a call still running when the store goes
  // (one its create gave up on) reads nothing freed.
  explicit ResourceStore(test_support::FakeBackend& fake) : s_(std::make_shared<State>()) {
    fake.SetHandler(kResourceService + "CreateResource", [s = s_](const test_support::ReceivedCall& c) {
      pb::Resource r = c.Request<pb::CreateResourceRequest>().resource();
      s->Run(&State::before_create, r.code());
      std::lock_guard lk(s->mu);
      if (s->by_code.contains(r.code())) return Refused(29, grpc::StatusCode::UNKNOWN);
      r.set_id("res-" + std::to_string(s->next++));
      s->by_code[r.code()] = r;
      pb::CreateResourceResponse reply;
      *reply.mutable_resource() = r;
      return test_support::Answer::Reply(reply);
    });
    // The batch makes every resource of a code not held yet, then answers them all.
    fake.SetHandler(kResourceService + "BatchCreateResource", [s = s_](const test_support::ReceivedCall& c) {
      const auto asked = c.Request<pb::BatchCreateResourceRequest>();
      pb::BatchCreateResourceResponse reply;
      {
        std::lock_guard lk(s->mu);
        for (pb::Resource r : asked.resource()) {
          if (s->by_code.contains(r.code())) return Refused(29, grpc::StatusCode::UNKNOWN);
          r.set_id("res-" + std::to_string(s->next++));
          s->by_code[r.code()] = r;
          (*reply.mutable_resource_map())[r.code()] = r;
        }
      }
      for (const auto& [code, r] : reply.resource_map()) s->Run(&State::before_batch_answer, code);
      std::lock_guard lk(s->mu);
      if (s->batch_answer) return *s->batch_answer;
      return test_support::Answer::Reply(reply);
    });
    fake.SetHandler(kResourceService + "BatchGetResourceByCode", [s = s_](const test_support::ReceivedCall& c) {
      const auto asked = c.Request<pb::BatchGetResourceByCodeRequest>();
      for (const auto& code : asked.code()) s->Run(&State::before_lookup, code);
      pb::BatchGetResourceByCodeResponse reply;
      std::lock_guard lk(s->mu);
      for (const auto& code : asked.code()) {
        ++s->lookups;
        if (auto it = s->by_code.find(code); it != s->by_code.end())
          (*reply.mutable_resource_map())[code] = it->second;
        else
          s->missed.insert(code);
      }
      return test_support::Answer::Reply(reply);
    });
    fake.SetHandler(kResourceService + "UpdateResource", [s = s_](const test_support::ReceivedCall& c) {
      const auto u = c.Request<pb::UpdateResourceRequest>();
      std::lock_guard lk(s->mu);
      for (auto& [code, r] : s->by_code) {
        if (r.id() != u.id()) continue;
        if (!u.name().empty()) r.set_name(u.name());
        if (!u.description().empty()) r.set_description(u.description());
        if (!u.api_identifier().empty()) r.set_api_identifier(u.api_identifier());
        if (u.actions_size() > 0) *r.mutable_actions() = u.actions();
        return test_support::Answer::Reply(pb::UpdateResourceResponse());
      }
      return Refused(30);
    });
    fake.SetHandler(kResourceService + "DeleteResource", [s = s_](const test_support::ReceivedCall& c) {
      const auto id = c.Request<pb::DeleteResourceRequest>().id();
      std::string code;
      {
        std::lock_guard lk(s->mu);
        for (const auto& [k, r] : s->by_code)
          if (r.id() == id) code = k;
      }
      s->Run(&State::before_delete, code);
      std::lock_guard lk(s->mu);
      std::erase_if(s->by_code, [&](const auto& kv) { return kv.second.id() == id; });
      return test_support::Answer::Reply(pb::DeleteResourceResponse());
    });
  }

  static std::string Code(const std::string& name) { return framework::i18n::Base64Encode(name); }

  void BeforeCreate(Hook h) {
    std::lock_guard lk(s_->mu);
    s_->before_create = std::move(h);
  }
  // Runs for each resource a batch made, before the batch is answered.
  void BeforeBatchAnswer(Hook h) {
    std::lock_guard lk(s_->mu);
    s_->before_batch_answer = std::move(h);
  }
  // What a batch answers once it has made its resources, instead of them (its answer lost on the
  // way back, say); nothing: them.
  void AnswerBatchWith(std::optional<test_support::Answer> a) {
    std::lock_guard lk(s_->mu);
    s_->batch_answer = std::move(a);
  }
  // Runs before a removal is carried out (with the code of the resource it names when it is held).
  void BeforeDelete(Hook h) {
    std::lock_guard lk(s_->mu);
    s_->before_delete = std::move(h);
  }
  void BeforeLookup(Hook h) {
    std::lock_guard lk(s_->mu);
    s_->before_lookup = std::move(h);
  }
  // A resource the backend holds already (its code from its name), as a create of ours by the
  // user `create_by` in the test server's authorization space would have made it.
  void Put(const std::string& id, const std::string& name, const std::string& path, const std::string& method,
           const std::string& create_by = "7") {
    pb::Resource r;
    r.set_id(id);
    r.set_auth_space_id("1");
    r.set_name(name);
    r.set_code(Code(name));
    r.set_api_identifier(path);
    (*r.add_actions()->mutable_fields())["name"].set_string_value(method);
    r.set_create_by(create_by);
    PutAs(r);
  }
  // Any resource, as some owner made it.
  void PutAs(const pb::Resource& r) {
    std::lock_guard lk(s_->mu);
    s_->by_code[r.code()] = r;
  }
  std::optional<pb::Resource> OfName(const std::string& name) {
    std::lock_guard lk(s_->mu);
    auto it = s_->by_code.find(Code(name));
    if (it == s_->by_code.end()) return std::nullopt;
    return it->second;
  }
  std::set<std::string> Ids() {
    std::lock_guard lk(s_->mu);
    std::set<std::string> out;
    for (const auto& [code, r] : s_->by_code) out.insert(r.id());
    return out;
  }
  int Lookups() {
    std::lock_guard lk(s_->mu);
    return s_->lookups;
  }
  // Resource ids to their names.
  std::map<std::string, std::string> Names() {
    std::lock_guard lk(s_->mu);
    std::map<std::string, std::string> out;
    for (const auto& [code, r] : s_->by_code) out[r.id()] = r.name();
    return out;
  }
  // Codes that a lookup found no resource of.
  std::set<std::string> Missed() {
    std::lock_guard lk(s_->mu);
    return s_->missed;
  }
  // Resources made so far, deleted or not.
  int Made() {
    std::lock_guard lk(s_->mu);
    return s_->next - 1;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, pb::Resource> by_code;
    std::set<std::string> missed;
    int next = 1;
    int lookups = 0;
    Hook before_create, before_lookup, before_batch_answer, before_delete;
    std::optional<test_support::Answer> batch_answer;

    // The hook runs outside the lock: it may wait for other calls.
    void Run(Hook State::*which, const std::string& code) {
      Hook h;
      {
        std::lock_guard lk(mu);
        h = this->*which;
      }
      if (h) h(code);
    }
  };
  std::shared_ptr<State> s_;
};

}  // namespace velk::test::apiinterface
