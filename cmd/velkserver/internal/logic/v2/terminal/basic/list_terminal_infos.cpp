/*
 * Turns a page of terminals into API infos by collecting their ids, running up to three batch
 * lookups and joining the answers in memory. Each lookup is a pool task that returns its list
 * inside a common variant, so one join can carry groups, organizations and heartbeats alike. When
 * these have succeeded, a second organization lookup fetches the organizations still unknown,
 * mostly to name the paths. Only then are the infos built, using maps keyed by id, in the order of
 * the input.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_infos.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/organization_services.h"
#include "framework/pool/map_reduce.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/runtime.h"
#include "pkg/service/group/terminal_group_service.h"
#include "pkg/service/organization/organization_service.h"

namespace velk::logic::terminal::basic {

namespace {

namespace pool = framework::pool;

using Groups = std::vector<entity::TerminalGroup>;
using Organizations = std::vector<entity::Organization>;
using Heartbeats = std::vector<entity::TerminalHeartBeat>;
using Detail = std::variant<std::monostate, Groups, Organizations, Heartbeats>;

// Ids as a list prints them: [a b c].
std::string IdList(const std::vector<std::string>& ids) { return fmt::format("[{}]", fmt::join(ids, " ")); }

// A context built without the service answers the server-internal code instead of failing the process.
Result<service::TerminalGroupService*> GroupService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Groups || !svcCtx.Groups->TerminalGroupService) return Fail(entity::ServerInternalError);
  return svcCtx.Groups->TerminalGroupService.get();
}
Result<service::OrganizationService*> OrganizationService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Organizations || !svcCtx.Organizations->OrganizationService) return Fail(entity::ServerInternalError);
  return svcCtx.Organizations->OrganizationService.get();
}

// Wraps a lookup's result for the pool. An error stays an error; a list moves into the Detail
// alternative of its own type, which is how the join later tells the lists apart. T must therefore
// be one of the alternatives of Detail.
template <class T>
pool::Outcome<Detail> ToOutcome(Result<T> r) {
  if (!r) return pool::Outcome<Detail>(std::move(r).error());
  return pool::Outcome<Detail>(Detail(std::move(*r)));
}

}  // namespace

Result<std::vector<types::TerminalInfo>> QueryTerminalInfos(const Context& ctx, const ContextLogger& log,
                                                            const svc::ServiceContext& svcCtx,
                                                            const std::vector<entity::Terminal>& terminals) {
  // Terminals without a group add nothing to the group lookup: an empty id names no group.
  std::vector<std::string> group_ids;
  std::vector<std::string> organization_ids;
  std::vector<std::string> terminal_ids;
  organization_ids.reserve(terminals.size());
  terminal_ids.reserve(terminals.size());
  // Ids are collected per terminal and repeats are kept. For 5 terminals of which 2 have no group,
  // this gives 3 group ids, 5 organization ids and 5 terminal ids.
  for (const auto& t : terminals) {
    if (!t.GroupId.empty()) group_ids.push_back(t.GroupId);
    organization_ids.push_back(t.OrganizationId);
    terminal_ids.push_back(t.Id);
  }

  // Only the lookups with ids to look up are run, the last of them on this thread: each other
  // one costs a hand-off to the pool and back.
  std::vector<pool::TaskWithResult<Detail>> tasks;
  tasks.reserve(3);
  // The tasks capture the id lists, svcCtx and log by reference and may run on different threads.
  // The lists must not change once the tasks are started, and the tasks must be finished before
  // this function returns. Inside a task, use tctx, the context given by the pool.
  if (!group_ids.empty()) tasks.emplace_back([&](const Context& tctx) -> pool::Outcome<Detail> {
    auto service = GroupService(svcCtx);
    if (!service) return service.error();
    log.Debug("invoke TerminalGroupService.BatchGetGroupById, groupIds:" + IdList(group_ids));
    auto r = (*service)->BatchGetGroupById(tctx, group_ids);
    if (!r) {
      log.Error("invoke TerminalGroupService.BatchGetGroupById failed, err:" + r.error().Text());
    } else {
      log.Debug("invoke TerminalGroupService.BatchGetGroupById success, count:" + std::to_string(r->size()));
    }
    return ToOutcome(std::move(r));
  });
  if (!organization_ids.empty()) tasks.emplace_back([&](const Context& tctx) -> pool::Outcome<Detail> {
    auto service = OrganizationService(svcCtx);
    if (!service) return service.error();
    log.Debug("invoke OrganizationService.BatchGetOrganizationByOrganizationIds, organizationIds:" +
              IdList(organization_ids));
    auto r = (*service)->BatchGetOrganizationByOrganizationIds(tctx, organization_ids);
    if (!r) {
      log.Error("invoke OrganizationService.BatchGetOrganizationByOrganizationIds failed, err:" + r.error().Text());
    } else {
      log.Debug("invoke OrganizationService.BatchGetOrganizationByOrganizationIds success, count:" +
                std::to_string(r->size()));
    }
    return ToOutcome(std::move(r));
  });
  // This task is added last, so on a page with terminals it is the heartbeat lookup that runs on
  // the calling thread.
  if (!terminal_ids.empty()) tasks.emplace_back([&](const Context& tctx) -> pool::Outcome<Detail> {
    auto service = RuntimeService(svcCtx);
    if (!service) return service.error();
    log.Debug("invoke TerminalRuntimeService.BatchGetTerminalLatestHeartbeat, terminalIds:" + IdList(terminal_ids));
    auto r = (*service)->BatchGetTerminalLatestHeartbeat(tctx, terminal_ids);
    if (!r) {
      log.Error("invoke TerminalRuntimeService.BatchGetTerminalLatestHeartbeat failed, err:" + r.error().Text());
    } else {
      log.Debug("invoke TerminalRuntimeService.BatchGetTerminalLatestHeartbeat success, count:" +
                std::to_string(r->size()));
    }
    return ToOutcome(std::move(r));
  });

  // The pool is dereferenced in the next call, so a context without one has to be turned away
  // first.
  if (!svcCtx.CoroutinePool) return Fail(entity::ServerInternalError);
  auto joined = pool::MapReduceWithResult<Detail>(ctx, *svcCtx.CoroutinePool, tasks, {pool::WithLastOnCaller()});
  // One failed lookup is enough to fail the page. The first error that is set is returned, in the
  // order of the error list; the lookups have already logged their own failures.
  if (joined.HasError()) {
    for (const auto& err : joined.Errors())
      if (err) return Fail(err);
  }
  // Every task must have delivered a result, because a lost one would otherwise look like a lookup
  // that was not run.
  if (joined.Result().size() != tasks.size()) {
    const std::string n = std::to_string(joined.Result().size());
    log.Error("MapReduceWithResult dismatch, 3 task return " + n + " result");
    return Fail(Error::Wrap(n, Error::Of(entity::BadResultOfMapReduceTask)));
  }

  // Each lookup's answer by its kind; one that was not run has none.
  const Groups* groups = nullptr;
  const Organizations* orgs = nullptr;
  const Heartbeats* beats = nullptr;
  // The type decides where a result belongs, not its position, since positions shift when the
  // group task is left out. A result still in the monostate matches none of the three.
  for (const auto& r : joined.Result()) {
    if (const auto* g = std::get_if<Groups>(&r)) groups = g;
    if (const auto* o = std::get_if<Organizations>(&r)) orgs = o;
    if (const auto* h = std::get_if<Heartbeats>(&r)) beats = h;
  }

  // The group and heartbeat maps hold pointers into the lists owned by joined, so joined must
  // outlive them.
  std::unordered_map<std::string, const entity::TerminalGroup*> group_map;
  if (groups != nullptr) {
    for (const auto& g : *groups) group_map.insert_or_assign(g.Id, &g);
  }

  // Owned here: the extra lookup's organizations join those of the pool.
  std::unordered_map<std::string, entity::Organization> organization_map;
  Organizations found;
  if (orgs != nullptr) found = *orgs;
  for (const auto& o : found) organization_map.insert_or_assign(o.Id, o);
  // The path organizations not known yet cost one more batch call for the whole page.
  std::vector<std::string> missing;
  // Collects an id only if the first lookup did not return it. Example: the page has organization
  // c with the path [a b c]; c is known, so a and b are asked for.
  auto note_missing = [&](const std::string& id) {
    if (!organization_map.contains(id)) missing.push_back(id);
  };
  // Organizations of the terminals themselves are checked too, so one that the first lookup did
  // not return is asked for again here.
  for (const auto& id : organization_ids) note_missing(id);
  for (const auto& o : found)
    for (const auto& id : o.FullPathIds) note_missing(id);
  if (!missing.empty()) {
    log.Debug("invoke OrganizationService.BatchGetOrganizationByOrganizationIds, needQueryOrganizationIds:" +
              IdList(missing) + " ");
    auto service = OrganizationService(svcCtx);
    if (!service) return Fail(service.error());
    auto more = (*service)->BatchGetOrganizationByOrganizationIds(ctx, missing);
    if (!more) {
      log.Error("invoke OrganizationService.BatchGetOrganizationByOrganizationIds failed, err:" + more.error().Text());
      return Fail(more.error());
    }
    for (auto& o : *more) {
      // The key is copied out first, because o is moved into the map in the same call and its Id
      // can't be relied on after that.
      std::string id = o.Id;
      organization_map.insert_or_assign(std::move(id), std::move(o));
    }
  }

  std::unordered_map<std::string, const entity::TerminalHeartBeat*> heartbeat_map;
  if (beats != nullptr) {
    for (const auto& h : *beats) heartbeat_map.insert_or_assign(h.TerminalId, &h);
  }

  std::vector<types::TerminalInfo> infos;
  infos.reserve(terminals.size());
  // Each terminal yields exactly one info, whatever details are missing, so the result has as many
  // entries as the input.
  for (const auto& t : terminals) {
    types::TerminalInfo info;
    info.terminal = apiconvert::EntityTerminal2Api(&t);
    if (auto g = group_map.find(t.GroupId); g != group_map.end()) {
      info.group = apiconvert::EntityTerminalGroup2Api(g->second);
    } else {
      log.Error("find group from groups failed, groupId:" + t.GroupId);
    }
    if (auto o = organization_map.find(t.OrganizationId); o != organization_map.end()) {
      info.organization = apiconvert::EntityOrganization2Api(&o->second);
      if (info.organization) {
        // The path names are rebuilt from FullPathIds in path order. An organization that is still
        // unknown appears with its id in place of its name, so the names line up with the ids: [a
        // b c] with b unknown gives the name of a, then b, then the name of c.
        info.organization->full_path_name.clear();
        for (const auto& id : o->second.FullPathIds) {
          auto p = organization_map.find(id);
          info.organization->full_path_name.push_back(p != organization_map.end() ? p->second.Name : id);
        }
      }
    } else {
      log.Error("find organization from organizations failed, organizationId:" + t.OrganizationId);
    }
    if (auto h = heartbeat_map.find(t.Id); h != heartbeat_map.end()) {
      // The heartbeat has no part of its own in the info; its time is written into the converted
      // terminal, and is dropped if the conversion gave none.
      if (info.terminal) info.terminal->last_online_time = entity::GetTimeStringFromInt16Format(h->second->HeartbeatTime);
    } else {
      log.Error("find heartbeat from heartbeats failed, terminalId:" + t.Id);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace velk::logic::terminal::basic
