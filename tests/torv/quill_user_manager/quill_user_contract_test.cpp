// Schema and wire contract of api/torv/svc/quill_user/quill_user.proto.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/quill_user/quill_user.pb.h"
#include "google/api/annotations.pb.h"
#include "tests/torv/common/contract_test_util.h"
#include "tests/torv/terminal/golden.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/quill_user_pb/contract_files.h"

namespace q = zel::svc::quill_user;
namespace pb = google::protobuf;
namespace ct = velk::contract_test;
using velk::test::ExpectGolden;
using velk::test::FieldNumbers;
using velk::test::Wire;
using Names = std::vector<std::string>;

namespace {

// Pins the schema compiled into the test binary, so that a change to names, order, HTTP rules or
// field numbers shows up as a failed comparison. Two tests read descriptors from the generated
// pool: one for imports, messages, maps and enum values, the other for RPC signatures and the HTTP
// rules that RuleText turns into strings. The third test builds messages and compares their
// serialized bytes with expected hex. Both descriptor tests start from File(), which returns null
// when no schema is linked in under that path.
const pb::FileDescriptor* File() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("api/torv/svc/quill_user/quill_user.proto");
}

// "VERB path body=..." of an HTTP rule, "none" without one.
std::string RuleText(const pb::MethodDescriptor* m) {
  // options() returns a default object for a method that declares none, so no null check is
  // needed. Only the presence of the extension tells an RPC with a rule from one without.
  if (!m->options().HasExtension(google::api::http)) return "none";
  const auto& r = m->options().GetExtension(google::api::http);
  std::string verb, path;
  // The pattern is a oneof, so at most one verb is set and only its own getter holds the path. A
  // post pattern of /quill_user/auth with body * comes out as "POST /quill_user/auth body=*".
  switch (r.pattern_case()) {
    case google::api::HttpRule::kGet:
      verb = "GET", path = r.get();
      break;
    case google::api::HttpRule::kPost:
      verb = "POST", path = r.post();
      break;
    // The getter ends in an underscore because delete is a C++ keyword.
    case google::api::HttpRule::kDelete:
      verb = "DELETE", path = r.delete_();
      break;
    case google::api::HttpRule::kPut:
      verb = "PUT", path = r.put();
      break;
    // Patch, custom and unset patterns end up here with an empty path, so the text starts with
    // "OTHER " and cannot equal a line that names a verb and a path.
    default:
      verb = "OTHER";
  }
  // The body part appears only when the rule sets one. A body of * means that the request fields
  // not bound by the path are taken from the HTTP body.
  return verb + " " + path + (r.body().empty() ? "" : " body=" + r.body());
}

}  // namespace

TEST(QuillUserSchema, FileImportsAndDeclarationOrder) {
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::QuillUserContractFiles()));
  const auto* f = File();
  // Stops the test when the file is not found, as the checks below dereference f.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "zel.svc.quill_user");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(ct::Imports(f),
            (Names{"google/protobuf/timestamp.proto", "google/protobuf/empty.proto", "google/api/annotations.proto",
                   "api/torv/common/healthy.proto", "api/torv/common/version.proto"}));
  // The vectors are compared element by element, so moving a message within the schema fails just
  // as renaming it does.
  EXPECT_EQ(ct::MessageNames(f), (Names{"User",
                                        "UserDataSource",
                                        "AuthenticationConfigure",
                                        "UserAuthenticationConfigure",
                                        "QueryUserAuthenticationSourceRequest",
                                        "UserAuthenticationModifyItem",
                                        "ModifyUserAuthenticationRequest",
                                        "DataSource",
                                        "AuthSource",
                                        "AuthRequest",
                                        "AuthSession",
                                        "UserPasswordExpireState",
                                        "AuthResponse",
                                        "GenerateSSOTokenRequest",
                                        "GenerateSSOTokenResponse",
                                        "VerifySSOTokenRequest",
                                        "VerifySSOTokenResponse",
                                        "SetUserExpirationRequest",
                                        "RemoveUserExpirationRequest",
                                        "GetUserExpirationRequest",
                                        "GetUserExpirationResponse",
                                        "GetAuthenticationSourcesResponse",
                                        "ModifyPasswordByUserSelfRequest"}));
  // Stands for 23 messages, 1 enum and one service with 12 RPCs. The 23 matches the list of names
  // above, so the map-entry types checked next are not part of it.
  EXPECT_EQ(ct::ShapeOf(f), (ct::FileShape{23, 1, {{"QuillUserManager", 12}}}));
  // protoc makes a nested entry type for each map field and names it after the field: source_info
  // in GenerateSSOTokenRequest gives SourceInfoEntry. A map field that is added, removed or
  // renamed therefore changes this list.
  EXPECT_EQ(ct::MapEntries(f),
            (Names{"User.ExtendsPropertiesEntry", "AuthenticationConfigure.AdditionConfigEntry",
                   "UserAuthenticationModifyItem.AdditionConfigEntry", "AuthRequest.ExtendsInfoEntry",
                   "AuthSession.AdditionInfoEntry", "AuthResponse.NextSourceAdditionInfoEntry",
                   "GenerateSSOTokenRequest.SourceInfoEntry"}));
  // Only one enum is compared by name below, so a second one added to the file has to be caught by
  // the count.
  ASSERT_EQ(f->enum_type_count(), 1);
  // The comparison covers names and their order. Ignored comes first, and proto3 requires the
  // first value to be 0, so it is also what an unset field of this type reads as.
  EXPECT_EQ(ct::EnumValueNames(q::ErrorCode_descriptor()),
            (Names{"Ignored",
                   "RequestParameterOfTokenIsIncorrect",
                   "RequestParameterOfUserIdIsIncorrect",
                   "RequestParameterOfUsernameIsIncorrect",
                   "RequestParameterOfUserPasswordIsIncorrect",
                   "RequestParameterOfExpirationIsIncorrect",
                   "RequestPasswordMinimumLifeGreaterThanPasswordMaximumLife",
                   "RequestParameterOfDomainInfoIsIncomplete",
                   "RequestParameterOfPrincipalCanNotEmpty",
                   "TokenIsExpired",
                   "TokenNotExists",
                   "Unauthorized",
                   "AuthorizeFail",
                   "UserNotExists",
                   "OperatorNotPermission",
                   "UserPrimaryAuthenticationSourceCanNotBeEmpty",
                   "UnsupportedAuthenticationSource",
                   "UserPasswordIsNotComplyWithTheDefaultPolicy",
                   "UserPasswordIsModifyTooFrequently",
                   "UserAlreadyInKerberos",
                   "ServerRpcInternalError",
                   "KerberosAuthFail",
                   "UserIsLocked",
                   "UserIsExpired",
                   "UserNotUnique",
                   "ServerTimeAbnormal",
                   "UserPasswordExpired",
                   "AuthenticationSourceModifyPasswordUnsupported",
                   "AuthenticationSourceNotSupportThisOperation",
                   "ModifyUserPasswordError",
                   "UserNewPasswordIsNonconformingPolicy",
                   "UserNewPasswordIsPreviously",
                   "UserADAuthenticateSourceConfigIncomplete",
                   "ServerAndAuthenticateSourceClockSkewTooGreat",
                   "UserAuthenticateSourceConfigIncomplete",
                   "UserConfigLDAPServerIsUnreachable",
                   "UserPasswordIsInPasswordDictionary",
                   "UserPasswordIsTooShort",
                   "UserPasswordIsNotContainEnoughCharacterClasses",
                   "UserModifyPasswordForbidden",
                   "UserPasswordNotContainsUpperCharacter",
                   "UserPasswordNotContainsLowerCharacter",
                   "UserPasswordNotContainsSpecialCharacter",
                   "UserPasswordNotContainsNumber",
                   "AuthenticationSourceDriverIsDisabled",
                   "DataSourceDriverIsDisabled",
                   "PasswordIsInDictionary",
                   "PasswordIsPalindrome",
                   "PasswordContainsSeqCharacters",
                   "ThirdSDKError",
                   "ThirdSDKCommunicationError",
                   "ThirdSDKReturnError",
                   "UserMustChangePassword",
                   "AuthenticationSourceConnectNetworkError"}));
}

TEST(QuillUserSchema, RpcsWithTheirHttpRules) {
  // Each line holds the RPC name, its input type and its output type. Type names carry their
  // package, so a message of the same short name from another package would not match.
  EXPECT_EQ(
      ct::Signatures("zel.svc.quill_user.QuillUserManager"),
      (Names{"Health(google.protobuf.Empty) zel.common.HealthyResponse",
             "Version(google.protobuf.Empty) zel.common.VersionInfo",
             "GenerateSSOToken(zel.svc.quill_user.GenerateSSOTokenRequest) "
             "zel.svc.quill_user.GenerateSSOTokenResponse",
             "VerifySSOToken(zel.svc.quill_user.VerifySSOTokenRequest) zel.svc.quill_user.VerifySSOTokenResponse",
             "Auth(zel.svc.quill_user.AuthRequest) zel.svc.quill_user.AuthResponse",
             "SetUserExpiration(zel.svc.quill_user.SetUserExpirationRequest) google.protobuf.Empty",
             "RemoveUserExpiration(zel.svc.quill_user.RemoveUserExpirationRequest) google.protobuf.Empty",
             "GetUserExpiration(zel.svc.quill_user.GetUserExpirationRequest) "
             "zel.svc.quill_user.GetUserExpirationResponse",
             "QueryUserAuthenticationSource(zel.svc.quill_user.QueryUserAuthenticationSourceRequest) "
             "zel.svc.quill_user.UserAuthenticationConfigure",
             "ModifyUserAuthenticationSource(zel.svc.quill_user.ModifyUserAuthenticationRequest) "
             "google.protobuf.Empty",
             "GetAuthenticationSources(google.protobuf.Empty) zel.svc.quill_user.GetAuthenticationSourcesResponse",
             "ModifyPasswordByUserSelf(zel.svc.quill_user.ModifyPasswordByUserSelfRequest) "
             "google.protobuf.Empty"}));
  // Rules are gathered in method order, so entry i here belongs to signature i above.
  Names rules;
  const auto* s = File()->service(0);
  for (int i = 0; i < s->method_count(); ++i) rules.push_back(RuleText(s->method(i)));
  // Several RPCs share a path and differ only in the verb, as the three on the expiration path do,
  // so the verb has to be part of the text. The closing "none" belongs to
  // ModifyPasswordByUserSelf, the twelfth RPC, which carries no HTTP rule.
  EXPECT_EQ(rules, (Names{"GET /quill_user/health", "GET /quill_user/version", "POST /quill_user/tokens/sso body=*",
                          "POST /quill_user/tokens/sso/{token} body=*", "POST /quill_user/auth body=*",
                          "POST /quill_user/users/{user_id}/expiration body=*",
                          "DELETE /quill_user/users/{user_id}/expiration", "GET /quill_user/users/{user_id}/expiration",
                          "GET /quill_user/users/{user_id}/authentication_source",
                          "POST /quill_user/users/{user_id}/authentication_source body=*",
                          "GET /quill_user/authentication_source", "none"}));
}

TEST(QuillUserWire, AuthenticationSourcesAndTokens) {
  // Encodes as 0a 01 75 for the user id, then tag 12 with length 0b. Those 11 bytes are 3 for the
  // source id, 2 for the tag and length of the map entry, and 6 for the entry, which is itself a
  // message with its key in field 1 and its value in field 2.
  q::ModifyUserAuthenticationRequest modify;  // a primary source and no others
  modify.set_user_id("u");
  modify.mutable_primary()->set_source_id("s");
  (*modify.mutable_primary()->mutable_addition_config())["a"] = "b";

  // No primary is set, so no tag 12 appears. Each element of others gets its own tag 1a, field 3,
  // and x precedes y because it was added first.
  q::ModifyUserAuthenticationRequest with_others;
  with_others.set_user_id("u");
  with_others.add_others()->set_source_id("x");
  with_others.add_others()->set_source_id("y");

  // A field with a length has the tag number * 8 + 2, so fields 4, 6 and 7 give 22, 32 and 3a in
  // hex. The map holds a single pair, because protobuf promises no byte order for a map with
  // several keys.
  q::GenerateSSOTokenRequest sso;
  sso.set_request_ip("i");
  sso.add_forward_for_ips("f");
  (*sso.mutable_source_info())["k"] = "v";

  ExpectGolden({
      {"no others list", modify, "0a 01 75 12 0b 0a 01 73 12 06 0a 01 61 12 01 62"},
      {"others in order", with_others, "0a 01 75 1a 03 0a 01 78 1a 03 0a 01 79"},
      {"forwarded addresses 6, source info 7", sso, "22 01 69 32 01 66 3a 06 0a 01 6b 12 01 76"},
  });
  // Reads the numbers back from the bytes, which shows the step from 4 to 6 without decoding the
  // hex by eye.
  EXPECT_EQ(FieldNumbers(Wire(sso)), (std::vector<int>{4, 6, 7}));
  // Number 5 is not declared at all, rather than merely unset in this message. A field added under
  // that number fails here.
  EXPECT_EQ(q::GenerateSSOTokenRequest::descriptor()->FindFieldByNumber(5), nullptr);

  // Reading primary() on a message without one gives the default instance and does not set the
  // field, so a caller can go straight on to an empty addition_config. Only has_primary() tells an
  // absent primary from an empty one.
  q::UserAuthenticationConfigure none;
  EXPECT_FALSE(none.has_primary());
  EXPECT_EQ(none.others_size(), 0);
  EXPECT_TRUE(none.primary().addition_config().empty());
}
