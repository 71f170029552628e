// The terminal list through the real server over a full context: terminal, group and organization
// backends at the in-process fake, heartbeats in this process's database. What reaches each backend
// and what the client reads.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/context/context.h"
#include "pkg/entity/runtime.h"
#include "pkg/repository/runtime/terminal_runtime_repository.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace t = zel::svc::terminal;
namespace o = zel::svc::org;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

// Service prefixes; a method name is appended to form the full call path under which the fake
// backends set answers and record calls.
const std::string kTerminals = "/zel.svc.terminal.TerminalManagementService/";
const std::string kGroups = "/zel.svc.terminal.TerminalGroupService/";
const std::string kOrganizations = "/zel.svc.org.OrganizationService/";

// The path is added in the given order, which runs from the top organization down to this one; the
// client reads the names in that same order.
o::Organization WireOrganization(const std::string& id, const std::string& name, std::vector<std::string> path) {
  o::Organization m;
  m.set_id(id);
  m.set_name(name);
  for (const auto& p : path) m.add_organization_path(p);
  return m;
}

class TerminalListRoutes : public ::testing::Test {
 protected:
  // Declared before the server, which receives its address and is therefore destroyed before it.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};

  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
};

TEST_F(TerminalListRoutes, FilterListJoinsBackendsAndStoredHeartbeats) {
  t::ListTerminalsResponse page;
  // Fits the request below: at offset 10 with limit 2, these are the last two of 12 terminals.
  page.set_total(12);
  page.set_count(2);
  auto* t1 = page.add_terminals();
  t1->set_id("t1");
  t1->set_devsn("sn-1");
  t1->set_organization_id("o2");
  page.add_terminals()->set_id("t2");  // no organization
  backends_->SetAnswer(kTerminals + "ListTerminals", Answer::Reply(page));

  // The answer is the same for any name, so ga in the request sent later can only come from this
  // lookup.
  t::ListGroupByFilterResponse named;
  named.add_groups()->set_id("ga");
  named.set_total(1);
  backends_->SetAnswer(kGroups + "ListGroupByFilter", Answer::Reply(named));

  // Answers the asked organizations it knows: o2 (path o1, o2) and o1.
  backends_->SetHandler(kOrganizations + "BatchGetOrganizationByOrganizationIds",
                        [](const velk::test_support::ReceivedCall& call) {
                          auto req = call.Request<o::BatchGetOrganizationByOrganizationIdsRequest>();
                          o::BatchGetOrganizationByOrganizationIdsResponse reply;
                          for (const auto& id : req.organization_ids()) {
                            // The reply is a map keyed by id, and ids it doesn't know, such as the
                            // empty one, are simply left out.
                            if (id == "o2") (*reply.mutable_organizations())[id] = WireOrganization("o2", "Sales", {"o1", "o2"});
                            if (id == "o1") (*reply.mutable_organizations())[id] = WireOrganization("o1", "Head", {"o1"});
                          }
                          return Answer::Reply(reply);
                        });

  // The heartbeat is written through the server's own repository, so the request reads it back
  // from the database rather than from a fake.
  auto& repo = *server_.Context().Runtime->RuntimeRepo;
  ASSERT_TRUE(repo.UpdateTerminalHeartbeat(velk::Context::Background(), {"t1", "sn-1", 20240102030405ULL}));

  // The organization filter carries no ids, so whatever ids reach the backend were added by the
  // server.
  auto r = server_.Post("/api/v2/terminal/list", R"({"paging":{"offset":10,"limit":2},"filter":{
      "group_filter":{"match_mode":0,"group_name_fuzzy":"night"},
      "organization_filter":{"match_mode":0,"need_none_organization":true}}})");
  ASSERT_EQ(r.status, 200);
  json::value body = json::parse(r.body);
  ASSERT_EQ(body.at("code"), 0) << r.body;
  const auto& data = body.at("data");
  EXPECT_EQ(data.at("count"), 2);
  // Taken from the backend's answer, not worked out from the two terminals on the page.
  EXPECT_EQ(data.at("total"), 12);
  const auto& infos = data.at("terminal_infos").as_array();
  ASSERT_EQ(infos.size(), 2u) << r.body;
  EXPECT_EQ(infos[0].at("terminal").at("last_online_time"), "2024-01-02 03:04:05");
  EXPECT_EQ(infos[0].at("organization").at("name"), "Sales");
  // Needs both batches: Sales for o2 comes from the first and Head for o1 from the second.
  EXPECT_EQ(infos[0].at("organization").at("full_path_name"), json::parse(R"(["Head","Sales"])"));
  // Filtering by a group name does not fill in the group; that depends on the group id of the
  // terminal itself.
  EXPECT_TRUE(infos[0].at("group").is_null());
  EXPECT_EQ(infos[1].at("terminal").at("id"), "t2");
  // No heartbeat was stored for t2, which shows as an empty string, not as an error.
  EXPECT_EQ(infos[1].at("terminal").at("last_online_time"), "");
  EXPECT_TRUE(infos[1].at("organization").is_null());

  // The group name became group ids; the name itself never reaches the terminal backend.
  auto lists = backends_->Calls(kTerminals + "ListTerminals");
  ASSERT_EQ(lists.size(), 1u);
  auto sent = lists[0].Request<t::ListTerminalsRequest>();
  // The paging goes through unchanged.
  EXPECT_EQ(sent.paging_config().offset(), 10u);
  EXPECT_EQ(sent.paging_config().limit(), 2u);
  // Checked first, since reading an unset message in protobuf gives defaults and would hide a
  // missing filter.
  ASSERT_TRUE(sent.filter_option().has_group_filter());
  EXPECT_EQ(std::vector<std::string>(sent.filter_option().group_filter().group_ids().value().begin(),
                                     sent.filter_option().group_filter().group_ids().value().end()),
            std::vector<std::string>{"ga"});
  // The single id is the one added for need_none_organization, as the client sent none.
  EXPECT_EQ(std::vector<std::string>(sent.filter_option().organization_filter().organization_ids().value().begin(),
                                     sent.filter_option().organization_filter().organization_ids().value().end()),
            std::vector<std::string>{"0"});
  // Searches the text form of the whole request, so the name would be found in whichever field it
  // was put.
  EXPECT_EQ(sent.DebugString().find("night"), std::string::npos);

  // Backend terminals carry no group: no group lookup. One organization batch for the page, one
  // for what is still missing (the empty id of t2 and the path's o1).
  EXPECT_TRUE(backends_->Calls(kGroups + "BatchGetGroupById").empty());
  auto orgs = backends_->Calls(kOrganizations + "BatchGetOrganizationByOrganizationIds");
  ASSERT_EQ(orgs.size(), 2u);
  // Copies the ids out of a recorded call into a plain vector, so that order and empty entries can
  // be compared.
  auto ids = [](const velk::test_support::ReceivedCall& c) {
    auto req = c.Request<o::BatchGetOrganizationByOrganizationIdsRequest>();
    return std::vector<std::string>(req.organization_ids().begin(), req.organization_ids().end());
  };
  // The empty organization id of t2 is sent along, unlike empty group ids, which are dropped
  // before the group lookup.
  EXPECT_EQ(ids(orgs[0]), (std::vector<std::string>{"o2", ""}));
  // The empty id is asked for again because the first batch did not answer it. From the path o1,
  // o2 only o1 is added, o2 being known by then.
  EXPECT_EQ(ids(orgs[1]), (std::vector<std::string>{"", "o1"}));
}

TEST_F(TerminalListRoutes, EmptyPageMakesNoDetailCall) {
  t::ListTerminalsResponse page;
  // The count is left unset and reads as 0, while the total of 7 must still reach the client.
  page.set_total(7);
  backends_->SetAnswer(kTerminals + "ListTerminals", Answer::Reply(page));
  auto r = server_.Post("/api/v2/terminal/list", R"({"paging":{"offset":0,"limit":20}})");
  json::value body = json::parse(r.body);
  ASSERT_EQ(body.at("code"), 0) << r.body;
  EXPECT_EQ(body.at("data"), json::parse(R"({"count":0,"total":7,"terminal_infos":[]})"));
  // With no terminals there are no ids to look up, so the organization backend must not be called,
  // not even with an empty list.
  EXPECT_TRUE(backends_->Calls(kOrganizations + "BatchGetOrganizationByOrganizationIds").empty());
}

}  // namespace
