#pragma once
// A small actor layer: actors with unbounded FIFO mailboxes that handle one message at a time,
// a "started" notification before anything else, children that stop with their parent,
// forwarding with the sender, answers, requests awaited through a future with a timeout, and a
// stop request handled after the queued messages. Mailboxes are drained on a shared pool, so an
// idle actor holds no thread.
#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::framework::actor {

// Lifecycle notifications an actor receives as messages.
struct Started {};
struct Stopping {};
struct Stopped {};

// Answer to a request whose target had stopped.
struct DeadLetterResponse {};

// "future: timeout" and "future: dead letter".
const Error& ErrTimeout();
const Error& ErrDeadLetter();

namespace detail {
class Process;
class ActorProcess;
struct FutureState;
struct Core;
}  // namespace detail

class PID {
 public:
  PID() = default;
  const std::string& Id() const { return id_; }
  explicit operator bool() const { return proc_ != nullptr; }
  bool operator==(const PID& o) const { return proc_ == o.proc_; }

 private:
  friend struct Internals;
  PID(std::shared_ptr<detail::Process> p, std::string id) : proc_(std::move(p)), id_(std::move(id)) {}
  std::shared_ptr<detail::Process> proc_;
  std::string id_;
};

// A child has stopped; its parent receives this.
struct Terminated {
  PID who;
};

using Headers = std::map<std::string, std::string>;

class Context;
using Receive = std::function<void(Context&)>;

// The view an actor has of the message it is handling.
class Context {
 public:
  const std::any& Message() const { return *message_; }
  const PID& Self() const { return self_; }
  // Empty when the message came without a sender.
  const PID& Sender() const { return *sender_; }
  // A header the root context attached to the message ("" when absent).
  std::string MessageHeader(const std::string& key) const;

  // A child actor: it stops when this actor stops.
  PID Spawn(Receive receive);
  PID SpawnPrefix(Receive receive, const std::string& prefix);
  // Hands the current message on with its sender attached.
  void Forward(const PID& to);
  // Answers the sender; a message without a sender becomes a dead letter.
  void Respond(std::any message);
  void Send(const PID& to, std::any message);
  // Stops an actor after the messages already in its mailbox.
  void Poison(const PID& pid);
  // Stops an actor before its queued messages.
  void Stop(const PID& pid);

 private:
  friend struct Internals;
  Context() = default;
  detail::Core* core_ = nullptr;
  detail::ActorProcess* process_ = nullptr;
  PID self_;
  const std::any* message_ = nullptr;
  const PID* sender_ = nullptr;
  std::shared_ptr<const Headers> headers_;
};

// The outcome of a request: the answer, ErrTimeout, or ErrDeadLetter when the target had stopped.
class Future {
 public:
  Result<std::any> Get() const;
  const PID& Pid() const { return pid_; }

 private:
  friend struct Internals;
  std::shared_ptr<detail::FutureState> st_;
  PID pid_;
};

class RootContext {
 public:
  RootContext WithHeaders(Headers h) const;
  const Headers& GetHeaders() const { return *headers_; }

  PID Spawn(Receive receive);
  PID SpawnPrefix(Receive receive, const std::string& prefix);
  void Send(const PID& to, std::any message);
  // Sends with a future as the sender; the future gives up after `timeout`.
  Future RequestFuture(const PID& to, std::any message, std::chrono::nanoseconds timeout);
  // Stops the actor after the messages already in its mailbox; the future completes (with no
  // value) once the actor and its children have stopped, or gives ErrTimeout.
  Future PoisonFuture(const PID& pid, std::chrono::nanoseconds timeout);
  // Stops the actor before its queued messages.
  void Stop(const PID& pid);
  // The system's logger.
  logger::Logger Logger() const;

 private:
  friend class System;
  explicit RootContext(std::shared_ptr<detail::Core> c) : core_(std::move(c)), headers_(std::make_shared<Headers>()) {}
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<const Headers> headers_;
};

struct SystemOptions {
  // Log requests that reach a stopped actor.
  bool deadLetterRequestLogging = true;
  // The logger's attributes are fixed at construction; records go through the default logger
  // of the moment.
  std::function<std::vector<logger::Attr>(const std::string& system_id)> loggerAttrs;
  // How long an idle dispatcher thread lingers before it retires.
  std::chrono::nanoseconds workerExpiry = std::chrono::seconds(1);
};

class System {
 public:
  explicit System(SystemOptions opts = {});
  // Stops message handling: handlers in progress are waited for (up to 2 s), none starts after.
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  const std::string& Id() const;
  RootContext& Root() { return root_; }
  logger::Logger Logger() const;

 private:
  // Shared with every actor, so that a mailbox still draining never outlives what it uses.
  std::shared_ptr<detail::Core> core_;
  RootContext root_;
};

// The actor whose message the calling thread is handling; empty outside of a receive call.
PID Current();

}  // namespace velk::framework::actor
