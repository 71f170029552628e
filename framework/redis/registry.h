#pragma once
// The process-wide registry that shares one connection object (a Redis client) among all users
// of the same server, database and credentials. Safe for concurrent use.
#include <any>
#include <string>
#include <utility>

namespace velk::framework::redis {

// The object stored under `key`, and whether there was one.
std::pair<std::any, bool> GetConnFromPool(const std::string& key);
// Stores `conn` under `key`, replacing what the key held.
void StoreConnToPool(const std::string& key, std::any conn);
void CleanConnPool(const std::string& key);

}  // namespace velk::framework::redis
