#pragma once
// Translation of a failed backend call's codes into the program's error codes: a non-zero
// sub-code goes through the calling backend's sub-code table only, a zero sub-code through the
// table of main codes, and a code missing from the table consulted gives ServerInternalError.
#include <cstdint>
#include <map>

#include "pkg/entity/error_code.h"

namespace velk::entity {

// From one contract enumeration's numbers to program codes. Built once, read-only.
using ErrMap = std::map<int32_t, ErrorCode>;

// By the common contract's main code (zel.common.ErrorCode).
const ErrMap& CommonErrMap();
// By each backend's sub-code enumeration.
const ErrMap& TerminalErrMap();      // zel.svc.terminal ErrorCode
const ErrMap& OrganizationErrMap();  // zel.svc.org OrganizationSubErrorCode
const ErrMap& TerminalUserErrMap();  // zel.svc.terminal_user ErrCode (empty)
const ErrMap& AuthorizationErrMap(); // brel.svc.authorization ErrorCode (authorization and application)
const ErrMap& QuillServerErrMap();   // zel.svc.quill.server ErrorCode
const ErrMap& Krb5ErrMap();          // zel.svc.krb5 Krb5SubErrorCode

// The table's code for `code`, or ServerInternalError when it has none.
ErrorCode LookupErrMap(const ErrMap& table, int32_t code);

// The program code of a failed call: `sub_table` for a non-zero sub-code, else CommonErrMap.
ErrorCode TranslateRemoteError(const ErrMap& sub_table, int32_t main_code, int32_t sub_code);

}  // namespace velk::entity
