// The authorization backend's resource calls for the cache probes (run_cache_probes.py), as a
// process of its own that any velkserver build can use: it remembers one resource per code and
// answers creates, lookups, updates and deletes at once, except an update of a resource whose name
// holds "hang", which it answers after 30 s (a handler that outlives the server's stop).
//
//   probe_backend        prints "ready 127.0.0.1:<port>", then serves until SIGINT or SIGTERM.
#include <fmt/format.h>
#include <grpcpp/server_context.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>

#include "api/torv/svc/authorization/resource.grpc.pb.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"

namespace {

namespace pb = brel::svc::authorization;

class Resources final : public pb::ResourceService::Service {
 public:
  grpc::Status CreateResource(grpc::ServerContext*, const pb::CreateResourceRequest* req,
                              pb::CreateResourceResponse* out) override {
    std::lock_guard lk(mu_);
    pb::Resource r = req->resource();
    r.set_id(fmt::format("res-{}", ++next_));
    by_code_[r.code()] = r;
    *out->mutable_resource() = r;
    return grpc::Status::OK;
  }
  grpc::Status BatchGetResourceByCode(grpc::ServerContext*, const pb::BatchGetResourceByCodeRequest* req,
                                      pb::BatchGetResourceByCodeResponse* out) override {
    std::lock_guard lk(mu_);
    for (const auto& code : req->code())
      if (auto it = by_code_.find(code); it != by_code_.end()) (*out->mutable_resource_map())[code] = it->second;
    return grpc::Status::OK;
  }
  grpc::Status UpdateResource(grpc::ServerContext*, const pb::UpdateResourceRequest* req,
                              pb::UpdateResourceResponse*) override {
    bool hang = false;
    {
      std::lock_guard lk(mu_);
      for (const auto& [code, r] : by_code_) hang = hang || (r.id() == req->id() && r.name().find("hang") != std::string::npos);
    }
    if (hang) std::this_thread::sleep_for(std::chrono::seconds(30));
    return grpc::Status::OK;
  }
  grpc::Status DeleteResource(grpc::ServerContext*, const pb::DeleteResourceRequest* req,
                              pb::DeleteResourceResponse*) override {
    std::lock_guard lk(mu_);
    std::erase_if(by_code_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    return grpc::Status::OK;
  }

 private:
  std::mutex mu_;
  std::map<std::string, pb::Resource> by_code_;
  int next_ = 0;
};

}  // namespace

int main() {
  velk::bench::PrepareProcess();
  Resources resources;
  velk::bench::Backend backend = velk::bench::StartBackend({&resources});
  std::printf("ready %s\n", backend.target.c_str());
  std::fflush(stdout);
  velk::bench::WaitForStop();
  backend.server->Shutdown();
  return 0;
}
