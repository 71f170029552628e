/*
 * Fills the error-code dictionary with the texts of the program's codes. Most entries go through
 * Message, which ties a code to the catalog message whose ID is the code's own name; two entries
 * build a bad-request reason instead. What is handed over is a function that builds the text, not
 * the text itself. RegisterErrorCodes makes the entries one after another and keeps no state of
 * its own, so the dictionary it writes to must be set up first.
 */
#include "pkg/entity/error_code.h"

#include "framework/i18n/localized_text.h"

namespace velk::entity {
namespace {

namespace i18n = velk::framework::i18n;

// A code whose text is the catalog message of the same name.
void Message(ErrorCode code, const char* id) {
  // The lambda copies the pointer, not the characters, so id must stay valid for as long as the
  // dictionary may call it. The string literals passed below last for the whole program; the
  // c_str() of a local string would dangle. The localized text is built when the lambda runs.
  framework::errcode::RegisterErrCodeDictionary(code, [id] { return i18n::NewLocalizedText(id); });
}

}  // namespace

// Covers the first list of error_code.h, in the same order. A code added there also needs a line
// here, or it renders as the generic text with its number. The compiler cannot check the ID
// against the constant: a mistyped string still compiles and asks for another message, so keep the
// two names equal.
void RegisterErrorCodes() {
  Message(Succeed, "Succeed");
  // Also the text for remote codes that no table knows, since LookupErrMap falls back to this
  // code.
  Message(ServerInternalError, "ServerInternalError");
  // Three tables in error_map.cpp lead to this text: common main code 7, terminal sub-code 1 and
  // authorization sub-code 1.
  Message(ServerInternalDatabaseOperatorFailed, "ServerInternalDatabaseOperatorFailed");
  Message(RequestParameterIncorrect, "RequestParameterIncorrect");
  Message(BadRequestInstructionIDIsRequired, "BadRequestInstructionIDIsRequired");
  Message(BadResultOfMapReduceTask, "BadResultOfMapReduceTask");
  // Registered directly, since Message can only name one catalog message: this text joins a
  // localized part with IsRequired() and wraps the pair in BadRequestBecause. The lambda captures
  // nothing, so it depends on no argument's lifetime.
  framework::errcode::RegisterErrCodeDictionary(BadRequestParameter, [] {
    return i18n::BadRequestBecause(i18n::CombinedLocalizedText(
        {i18n::NewLocalizedText("BadRequestParameter", i18n::WithDefaultText{"terminal id"}), i18n::IsRequired()}));
  });
  Message(BadRequestTerminalIdIsRequired, "BadRequestTerminalIdIsRequired");
  Message(BadRequestPeripheralIdIsRequired, "BadRequestPeripheralIdIsRequired");
  Message(BadRequestGroupIdIsRequired, "BadRequestGroupIdIsRequired");
  Message(BadRequestGroupNameIsRequired, "BadRequestGroupNameIsRequired");
  Message(BadRequestPIDVIDIsRequired, "BadRequestPIDVIDIsRequired");
  Message(BadRequestBrandIsRequired, "BadRequestBrandIsRequired");
  // The ID is spelled exactly like the constant, with one c in Acount; the constant, this string
  // and the catalog entry have to change together.
  Message(BadRequestUserAcountIsRequired, "BadRequestUserAcountIsRequired");
  Message(EntityPeripheralAlreadyExist, "EntityPeripheralAlreadyExist");
  Message(EntityPeripheralGroupAlreadyExist, "EntityPeripheralGroupAlreadyExist");
  Message(EntityPeripheralGroupRelationAlreadyExist, "EntityPeripheralGroupRelationAlreadyExist");
  Message(EntityTerminalHardwareMetaNotExist, "EntityTerminalHardwareMetaNotExist");
  Message(EntityPeripheralNotExist, "EntityPeripheralNotExist");
  Message(EntityPeripheralGroupNotExist, "EntityPeripheralGroupNotExist");
  Message(EntityPeripheralGroupRelationNotExist, "EntityPeripheralGroupRelationNotExist");
  Message(EntityUserInstructionNotExist, "EntityUserInstructionNotExist");
  // Given as a bad-request reason like BadRequestParameter, but the combined list has a single
  // part and no IsRequired(), so the text does not say that something is required.
  framework::errcode::RegisterErrCodeDictionary(FailedParametersCompare, [] {
    return i18n::BadRequestBecause(i18n::CombinedLocalizedText(
        {i18n::NewLocalizedText("FailedParametersCompare", i18n::WithDefaultText{"Failed Compare Two Parameters"})}));
  });
  Message(TerminalNotExist, "TerminalNotExist");
  Message(TerminalAlreadyExist, "TerminalAlreadyExist");
  Message(BadRequestTerminalDevSnIncorrect, "BadRequestTerminalDevSnIncorrect");
  Message(BadRequestTerminalSNIncorrect, "BadRequestTerminalSNIncorrect");
  Message(BadRequestTerminalHostnameIncorrect, "BadRequestTerminalHostnameIncorrect");
  Message(TerminalGroupAlreadyExist, "TerminalGroupAlreadyExist");
  Message(TerminalGroupNotExist, "TerminalGroupNotExist");
  Message(TerminalGroupNameIncorrect, "TerminalGroupNameIncorrect");
  Message(TerminalGroupIdIncorrect, "TerminalGroupIdIncorrect");
  Message(BadRequestCreatedByUserIdIncorrect, "BadRequestCreatedByUserIdIncorrect");
  Message(BadRequestCreateByUserNameIncorrect, "BadRequestCreateByUserNameIncorrect");
  Message(BadRequestPagingIncorrect, "BadRequestPagingIncorrect");
  Message(BadRequestTimeFilterIncorrect, "BadRequestTimeFilterIncorrect");
  Message(BadRequestIPIncorrect, "BadRequestIPIncorrect");
  Message(InstructionNotExist, "InstructionNotExist");
  Message(InstructionAlreadyExist, "InstructionAlreadyExist");
  Message(BadRequestInstructionIDIncorrect, "BadRequestInstructionIDIncorrect");
  Message(BadRequestInstructionStatusIncorrect, "BadRequestInstructionStatusIncorrect");
  Message(BadRequestInstructionResultIncorrect, "BadRequestInstructionResultIncorrect");
  Message(BadRequestInstructionContentIncorrect, "BadRequestInstructionContentIncorrect");
  Message(BadRequestInstructionTypeIncorrect, "BadRequestInstructionTypeIncorrect");
  Message(DatabaseRow2EntityFailed, "DatabaseRow2EntityFailed");
  Message(RelationshipNotExist, "RelationshipNotExist");
  Message(RelationshipAlreadyExist, "RelationshipAlreadyExist");
  // Reached from terminal sub-code 30. The codes that OrganizationErrMap yields, such as
  // OrganizationIsNotFoundError, have no entry in this function and keep the generic text.
  Message(OrganizationNotExist, "OrganizationNotExist");
  Message(OrganizationAlreadyExist, "OrganizationAlreadyExist");
  Message(ExitDomainTokenNotExist, "ExitDomainTokenNotExist");
  Message(ApiInterfaceNotExist, "ApiInterfaceNotExist");
  // One text for two remote causes: authorization sub-codes 29 and 33 both translate to this code.
  Message(ApiInterfaceAlreadyExist, "ApiInterfaceAlreadyExist");
  Message(ApiInterfaceGroupNotExist, "ApiInterfaceGroupNotExist");
  Message(ApiInterfaceGroupAlreadyExist, "ApiInterfaceGroupAlreadyExist");
  Message(BadRequestApplicationParamIncorrect, "BadRequestApplicationParamIncorrect");
  Message(ApplicationCanNotRemove, "ApplicationCanNotRemove");
  Message(InvokeDependServiceError, "InvokeDependServiceError");
  Message(AuthorizationSpaceNameIsRequired, "AuthorizationSpaceNameIsRequired");
  Message(AuthorizationSpaceCodeIsRequired, "AuthorizationSpaceCodeIsRequired");
  Message(AuthorizationSpaceIdIsRequired, "AuthorizationSpaceIdIsRequired");
  Message(AuthorizationSpaceIsNotFound, "AuthorizationSpaceIsNotFound");
  Message(AuthorizationSpaceIsExists, "AuthorizationSpaceIsExists");
  Message(DataSourceNotSupport, "DataSourceNotSupport");
  Message(ApplicationNameIsRequired, "ApplicationNameIsRequired");
  Message(LoginCallbackAddrIsRequired, "LoginCallbackAddrIsRequired");
  Message(ApplicationIdIsRequired, "ApplicationIdIsRequired");
  Message(ApplicationAppKeyIsRequired, "ApplicationAppKeyIsRequired");
  Message(EntityIdIsRequired, "EntityIdIsRequired");
  Message(EntityApplicationAuthAccessIsNotFound, "EntityApplicationAuthAccessIsNotFound");
  Message(ApplicationAuthenticationFailed, "ApplicationAuthenticationFailed");
  Message(ApplicationAuthAccessAlreadyExists, "ApplicationAuthAccessAlreadyExists");
  Message(RoleIdIsRequired, "RoleIdIsRequired");
  Message(RoleNameIsRequired, "RoleNameIsRequired");
  Message(RoleCodeIsRequired, "RoleCodeIsRequired");
  Message(RoleIsNotFound, "RoleIsNotFound");
  Message(RoleAlreadyExists, "RoleAlreadyExists");
  Message(RoleApplicationIdRelIsNotFound, "RoleApplicationIdRelIsNotFound");
  Message(RoleApplicationIdRelAlreadyExists, "RoleApplicationIdRelAlreadyExists");
  Message(ResourceIdIsRequired, "ResourceIdIsRequired");
  Message(ResourceCodeIsRequired, "ResourceCodeIsRequired");
  Message(ResourceNameIsRequired, "ResourceNameIsRequired");
  Message(ResourcePermissionIsNotFound, "ResourcePermissionIsNotFound");
  Message(ResourcePermissionAlreadyExists, "ResourcePermissionAlreadyExists");
  Message(ResourceCodeIsDuplicated, "ResourceCodeIsDuplicated");
  Message(ApiInterfaceCanNotRemove, "ApiInterfaceCanNotRemove");
  Message(ApiInterfaceGroupCanNotRemove, "ApiInterfaceGroupCanNotRemove");
  // Neither the two network-storage codes nor TerminalUserNotExist appear in a table of
  // error_map.cpp, so they are not results of translating a remote error.
  Message(NetworkStorageAlreadyExist, "NetworkStorageAlreadyExist");
  Message(NetworkStorageNotExist, "NetworkStorageNotExist");
  Message(TerminalUserNotExist, "TerminalUserNotExist");
  // From here on the codes are the ones Krb5ErrMap yields. Each of its results has an entry here,
  // so a Kerberos failure with a listed sub-code does not end in the generic text.
  Message(PrincipalNotExist, "PrincipalNotExist");
  Message(PrincipalAlreadyExists, "PrincipalAlreadyExists");
  Message(AuthorizationFailure, "AuthorizationFailure");
  Message(AuthorizationFailure, "AuthorizationFailure");
  Message(PasswordIsTooShort, "PasswordIsTooShort");
  Message(PasswordNotContainsUpperCharacter, "PasswordNotContainsUpperCharacter");
  Message(PasswordNotContainsLowerCharacter, "PasswordNotContainsLowerCharacter");
  Message(PasswordNotContainsSpecialCharacter, "PasswordNotContainsSpecialCharacter");
  Message(PasswordNotContainsNumber, "PasswordNotContainsNumber");
  Message(PasswordNotEnoughCharacterClasses, "PasswordNotEnoughCharacterClasses");
  Message(PasswordDuplicatedFromBefore, "PasswordDuplicatedFromBefore");
  Message(PasswordIsSimilarPrincipalName, "PasswordIsSimilarPrincipalName");
  // Seventeen Krb5 sub-codes share this text, so it does not tell which of them occurred; whoever
  // needs that has to keep the remote sub-code as well.
  Message(KerberosServerInternalError, "KerberosServerInternalError");
  Message(PasswordIsExpired, "PasswordIsExpired");
  Message(ModifyPasswordForbidden, "ModifyPasswordForbidden");
  Message(ModifyPasswordTooFrequently, "ModifyPasswordTooFrequently");
  Message(PasswordIsNotComplyDefaultPolicy, "PasswordIsNotComplyDefaultPolicy");
  Message(PasswordCanNotEmpty, "PasswordCanNotEmpty");
  Message(PrincipalCanNotBeEmpty, "PrincipalCanNotBeEmpty");
  Message(PrincipalNameIsIncorrect, "PrincipalNameIsIncorrect");
  Message(PasswordPolicyIsNotExists, "PasswordPolicyIsNotExists");
  Message(PasswordIsInDictionary, "PasswordIsInDictionary");
  Message(PasswordIsPalindrome, "PasswordIsPalindrome");
  Message(PasswordContainsSeqCharacters, "PasswordContainsSeqCharacters");
}

}  // namespace velk::entity
