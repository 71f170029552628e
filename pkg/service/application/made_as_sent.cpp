/*
 * Tells whether a record found in a backend matches what a create sent, by comparing values only,
 * with no shared state. The three AsSent functions go through the fields one by one, and a single
 * difference gives false. Each ends on CreatedBy, which asks either for the same user or for an id
 * in the form OurUserId accepts.
 */
#include "pkg/service/application/made_as_sent.h"

#include <charconv>
#include <cstdint>
#include <string>

#include <google/protobuf/util/message_differencer.h>

namespace velk::service {

namespace {

// With "42" sent, a record by "57" fails for ThisUser but passes for AnyUserOfOurs, where the sent
// user is not looked at.
bool CreatedBy(const std::string& found, const std::string& sent, Creator creator) {
  return creator == Creator::ThisUser ? found == sent : OurUserId(found);
}

// Compares values, not presence: an unset Timestamp reads as 0 seconds and 0 nanos, so it equals
// one set to zero.
bool SameTime(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return a.seconds() == b.seconds() && a.nanos() == b.nanos();
}

}  // namespace

bool OurUserId(std::string_view create_by) {
  if (create_by.empty()) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(create_by.data(), create_by.data() + create_by.size(), v);
  // from_chars reads "12a" as 12 without an error, so the end is checked too; a number beyond 64
  // bits gives an error.
  if (ec != std::errc() || end != create_by.data() + create_by.size()) return false;
  // "007" or "+7" is no id our creates wrote.
  return std::to_string(v) == create_by;
}

bool ResourceAsSent(const brel::svc::authorization::Resource& found, const brel::svc::authorization::Resource& sent,
                    Creator creator) {
  if (found.name() != sent.name() || found.code() != sent.code() || found.description() != sent.description() ||
      found.api_identifier() != sent.api_identifier() || found.auth_space_id() != sent.auth_space_id() ||
      found.type() != sent.type() || found.actions_size() != sent.actions_size())
    return false;
  // Position counts: the same actions in another order do not match. The sizes were found equal
  // above, so the index is in range for both.
  for (int i = 0; i < sent.actions_size(); ++i)
    if (!google::protobuf::util::MessageDifferencer::Equals(found.actions(i), sent.actions(i))) return false;
  return CreatedBy(found.create_by(), sent.create_by(), creator);
}

bool ApplicationAsSent(const zel::svc::application::Application& found,
                       const zel::svc::application::CreateApplicationRequest& sent, Creator creator) {
  return found.name() == sent.name() && found.description() == sent.description() &&
         found.display_name() == sent.display_name() && found.logo() == sent.logo() &&
         found.homepage_addr() == sent.homepage_addr() && found.login_callback_addr() == sent.login_callback_addr() &&
         found.logout_callback_addr() == sent.logout_callback_addr() && found.type() == sent.type() &&
         found.is_sso_enabled() == sent.is_sso_enabled() && CreatedBy(found.create_by(), sent.create_by(), creator);
}

bool RoleAsSent(const brel::svc::authorization::Role& found, const brel::svc::authorization::CreateRoleRequest& sent,
                Creator creator) {
  // A role that never expires may come back with an empty end.
  if (!SameTime(found.enable_until(), sent.enable_until())) return false;
  return found.name() == sent.name() && found.code() == sent.code() && found.auth_space_id() == sent.auth_space_id() &&
         found.description() == sent.description() && found.type() == sent.type() &&
         CreatedBy(found.create_by(), sent.create_by(), creator);
}

}  // namespace velk::service
