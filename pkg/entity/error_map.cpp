/*
 * Translates the numeric errors of remote services into the program's own codes. Each table sits
 * behind a function that returns a reference to a local static: CommonErrMap is for main codes,
 * the others for the sub-codes of one service. TranslateRemoteError picks between the two levels
 * and LookupErrMap does the search, with ServerInternalError for whatever a table lacks. A
 * sub-code has a meaning only within its own table: 4 is TerminalNotExist for terminals but
 * PasswordIsTooShort for Kerberos, so the caller must pass the table of the service that answered.
 */
#include "pkg/entity/error_map.h"

namespace velk::entity {

// TranslateRemoteError consults this table only when the sub-code is 0. Main code 1 blames the
// request and 7 the database; the other entries give the same result as an unlisted code.
const ErrMap& CommonErrMap() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ runs this initialisation once even if several threads arrive together.
  static const ErrMap m = {
      {1, BadRequestParameter},
      {2, ServerInternalError},
      {3, ServerInternalError},
      {4, ServerInternalError},
      {5, ServerInternalError},
      {6, ServerInternalError},
      {7, ServerInternalDatabaseOperatorFailed},
      {8, ServerInternalError},
      {9, ServerInternalError},
      {10, ServerInternalError},
      {11, ServerInternalError},
  };
  return m;
}

// Sub-codes 32 to 38 have no entry and become ServerInternalError. 7 and 39 lead to codes without
// a dictionary entry, which show the generic text.
const ErrMap& TerminalErrMap() {
  static const ErrMap m = {
      {1, ServerInternalDatabaseOperatorFailed},
      {2, ServerInternalError},
      {3, RequestParameterIncorrect},
      {4, TerminalNotExist},
      {5, TerminalAlreadyExist},
      {6, BadRequestTerminalIdIsRequired},
      {7, BadRequestTerminalActivateCodeIncorrect},
      {8, BadRequestTerminalDevSnIncorrect},
      {9, BadRequestTerminalSNIncorrect},
      {10, BadRequestTerminalHostnameIncorrect},
      {11, TerminalGroupAlreadyExist},
      {12, TerminalGroupNotExist},
      {13, TerminalGroupNameIncorrect},
      {14, TerminalGroupIdIncorrect},
      {15, BadRequestCreatedByUserIdIncorrect},
      {16, BadRequestCreateByUserNameIncorrect},
      {17, BadRequestPagingIncorrect},
      {18, BadRequestTimeFilterIncorrect},
      {19, BadRequestIPIncorrect},
      {20, InstructionNotExist},
      {21, InstructionAlreadyExist},
      {22, BadRequestInstructionIDIncorrect},
      {23, BadRequestInstructionStatusIncorrect},
      {24, BadRequestInstructionResultIncorrect},
      {25, BadRequestInstructionContentIncorrect},
      {26, BadRequestInstructionTypeIncorrect},
      {27, DatabaseRow2EntityFailed},
      {28, RelationshipNotExist},
      {29, RelationshipAlreadyExist},
      {30, OrganizationNotExist},
      {31, OrganizationAlreadyExist},
      {39, BadRequestObjectIdIncorrect},
  };
  return m;
}

// The keys have gaps: sub-code 5, for example, has no entry and becomes ServerInternalError. Every
// result is a code without a dictionary entry, so users see the generic text with the number.
const ErrMap& OrganizationErrMap() {
  static const ErrMap m = {
      {3, RemoveOrganizationHasChildOrganizationForbidden},
      {4, ParentOrganizationIsNotFound},
      {6, OrganizationIsNotFoundError},
      {7, RequestOrganizationIdIsRequired},
      {8, RequestOrganizationNameIsRequired},
      {11, OrganizationIsExists},
      {13, MoveOrganizationForbidden},
      {15, InvokeUserOrganizationRelationServiceError},
      {17, RemoveOrganizationHasUserForbidden},
  };
  return m;
}

// With an empty table each non-zero sub-code becomes ServerInternalError, while a zero one still
// gets its meaning from the main code.
const ErrMap& TerminalUserErrMap() {
  static const ErrMap m;
  return m;
}

// Sub-code 34 has no entry and becomes ServerInternalError. Since 29 and 33 give the same code, a
// result cannot always be traced back to one sub-code.
const ErrMap& AuthorizationErrMap() {
  static const ErrMap m = {
      {1, ServerInternalDatabaseOperatorFailed},
      {2, BadRequestParameter},
      {3, InvokeDependServiceError},
      {4, AuthorizationSpaceNameIsRequired},
      {5, AuthorizationSpaceCodeIsRequired},
      {6, AuthorizationSpaceIdIsRequired},
      {7, AuthorizationSpaceIsNotFound},
      {8, AuthorizationSpaceIsExists},
      {9, ApplicationNameIsRequired},
      {10, LoginCallbackAddrIsRequired},
      {11, ApplicationIdIsRequired},
      {12, ApplicationAppKeyIsRequired},
      {13, EntityIdIsRequired},
      {14, ApplicationNotExist},
      {15, EntityApplicationAuthAccessIsNotFound},
      {16, ApplicationAuthenticationFailed},
      {17, ApplicationAlreadyExist},
      {18, ApplicationAuthAccessAlreadyExists},
      {19, RoleIdIsRequired},
      {20, RoleNameIsRequired},
      {21, RoleCodeIsRequired},
      {22, RoleIsNotFound},
      {23, RoleAlreadyExists},
      {24, RoleApplicationIdRelIsNotFound},
      {25, RoleApplicationIdRelAlreadyExists},
      {26, ResourceIdIsRequired},
      {27, ResourceCodeIsRequired},
      {28, ResourceNameIsRequired},
      // API interfaces are kept in the authorization backend as resources.
      {29, ApiInterfaceAlreadyExist},
      {30, ApiInterfaceNotExist},
      {31, ResourcePermissionIsNotFound},
      {32, ResourcePermissionAlreadyExists},
      {33, ApiInterfaceAlreadyExist},
      {35, ApplicationApiInterfaceAuthenticationFailed},
  };
  return m;
}

const ErrMap& QuillServerErrMap() {
  static const ErrMap m = {
      {0, Succeed},  // never consulted: a zero sub-code goes to the main-code table
      {1, BadRequestParameter},
      {2, TerminalNotExist},
  };
  return m;
}

// The entries for KerberosServerInternalError are not redundant: they give 300137, where leaving
// them out would give the general ServerInternalError, 300000.
const ErrMap& Krb5ErrMap() {
  static const ErrMap m = {
      {1, PrincipalNotExist},
      {2, PrincipalAlreadyExists},
      {3, AuthorizationFailure},
      {4, PasswordIsTooShort},
      {5, PasswordNotContainsUpperCharacter},
      {6, PasswordNotContainsLowerCharacter},
      {7, PasswordNotContainsSpecialCharacter},
      {8, PasswordNotContainsNumber},
      {9, PasswordNotEnoughCharacterClasses},
      {10, PasswordDuplicatedFromBefore},
      {11, PasswordIsSimilarPrincipalName},
      {12, KerberosServerInternalError},
      {13, KerberosServerInternalError},
      {14, KerberosServerInternalError},
      {15, KerberosServerInternalError},
      {16, KerberosServerInternalError},
      {17, KerberosServerInternalError},
      {18, KerberosServerInternalError},
      {19, KerberosServerInternalError},
      {20, PasswordIsExpired},
      {21, ModifyPasswordForbidden},
      {22, ModifyPasswordTooFrequently},
      {23, PasswordIsNotComplyDefaultPolicy},
      {24, PasswordCanNotEmpty},
      {25, PrincipalCanNotBeEmpty},
      {26, KerberosServerInternalError},
      {27, KerberosServerInternalError},
      {28, KerberosServerInternalError},
      {29, KerberosServerInternalError},
      {30, PrincipalNameIsIncorrect},
      {31, KerberosServerInternalError},
      {32, KerberosServerInternalError},
      {33, KerberosServerInternalError},
      {34, KerberosServerInternalError},
      {35, KerberosServerInternalError},
      {36, PasswordPolicyIsNotExists},
      {37, PasswordIsInDictionary},
      {38, PasswordIsPalindrome},
      {39, PasswordContainsSeqCharacters},
  };
  return m;
}

ErrorCode LookupErrMap(const ErrMap& table, int32_t code) {
  auto it = table.find(code);
  return it == table.end() ? ServerInternalError : it->second;
}

// A non-zero sub-code wins and the main code is then ignored, even if the sub-code is unknown.
// With TerminalErrMap() and main code 7, sub-code 4 gives TerminalNotExist (300037), 35 gives
// ServerInternalError (300000) and 0 gives ServerInternalDatabaseOperatorFailed (300001). Call it
// only for failures: with both codes 0 the common table has no entry, and the result is
// ServerInternalError, not Succeed.
ErrorCode TranslateRemoteError(const ErrMap& sub_table, int32_t main_code, int32_t sub_code) {
  return sub_code != 0 ? LookupErrMap(sub_table, sub_code) : LookupErrMap(CommonErrMap(), main_code);
}

}  // namespace velk::entity
