/*
 * Declares the numeric codes and the function that gives them texts. Apart from Succeed, which is
 * 0, they lie between 300000 and 300148 and are split into two lists by whether RegisterErrorCodes
 * makes a dictionary entry for them, not by topic. Both lists draw on one number range, so check
 * both before giving out a number. The tables in error_map.cpp turn remote codes into these
 * constants. Being inline constexpr, each is one object for the whole program with its value fixed
 * at compile time, so other static data can use it at any point of start-up.
 */
#pragma once
// The program's error codes. Each is named after its message ID; the registered ones get their
// texts from the application's catalogs, the others render as the generic text with the number.
#include "framework/errcode/error_code.h"

namespace velk::entity {

using framework::errcode::ErrorCode;

// Registered codes.
inline constexpr ErrorCode Succeed{0};
// Default result of LookupErrMap for a remote code missing from its table, so it also stands for
// failures that nobody has mapped.
inline constexpr ErrorCode ServerInternalError{300000};
inline constexpr ErrorCode ServerInternalDatabaseOperatorFailed{300001};
// Distinct from BadRequestParameter (300016): terminal sub-code 3 gives this one, while common
// main code 1, authorization sub-code 2 and QuillServerErrMap sub-code 1 give the other.
inline constexpr ErrorCode RequestParameterIncorrect{300002};
inline constexpr ErrorCode BadRequestInstructionIDIsRequired{300003};
inline constexpr ErrorCode BadResultOfMapReduceTask{300004};
// The jump from 300004 is not all free: 300005 is in the second list, while 300006 to 300015
// appear in neither.
inline constexpr ErrorCode BadRequestParameter{300016};
inline constexpr ErrorCode BadRequestTerminalIdIsRequired{300017};
inline constexpr ErrorCode BadRequestPeripheralIdIsRequired{300018};
inline constexpr ErrorCode BadRequestGroupIdIsRequired{300019};
inline constexpr ErrorCode BadRequestGroupNameIsRequired{300020};
inline constexpr ErrorCode BadRequestPIDVIDIsRequired{300021};
inline constexpr ErrorCode BadRequestBrandIsRequired{300022};
inline constexpr ErrorCode BadRequestUserAcountIsRequired{300023};
inline constexpr ErrorCode EntityPeripheralAlreadyExist{300024};
inline constexpr ErrorCode EntityPeripheralGroupAlreadyExist{300025};
inline constexpr ErrorCode EntityPeripheralGroupRelationAlreadyExist{300026};
inline constexpr ErrorCode EntityTerminalHardwareMetaNotExist{300028};
inline constexpr ErrorCode EntityPeripheralNotExist{300029};
inline constexpr ErrorCode EntityPeripheralGroupNotExist{300030};
inline constexpr ErrorCode EntityPeripheralGroupRelationNotExist{300031};
inline constexpr ErrorCode EntityUserInstructionNotExist{300032};
// 300033 to 300035, skipped here, are the approval codes of the second list.
inline constexpr ErrorCode FailedParametersCompare{300036};
inline constexpr ErrorCode TerminalNotExist{300037};
inline constexpr ErrorCode TerminalAlreadyExist{300038};
inline constexpr ErrorCode BadRequestTerminalDevSnIncorrect{300039};
inline constexpr ErrorCode BadRequestTerminalSNIncorrect{300040};
inline constexpr ErrorCode BadRequestTerminalHostnameIncorrect{300041};
inline constexpr ErrorCode TerminalGroupAlreadyExist{300042};
inline constexpr ErrorCode TerminalGroupNotExist{300043};
inline constexpr ErrorCode TerminalGroupNameIncorrect{300044};
inline constexpr ErrorCode TerminalGroupIdIncorrect{300045};
inline constexpr ErrorCode BadRequestCreatedByUserIdIncorrect{300046};
inline constexpr ErrorCode BadRequestCreateByUserNameIncorrect{300047};
inline constexpr ErrorCode BadRequestPagingIncorrect{300048};
inline constexpr ErrorCode BadRequestTimeFilterIncorrect{300049};
inline constexpr ErrorCode BadRequestIPIncorrect{300050};
// Separate from EntityUserInstructionNotExist (300032): terminal sub-code 20 gives this one, and
// no table in error_map.cpp yields the other.
inline constexpr ErrorCode InstructionNotExist{300051};
inline constexpr ErrorCode InstructionAlreadyExist{300052};
inline constexpr ErrorCode BadRequestInstructionIDIncorrect{300053};
// 300054, skipped here, is BadRequestObjectIdIncorrect in the second list.
inline constexpr ErrorCode BadRequestInstructionStatusIncorrect{300055};
inline constexpr ErrorCode BadRequestInstructionResultIncorrect{300056};
inline constexpr ErrorCode BadRequestInstructionContentIncorrect{300057};
inline constexpr ErrorCode BadRequestInstructionTypeIncorrect{300058};
inline constexpr ErrorCode DatabaseRow2EntityFailed{300059};
inline constexpr ErrorCode RelationshipNotExist{300060};
inline constexpr ErrorCode RelationshipAlreadyExist{300061};
// Terminal sub-codes 30 and 31 give this code and the next. OrganizationErrMap reports like
// conditions as OrganizationIsNotFoundError (300068) and OrganizationIsExists (300073), so code
// that tests for a missing organization has to know which table was used or accept both numbers.
inline constexpr ErrorCode OrganizationNotExist{300062};
inline constexpr ErrorCode OrganizationAlreadyExist{300063};
inline constexpr ErrorCode ExitDomainTokenNotExist{300064};
// The numbers in use between 300064 and this one are the organization codes and UserNotExists of
// the second list.
inline constexpr ErrorCode ApiInterfaceNotExist{300084};
inline constexpr ErrorCode ApiInterfaceAlreadyExist{300085};
// 300086 and 300087, skipped here, are ApplicationNotExist and ApplicationAlreadyExist in the
// second list.
inline constexpr ErrorCode ApiInterfaceGroupNotExist{300088};
inline constexpr ErrorCode ApiInterfaceGroupAlreadyExist{300089};
inline constexpr ErrorCode BadRequestApplicationParamIncorrect{300090};
inline constexpr ErrorCode ApplicationCanNotRemove{300091};
inline constexpr ErrorCode InvokeDependServiceError{300092};
inline constexpr ErrorCode AuthorizationSpaceNameIsRequired{300093};
inline constexpr ErrorCode AuthorizationSpaceCodeIsRequired{300094};
inline constexpr ErrorCode AuthorizationSpaceIdIsRequired{300095};
inline constexpr ErrorCode AuthorizationSpaceIsNotFound{300096};
inline constexpr ErrorCode AuthorizationSpaceIsExists{300097};
inline constexpr ErrorCode DataSourceNotSupport{300098};
inline constexpr ErrorCode ApplicationNameIsRequired{300099};
inline constexpr ErrorCode LoginCallbackAddrIsRequired{300100};
inline constexpr ErrorCode ApplicationIdIsRequired{300101};
inline constexpr ErrorCode ApplicationAppKeyIsRequired{300102};
inline constexpr ErrorCode EntityIdIsRequired{300103};
inline constexpr ErrorCode EntityApplicationAuthAccessIsNotFound{300104};
// Given by authorization sub-code 16; sub-code 35 gives the separate
// ApplicationApiInterfaceAuthenticationFailed (300124), which has no dictionary entry.
inline constexpr ErrorCode ApplicationAuthenticationFailed{300105};
inline constexpr ErrorCode ApplicationAuthAccessAlreadyExists{300106};
inline constexpr ErrorCode RoleIdIsRequired{300107};
inline constexpr ErrorCode RoleNameIsRequired{300108};
inline constexpr ErrorCode RoleCodeIsRequired{300109};
inline constexpr ErrorCode RoleIsNotFound{300110};
inline constexpr ErrorCode RoleAlreadyExists{300111};
inline constexpr ErrorCode RoleApplicationIdRelIsNotFound{300112};
inline constexpr ErrorCode RoleApplicationIdRelAlreadyExists{300113};
inline constexpr ErrorCode ResourceIdIsRequired{300114};
inline constexpr ErrorCode ResourceCodeIsRequired{300115};
inline constexpr ErrorCode ResourceNameIsRequired{300116};
inline constexpr ErrorCode ResourcePermissionIsNotFound{300117};
inline constexpr ErrorCode ResourcePermissionAlreadyExists{300118};
inline constexpr ErrorCode ResourceCodeIsDuplicated{300119};
inline constexpr ErrorCode ApiInterfaceCanNotRemove{300120};
inline constexpr ErrorCode ApiInterfaceGroupCanNotRemove{300121};
inline constexpr ErrorCode NetworkStorageAlreadyExist{300122};
inline constexpr ErrorCode NetworkStorageNotExist{300123};
inline constexpr ErrorCode TerminalUserNotExist{300125};
inline constexpr ErrorCode PrincipalNotExist{300126};
inline constexpr ErrorCode PrincipalAlreadyExists{300127};
// Comes from Kerberos sub-code 3 and is not a result of AuthorizationErrMap, despite the similar
// name.
inline constexpr ErrorCode AuthorizationFailure{300128};
inline constexpr ErrorCode PasswordIsTooShort{300129};
inline constexpr ErrorCode PasswordNotContainsUpperCharacter{300130};
inline constexpr ErrorCode PasswordNotContainsLowerCharacter{300131};
inline constexpr ErrorCode PasswordNotContainsSpecialCharacter{300132};
inline constexpr ErrorCode PasswordNotContainsNumber{300133};
inline constexpr ErrorCode PasswordNotEnoughCharacterClasses{300134};
inline constexpr ErrorCode PasswordDuplicatedFromBefore{300135};
inline constexpr ErrorCode PasswordIsSimilarPrincipalName{300136};
// Not the fallback for unknown Kerberos sub-codes: those become ServerInternalError (300000),
// since LookupErrMap has one default for all tables.
inline constexpr ErrorCode KerberosServerInternalError{300137};
inline constexpr ErrorCode PasswordIsExpired{300138};
inline constexpr ErrorCode ModifyPasswordForbidden{300139};
inline constexpr ErrorCode ModifyPasswordTooFrequently{300140};
inline constexpr ErrorCode PasswordIsNotComplyDefaultPolicy{300141};
inline constexpr ErrorCode PasswordCanNotEmpty{300142};
inline constexpr ErrorCode PrincipalCanNotBeEmpty{300143};
inline constexpr ErrorCode PrincipalNameIsIncorrect{300144};
inline constexpr ErrorCode PasswordPolicyIsNotExists{300145};
inline constexpr ErrorCode PasswordIsInDictionary{300146};
inline constexpr ErrorCode PasswordIsPalindrome{300147};
// 300148 is the highest number in both lists, so a larger one collides with nothing declared here.
inline constexpr ErrorCode PasswordContainsSeqCharacters{300148};

// Produced by the program without a dictionary entry.
inline constexpr ErrorCode BadRequestTerminalActivateCodeIncorrect{300005};
// No table in error_map.cpp leads to this code or the two after it, so they are not results of
// translating a remote error.
inline constexpr ErrorCode ApprovalNotExist{300033};
inline constexpr ErrorCode ApprovalStatusCanNotUpdate{300034};
inline constexpr ErrorCode ApprovalRow2EntityFailed{300035};
inline constexpr ErrorCode BadRequestObjectIdIncorrect{300054};
// The codes from here to RemoveOrganizationHasUserForbidden are exactly the results of
// OrganizationErrMap. Moving one to the registered list also takes a line in RegisterErrorCodes
// and a catalog message with its name.
inline constexpr ErrorCode RemoveOrganizationHasChildOrganizationForbidden{300065};
inline constexpr ErrorCode ParentOrganizationIsNotFound{300066};
inline constexpr ErrorCode OrganizationIsNotFoundError{300068};
inline constexpr ErrorCode RequestOrganizationIdIsRequired{300069};
inline constexpr ErrorCode RequestOrganizationNameIsRequired{300070};
inline constexpr ErrorCode OrganizationIsExists{300073};
inline constexpr ErrorCode MoveOrganizationForbidden{300075};
inline constexpr ErrorCode InvokeUserOrganizationRelationServiceError{300077};
inline constexpr ErrorCode RemoveOrganizationHasUserForbidden{300079};
inline constexpr ErrorCode UserNotExists{300080};
// Authorization sub-codes 14 and 17 give this code and the next.
inline constexpr ErrorCode ApplicationNotExist{300086};
inline constexpr ErrorCode ApplicationAlreadyExist{300087};
inline constexpr ErrorCode ApplicationApiInterfaceAuthenticationFailed{300124};

// Adds the registered codes to the error-code dictionary (after InitErrCodeDictionary).
void RegisterErrorCodes();

}  // namespace velk::entity
