/*
 * Builds backend messages from terminal group inputs and paging, each a fresh heap message that
 * the caller owns. A null input gives a null result, so an absent input stays distinct from one
 * with empty values.
 */
#include "pkg/convert/terminal_group.h"

#include "pkg/convert/optional.h"

namespace velk::convert {

namespace tpb = zel::svc::terminal;

std::unique_ptr<tpb::CreateGroupRequest> EntityCreateGroup2Proto(const entity::CreateTermianlGroupDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto out = std::make_unique<tpb::CreateGroupRequest>();
  out->set_name(dto->Name);
  out->set_comment(dto->Comment);
  return out;
}

std::unique_ptr<zel::common::PagingConfig> EntityPaging2Proto(const entity::Paging* paging) {
  if (paging == nullptr) return nullptr;
  auto out = std::make_unique<zel::common::PagingConfig>();
  out->set_offset(paging->Offset);
  out->set_limit(paging->Limit);
  return out;
}

std::unique_ptr<tpb::GroupFilter> EntityTerminalGroupFilter2Proto(const entity::TerminalGroupFilter* filter) {
  if (filter == nullptr) return nullptr;
  auto out = std::make_unique<tpb::GroupFilter>();
  // `set_allocated_name_filter_fuzzy` makes the filter message the owner of the raw pointer it is
  // given, so the lambda must neither keep nor free it.
  SetWrapped([&](auto* w) { out->set_allocated_name_filter_fuzzy(w); },
             EntityOptionalString2Proto(filter->NameFilterFuzzy));
  return out;
}

}  // namespace velk::convert
