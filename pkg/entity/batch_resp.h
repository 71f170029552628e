#pragma once
// Per-key outcome of a batch operation. The one entity shared by concurrent tasks: it guards
// itself with a reader-writer lock, and its readers hand out copies taken under that lock.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/errors/error.h"

namespace velk::entity {

class BatchResp {
 public:
  virtual ~BatchResp() = default;
  // With an error: key -> error, fail count + 1. Without: key -> first text (or ""), success + 1.
  virtual void AddResult(const std::string& key, const Error& err, const std::vector<std::string>& texts = {}) = 0;
  virtual std::map<std::string, Error> Errors() const = 0;
  virtual bool HasError() const = 0;
  // One recorded error (any), or none.
  virtual Error MainError() const = 0;
  virtual int64_t Success() const = 0;
  virtual std::map<std::string, std::string> Successes() const = 0;
  virtual int64_t Total() const = 0;
};

std::shared_ptr<BatchResp> NewBatchResp();

}  // namespace velk::entity
