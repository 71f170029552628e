/*
 * Copies user-related records field by field and turns login-time text into numeric bytes. The
 * converters that take a pointer pass absence through: null gives a null pointer on the way out
 * and an empty optional on the way in. Field names differ between the sides, an entity's `Comment`
 * being `description` in the group message and `describe` in the command message.
 */
#include "pkg/convert/user.h"

#include "pkg/convert/time_format.h"

namespace velk::convert {

std::unique_ptr<zel::svc::user::Group> EntityCreateUserGroup2Proto(const entity::CreateTerminalUserGroupDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto g = std::make_unique<zel::svc::user::Group>();
  g->set_name(dto->Name);
  g->set_description(dto->Comment);
  g->set_ds_id(dto->DataSourceId);
  g->set_ds_name(dto->DataSourceName);
  return g;
}

std::optional<entity::TerminalUserGroup> ProtoUserGroup2Entity(const zel::svc::user::Group* g) {
  if (g == nullptr) return std::nullopt;
  entity::TerminalUserGroup e;
  e.Id = g->id();
  e.Name = g->name();
  e.Comment = g->description();
  e.DataSourceName = g->ds_name();
  // Reading an unset `create_time` would give a default Timestamp, which means the Unix epoch, so
  // null is passed instead and the result is the zero time.
  e.CreateAt = ProtoTime2Time(g->has_create_time() ? &g->create_time() : nullptr);
  return e;
}

zel::svc::terminal_user::TerminalUserUniqueIdentify EntityUser2UniqueIdProto(const std::string& user_id) {
  zel::svc::terminal_user::TerminalUserUniqueIdentify id;
  id.set_user_id(user_id);
  return id;
}

std::unique_ptr<zel::svc::quill::server::RedirectPolicy> EntityUserRedirect2Proto(const entity::UserRedirect* r) {
  if (r == nullptr) return nullptr;
  auto p = std::make_unique<zel::svc::quill::server::RedirectPolicy>();
  p->set_redirect_source(r->SourceUrl);
  p->set_redirect_target(r->TargetUrl);
  return p;
}

std::optional<entity::LinuxCommand> ProtoLinuxCommand2Entity(const zel::svc::terminal_user::LinuxCommand* c) {
  if (c == nullptr) return std::nullopt;
  entity::LinuxCommand e;
  e.Id = c->id();
  e.Name = c->name();
  e.Path = c->path();
  e.Comment = c->describe();
  return e;
}

std::vector<uint8_t> LoginConfigstr2b(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  // '7' is 55 and '0' is 48, so '7' gives 7; '/' is 47, and its -1 is stored as 255.
  for (char c : text) out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) - '0'));
  return out;
}

}  // namespace velk::convert
