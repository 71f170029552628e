#pragma once
// The authorization backend's resources as the create probes fake them: one resource per code; a
// second create of a code is refused as the backend refuses it (status UNKNOWN with its error
// record, sub-code 29), and so is a batch that names a code held already (it makes nothing). Its
// calls can be made slow: every create for a while, the next create once (or refused late), every
// batch, the deletes for a while, or every lookup and delete; and every create's answer late or lost.
#include <fmt/format.h>
#include <google/protobuf/any.pb.h>
#include <grpcpp/server_context.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/authorization/resource.grpc.pb.h"
#include "google/rpc/status.pb.h"

namespace velk::bench {

class Resources final : public brel::svc::authorization::ResourceService::Service {
 public:
  using Clock = std::chrono::steady_clock;
  using Resource = brel::svc::authorization::Resource;

  std::atomic<int> delay_ms{0};
  // When set, the next create is answered only after this many ms.
  std::atomic<int> late_next_ms{0};
  // When set, the next create is refused (it makes nothing) this many ms after it came.
  std::atomic<int> refuse_next_ms{0};
  // Every batch is answered this many ms after it came, what it made made at once.
  std::atomic<int> batch_ms{0};
  // A call whose caller has given up by the time it would make its records makes none, as a
  // backend whose work runs on the call's context.
  std::atomic<bool> drop_cut_calls{false};
  // Every create makes its resource at once and is answered this many ms after it came.
  std::atomic<int> answer_ms{0};
  // Every create that makes its resource is answered UNAVAILABLE, as when the answer is lost on
  // its way: the caller cannot tell what was made.
  std::atomic<bool> lose_answers{false};
  // Every lookup by code, and every delete, takes this many ms (the delete deletes all the same).
  std::atomic<int> lookup_ms{0}, delete_ms{0};
  // Runs as each create comes, before anything else, with the resource asked for (set before the run).
  std::function<void(const Resource&)> on_create;
  // Every batch that makes its resources is answered UNAVAILABLE, as when its answer is lost.
  std::atomic<bool> lose_batches{false};

  // Batches that come are answered no earlier than `until` (a time that may be moved while they wait).
  void HoldBatchesUntil(Clock::time_point until) { hold_batches_ns_ = until.time_since_epoch().count(); }
  // The most deletes the backend had in flight at once so far.
  int MostDeletesInFlight() const { return most_deletes_.load(); }

  // Creates that come before `until` are held until then (a backend that hangs).
  void HangCreatesUntil(Clock::time_point until) { hang_until_ns_ = until.time_since_epoch().count(); }
  // Deletes that come before `until` are held until then, then delete all the same.
  void HangDeletesUntil(Clock::time_point until) { hang_deletes_ns_ = until.time_since_epoch().count(); }

  // Calls being served, and when the last one was answered.
  struct InFlight {
    Resources& r;
    explicit InFlight(Resources& res) : r(res) {
      ++r.in_flight_;
      ++r.calls_;
    }
    ~InFlight() {
      r.last_answer_ns_ = Clock::now().time_since_epoch().count();
      --r.in_flight_;
    }
  };
  // Waits until no call has been in flight for `quiet` (at most `limit`).
  void WaitAnswered(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const auto last = Clock::time_point(Clock::duration(last_answer_ns_.load()));
      if (in_flight_.load() == 0 && Clock::now() - last >= quiet) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  grpc::Status CreateResource(grpc::ServerContext* ctx, const brel::svc::authorization::CreateResourceRequest* req,
                              brel::svc::authorization::CreateResourceResponse* out) override {
    InFlight f(*this);
    const auto came = Clock::now();
    // As things stood when the call came: a run may turn these off before the answers go.
    const auto answer_at = came + std::chrono::milliseconds(answer_ms.load());
    const bool lose = lose_answers.load();
    ++creates_;
    if (on_create) on_create(req->resource());
    // Read again and again: the hang may be lifted early.
    while (Clock::now() < Clock::time_point(Clock::duration(hang_until_ns_.load())))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    if (const int late = late_next_ms.exchange(0); late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
    if (const int refuse = refuse_next_ms.exchange(0); refuse > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(refuse));
      return Refused();
    }
    if (drop_cut_calls && ctx->IsCancelled()) {
      ++dropped_;
      return grpc::Status(grpc::StatusCode::CANCELLED, "the call was given up");
    }
    {
      std::lock_guard lk(mu_);
      const std::string& code = req->resource().code();
      if (by_code_.contains(code)) return Taken();
      Resource r = req->resource();
      r.set_id(fmt::format("res-{}", ++next_));
      by_code_[code] = r;
      *out->mutable_resource() = r;
      answered_at_[r.id()] = std::max(answer_at, Clock::now());
    }
    std::this_thread::sleep_until(answer_at);
    if (lose) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the answer was lost");
    return grpc::Status::OK;
  }
  grpc::Status BatchCreateResource(grpc::ServerContext* ctx, const brel::svc::authorization::BatchCreateResourceRequest* req,
                                   brel::svc::authorization::BatchCreateResourceResponse* out) override {
    InFlight f(*this);
    const auto came = Clock::now();
    if (drop_cut_calls && ctx->IsCancelled()) {
      ++dropped_;
      return grpc::Status(grpc::StatusCode::CANCELLED, "the call was given up");
    }
    {
      std::lock_guard lk(mu_);
      for (const auto& r : req->resource())
        if (by_code_.contains(r.code())) return Taken();
      for (Resource r : req->resource()) {
        if (by_code_.contains(r.code())) continue;  // named twice in the batch: one resource
        r.set_id(fmt::format("res-{}", ++next_));
        by_code_[r.code()] = r;
        (*out->mutable_resource_map())[r.code()] = r;
      }
    }
    std::this_thread::sleep_until(came + std::chrono::milliseconds(batch_ms.load()));
    while (Clock::now() < Clock::time_point(Clock::duration(hold_batches_ns_.load())))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (lose_batches) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the answer was lost");
    return grpc::Status::OK;
  }
  grpc::Status BatchGetResourceByCode(grpc::ServerContext*, const brel::svc::authorization::BatchGetResourceByCodeRequest* req,
                                      brel::svc::authorization::BatchGetResourceByCodeResponse* out) override {
    InFlight f(*this);
    std::this_thread::sleep_for(std::chrono::milliseconds(lookup_ms.load()));
    std::lock_guard lk(mu_);
    for (const auto& code : req->code())
      if (auto it = by_code_.find(code); it != by_code_.end()) (*out->mutable_resource_map())[code] = it->second;
    ++lookups_;
    return grpc::Status::OK;
  }
  grpc::Status UpdateResource(grpc::ServerContext*, const brel::svc::authorization::UpdateResourceRequest* req,
                              brel::svc::authorization::UpdateResourceResponse*) override {
    InFlight f(*this);
    ++updates_;
    std::lock_guard lk(mu_);
    for (auto& [code, r] : by_code_)
      if (r.id() == req->id()) {
        if (!req->api_identifier().empty()) r.set_api_identifier(req->api_identifier());
        if (req->actions_size() > 0) *r.mutable_actions() = req->actions();
      }
    return grpc::Status::OK;
  }
  grpc::Status DeleteResource(grpc::ServerContext*, const brel::svc::authorization::DeleteResourceRequest* req,
                              brel::svc::authorization::DeleteResourceResponse*) override {
    InFlight f(*this);
    struct Deleting {
      Resources& r;
      explicit Deleting(Resources& res) : r(res) {
        const int now = ++r.deletes_in_flight_;
        for (int most = r.most_deletes_.load(); now > most && !r.most_deletes_.compare_exchange_weak(most, now);) {
        }
      }
      ~Deleting() { --r.deletes_in_flight_; }
    } deleting(*this);
    {
      std::lock_guard lk(mu_);
      delete_came_.emplace(req->id(), Clock::now());
    }
    const auto hang = Clock::time_point(Clock::duration(hang_deletes_ns_.load()));
    if (Clock::now() < hang) std::this_thread::sleep_until(hang);
    std::this_thread::sleep_for(std::chrono::milliseconds(delete_ms.load()));
    std::lock_guard lk(mu_);
    std::erase_if(by_code_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    ++deletes_;
    return grpc::Status::OK;
  }

  std::vector<std::string> Ids() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [code, r] : by_code_) out.push_back(r.id());
    return out;
  }
  // For each single create's resource a removal came for: the seconds from the create's answer
  // to the removal's coming, in order.
  std::vector<double> RemovalDelays() {
    std::lock_guard lk(mu_);
    std::vector<double> out;
    for (const auto& [id, came] : delete_came_)
      if (auto a = answered_at_.find(id); a != answered_at_.end())
        out.push_back(std::chrono::duration<double>(came - a->second).count());
    std::sort(out.begin(), out.end());
    return out;
  }
  int Creates() const { return creates_.load(); }
  int Deletes() const { return deletes_.load(); }
  int Updates() const { return updates_.load(); }
  int Dropped() const { return dropped_.load(); }
  // Every call served so far, of any method.
  int Calls() const { return calls_.load(); }

 private:
  // A refusal carrying the backend's error record.
  static grpc::Status Refusal(grpc::StatusCode status, int sub_code, const std::string& message) {
    zel::common::ErrorMessage m;
    m.set_code(zel::common::ErrorCode(1));
    m.set_sub_code(sub_code);
    m.set_message(message);
    google::rpc::Status st;
    st.set_code(status);
    st.set_message(message);
    st.add_details()->PackFrom(m);
    return grpc::Status(status, message, st.SerializeAsString());
  }
  static grpc::Status Taken() { return Refusal(grpc::StatusCode::UNKNOWN, 29, "resource already exists"); }
  static grpc::Status Refused() { return Refusal(grpc::StatusCode::FAILED_PRECONDITION, 1, "refused"); }

  std::mutex mu_;
  std::map<std::string, Resource> by_code_;
  std::map<std::string, Clock::time_point> answered_at_, delete_came_;  // by id
  int next_ = 0;
  std::atomic<int> lookups_{0}, deletes_{0}, updates_{0}, creates_{0}, dropped_{0}, in_flight_{0}, calls_{0};
  std::atomic<Clock::rep> last_answer_ns_{0};
  std::atomic<Clock::rep> hang_until_ns_{0};
  std::atomic<Clock::rep> hang_deletes_ns_{0};
  std::atomic<Clock::rep> hold_batches_ns_{0};
  std::atomic<int> deletes_in_flight_{0}, most_deletes_{0};
};

}  // namespace velk::bench
