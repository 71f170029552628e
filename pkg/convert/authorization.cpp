/*
 * Builds the backend requests for creating and updating an API interface as an authorization
 * resource, and for changing the global domain configuration. Each function copies one DTO into a
 * new message that the caller owns, and a null DTO gives a null message. Optional DTO fields are
 * carried over by presence, not by value.
 */
#include "pkg/convert/authorization.h"

#include <chrono>
#include <string>

#include "framework/i18n/text_util.h"
#include "pkg/convert/optional.h"

namespace velk::convert {

namespace {

// The one action a resource holds: {"name": method}.
void AddMethodAction(google::protobuf::RepeatedPtrField<google::protobuf::Struct>* actions, const std::string& method) {
  (*actions->Add()->mutable_fields())["name"].set_string_value(method);
}

}  // namespace

std::unique_ptr<brel::svc::authorization::Resource> EntityCreateApiInterface2ProtoResource(
    const entity::CreateApiInterfaceDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<brel::svc::authorization::Resource>();
  r->set_name(dto->Name);
  // The code is derived from the name at creation; the update below sends a new name without a
  // code.
  r->set_code(framework::i18n::Base64Encode(dto->Name));
  r->set_description(dto->Comment);
  r->set_api_identifier(dto->ApiPath);
  AddMethodAction(r->mutable_actions(), dto->ApiMethod);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  r->mutable_create_time()->set_seconds(secs.count());
  // The nanoseconds are what remains after the whole seconds: 1700000000.25 s is stored as
  // 1700000000 and 250000000.
  r->mutable_create_time()->set_nanos(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count()));
  r->set_create_by(std::to_string(dto->CreateByUserId));
  return r;
}

std::unique_ptr<brel::svc::authorization::UpdateResourceRequest> EntityUpdateApiInterfaceDTO2Proto(
    const entity::UpdateApiInterfaceDTO* dto) {
  if (dto == nullptr) return nullptr;
  // Presence counts here, so a given but empty text still makes a request. Callers get the same
  // null for a null DTO and for one without changes, and must test for it before sending.
  if (!dto->Name && !dto->Comment && !dto->ApiMethod && !dto->ApiPath) return nullptr;
  auto r = std::make_unique<brel::svc::authorization::UpdateResourceRequest>();
  r->set_id(dto->Id);
  if (dto->Name) r->set_name(*dto->Name);
  if (dto->Comment) r->set_description(*dto->Comment);
  if (dto->ApiMethod) AddMethodAction(r->mutable_actions(), *dto->ApiMethod);
  if (dto->ApiPath) r->set_api_identifier(*dto->ApiPath);
  r->set_update_by(std::to_string(dto->UpdateByUserId));
  return r;
}

// Unlike the interface update, this returns a request even when no setting is given. The pairing
// of DTO and message fields has to match ProtoGlobalDomainConfig2Entity, which reads the same
// settings back.
std::unique_ptr<zel::svc::quill::server::ModifyDomainConfigRequest> EntityUpdateGlobalDomainConfig2Proto(
    const entity::UpdateGlobalDomainConfigDTO* d) {
  if (d == nullptr) return nullptr;
  auto out = std::make_unique<zel::svc::quill::server::ModifyDomainConfigRequest>();
  auto& r = *out;
  // A set_allocated_ setter takes ownership of the heap message it receives, so nothing else may
  // free it afterwards.
  SetWrapped([&](auto* w) { r.set_allocated_abbr(w); }, EntityOptionalString2Proto(d->Abbr));
  SetWrapped([&](auto* w) { r.set_allocated_offline_login_validity_hours(w); },
             EntityOptionalNumber2Proto(d->OfflineLoginValidityHours));
  SetWrapped([&](auto* w) { r.set_allocated_auto_join_domain_account(w); },
             EntityOptionalString2Proto(d->AutoJoinDomainAccount));
  SetWrapped([&](auto* w) { r.set_allocated_exit_domain_token_validity_days(w); },
             EntityOptionalNumber2Proto(d->ExitDomainTokenValidityDays));
  SetWrapped([&](auto* w) { r.set_allocated_add_terminal_access_rule_for_join_domain_account_groups(w); },
             EntityOptionalBool2Proto(d->AddHbacToTerminalUserGroup));
  SetWrapped([&](auto* w) { r.set_allocated_duplicate_join_domain_allowed(w); },
             EntityOptionalBool2Proto(d->AllowRepeatJoinDomain));
  SetWrapped([&](auto* w) { r.set_allocated_save_user_login_info(w); }, EntityOptionalBool2Proto(d->SaveUserLoginInfo));
  SetWrapped([&](auto* w) { r.set_allocated_use_client_ip(w); }, EntityOptionalBool2Proto(d->UseClientIp));
  return out;
}

}  // namespace velk::convert
