#pragma once
#include <memory>

#include "pkg/repository/instruction/instruction_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// The instruction mirror in table instruction_execute, indexed in the cache, and the push records
// in table instruction_push_record.
std::shared_ptr<repository::InstructionRepository> NewInstructionRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
