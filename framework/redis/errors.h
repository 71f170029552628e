#pragma once
// Errors of the Redis layer. Sentinels are compared with Error::Is, never by text.
#include <string>

#include "framework/errors/error.h"

namespace velk::framework::redis {

// The missing-key reply ("redis: nil"): what a GET of an absent key answers.
const Error& ErrNil();
// "redis server unreachable"
const Error& ErrRedisServerUnreachable();
// "redis connector is closed"
const Error& ErrRedisConnectorIsClosed();
// "redis operator failed"
const Error& ErrRedisOperatorFailed();
// "redis: client is closed"
const Error& ErrClientClosed();
// "redis: connection pool timeout"
const Error& ErrPoolTimeout();

// An error reply of the server ("WRONGTYPE ...", "MOVED 3999 127.0.0.1:6381", ...).
struct ReplyError {
  std::string message;
  std::string Text() const { return message; }
  // The first word ("WRONGTYPE", "MOVED", "READONLY", ...).
  std::string_view Prefix() const;
  friend bool operator==(const ReplyError&, const ReplyError&) = default;
};

// The connection failed (dial, write or read): the server may not have seen the command, or
// may have run it without the answer arriving.
struct NetError {
  std::string op;    // "dial", "write", "read"
  std::string addr;  // "127.0.0.1:6379"
  std::string message;
  bool timeout = false;
  // Not a byte of the command left this process (no connection, or the first write failed): the
  // server cannot have run it.
  bool unsent = false;
  std::string Text() const { return op + " tcp " + addr + ": " + message; }
};

// True when the error is, or wraps, the missing-key reply.
bool IsNotExistsError(const Error& e);

// True when the server answered that it cannot take the command now, though it may later: it is
// loading its data (LOADING), running a long script (BUSY), a replica without its master
// (MASTERDOWN) or a read-only one (READONLY), short of replicas (NOREPLICAS), refusing writes
// after a failed save (MISCONF), or a cluster without the slot or the keys just now (CLUSTERDOWN,
// TRYAGAIN).
bool IsNotNow(const Error& e);

}  // namespace velk::framework::redis
