// Schema and wire contract of api/torv/svc/krb5/krb5.proto.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/krb5/krb5.pb.h"
#include "framework/rpc/contract.h"
#include "tests/torv/common/contract_test_util.h"
#include "tests/torv/terminal/golden.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/krb5_pb/contract_files.h"

namespace k = zel::svc::krb5;
namespace pb = google::protobuf;
namespace ct = velk::contract_test;
using velk::test::ExpectGolden;
using velk::test::Hex;
using velk::test::Wire;
using Names = std::vector<std::string>;

namespace {

// Checks the Kerberos contract at two levels. The Krb5Schema tests read descriptors, starting from
// the file descriptor that File() looks up by its proto path in the generated pool, and compare
// names, order, counts and field numbers with literal lists. The Krb5Wire tests fill generated
// messages and compare them with hex strings, which fixes field numbers, wire types and presence
// as a peer would see them. Messages and lists are locals of each test, so no test depends on
// another having run. The lookup returns null for a path that the pool does not know.
const pb::FileDescriptor* File() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("api/torv/svc/krb5/krb5.proto");
}

}  // namespace

// Compares whole ordered lists, so a message that is added, removed, renamed or moved fails here.
// A deliberate change to the proto needs the matching edit in these literals.
TEST(Krb5Schema, FileImportsAndDeclarationOrder) {
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::Krb5ContractFiles()));
  const auto* f = File();
  // Must be an ASSERT: a null descriptor has to stop the test before the calls below dereference
  // it.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "zel.svc.krb5");
  // Proto3 rules matter to the wire tests further down: a plain scalar at its default value is
  // left out of the bytes, which is why wrappers and one-ofs are used where "set to zero" must
  // differ from "not set".
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(ct::Imports(f),
            (Names{"google/protobuf/timestamp.proto", "google/protobuf/empty.proto", "api/torv/common/filter.proto",
                   "api/torv/common/errors.proto", "api/torv/common/request.proto", "api/torv/common/healthy.proto",
                   "api/torv/common/version.proto"}));
  EXPECT_EQ(ct::MessageNames(f), (Names{"DomainConfig",
                                        "CreatePrincipalRequest",
                                        "CreatePrincipalResponse",
                                        "GeneratePrincipalKeytabRequest",
                                        "GeneratePrincipalKeytabResponse",
                                        "PrincipalAuthorizationRequest",
                                        "PrincipalAuthorizationResponse",
                                        "ChangePrincipalPasswordRequest",
                                        "ChangePrincipalPasswordResponse",
                                        "ResetPrincipalPasswordRequest",
                                        "ResetPrincipalPasswordResponse",
                                        "RemovePrincipalRequest",
                                        "RemovePrincipalResponse",
                                        "ExistsPrincipalRequest",
                                        "ExistsPrincipalResponse",
                                        "PrincipalAuthenticationByKeytabRequest",
                                        "PrincipalAuthenticationByKeytabResponse",
                                        "UserPasswordState",
                                        "ModifyUserPasswordState",
                                        "PasswordPolicy",
                                        "ModifyPasswordPolicy",
                                        "ModifyUserPasswordPolicyByIdRequest",
                                        "ChangeUserChangePasswordPermissionRequest",
                                        "ChangeUserForceChangePasswordOnNextLoginRequest",
                                        "QueryUserPasswordPolicyRequest",
                                        "QueryUserPasswordPolicyResponse",
                                        "QueryUserPasswordStateRequest",
                                        "QueryUserPasswordStateResponse",
                                        "BatchQueryUserPasswordStateRequest",
                                        "BatchQueryUserPasswordStateResponse",
                                        "BatchQueryUserPasswordPolicyRequest",
                                        "BatchQueryUserPasswordPolicyResponse",
                                        "QueryAuthenticationStateLockedUsersRequest",
                                        "AuthenticationStateLockedUser",
                                        "QueryAuthenticationStateLockedUsersResponse",
                                        "QueryUserPasswordPolicyByIdRequest",
                                        "QueryUserPasswordPolicyByIdResponse",
                                        "ModifyUserPasswordStateRequest",
                                        "ModifyUserPasswordStateResponse",
                                        "BatchModifyUserPasswordStateRequest",
                                        "BatchModifyUserPasswordStateResponse",
                                        "ChangeUserPasswordExpirationRequest",
                                        "CreateUserRequest",
                                        "CreateUserResponse",
                                        "BatchCreateUserRequest",
                                        "BatchCreateUserResponse",
                                        "ModifyUserPasswordPolicyRequest",
                                        "BatchModifyUserPasswordPolicyRequest",
                                        "BatchModifyUserPasswordPolicyResponse",
                                        "BatchUnlockAuthenticationStateLockedUserRequest",
                                        "BatchRemoveUserRequest",
                                        "ResetUserPasswordRequest",
                                        "BatchResetUserPasswordRequest",
                                        "BatchResetUserPasswordResponse",
                                        "QueryUserAuthenticationStateRequest",
                                        "UserAuthenticationState",
                                        "BatchLockUsersAuthenticationStateRequest"}));
  // The 57 is the length of the message list above. The entry types that protobuf generates for
  // map fields are not in it, since they are nested inside their messages; the next check covers
  // them.
  EXPECT_EQ(ct::ShapeOf(f),
            (ct::FileShape{57, 1, {{"KerberosCommandLineToolsService", 8}, {"KerberosUserService", 26}}}));
  // Protobuf turns a map field into a repeated nested message named after the field in camel case
  // plus "Entry", so errors_details becomes ErrorsDetailsEntry. Changing a map to a plain repeated
  // field, or renaming it, would change this list.
  EXPECT_EQ(ct::MapEntries(f),
            (Names{"BatchQueryUserPasswordStateResponse.UserPasswordStatesEntry",
                   "BatchQueryUserPasswordPolicyResponse.UserPasswordPoliciesEntry",
                   "BatchCreateUserResponse.CreateUserResponsesEntry", "BatchCreateUserResponse.ErrorsDetailsEntry",
                   "BatchResetUserPasswordResponse.ErrorsDetailsEntry"}));
  // The counts are asserted before the indexed calls, because enum_type(0) and service(1) are
  // valid only when that many are declared.
  ASSERT_EQ(f->enum_type_count(), 1);
  EXPECT_EQ(f->enum_type(0)->name(), "Krb5SubErrorCode");
  ASSERT_EQ(f->service_count(), 2);
  EXPECT_EQ(f->service(0)->name(), "KerberosCommandLineToolsService");
  EXPECT_EQ(f->service(1)->name(), "KerberosUserService");
}

TEST(Krb5Schema, OneofsAndPresence) {
  // Exactly two messages hold a one-of, both named expiration, with their members in this order.
  Names oneofs;
  // Builds one line of text per one-of, made of the message name, the one-of name and its field
  // numbers in declaration order. Fields 3 and 4 of ModifyUserPasswordState.expiration give
  // "ModifyUserPasswordState.expiration: 3 4".
  for (int i = 0; i < File()->message_type_count(); ++i) {
    const auto* m = File()->message_type(i);
    for (int j = 0; j < m->oneof_decl_count(); ++j) {
      const auto* o = m->oneof_decl(j);
      std::string s = m->name() + "." + o->name() + ":";
      for (int n = 0; n < o->field_count(); ++n) s += " " + std::to_string(o->field(n)->number());
      oneofs.push_back(s);
    }
    // A proto3 "optional" keyword gives a scalar presence and makes protobuf add a hidden one-of
    // to the message. Refusing the keyword keeps presence limited to message fields and the two
    // one-ofs collected above.
    for (int j = 0; j < m->field_count(); ++j) {
      EXPECT_FALSE(m->field(j)->has_optional_keyword()) << m->field(j)->full_name();
    }
  }
  EXPECT_EQ(oneofs,
            (Names{"ModifyUserPasswordState.expiration: 3 4", "ChangeUserPasswordExpirationRequest.expiration: 2 3"}));

  // ModifyPasswordPolicy is PasswordPolicy's fields 3 to 18, each wrapped.
  const auto* policy = k::PasswordPolicy::descriptor();
  const auto* modify = k::ModifyPasswordPolicy::descriptor();
  // These two counts keep the loop in range: the largest i is 15, so the largest policy index is
  // 17, the last of 18.
  ASSERT_EQ(policy->field_count(), 18);
  ASSERT_EQ(modify->field_count(), 16);
  for (int i = 0; i < modify->field_count(); ++i) {
    const auto* m = modify->field(i);
    // The offset of 2 skips the policy's first two fields, which the partial update does not
    // carry. Index 0 of modify, number 3, is thus paired with index 2 of policy, also number 3.
    const auto* p = policy->field(i + 2);
    EXPECT_EQ(m->name(), p->name());
    EXPECT_EQ(m->number(), p->number());
    // The wrapper follows from the policy's scalar type: bool fields use OptionalBool and the rest
    // use OptionalNumber. So minimum_password_length is wrapped as a number and
    // forbidden_seq_characters as a bool. A wrapper lets an update set a value to zero or false
    // and still differ from leaving it alone.
    EXPECT_EQ(m->message_type()->full_name(),
              p->type() == pb::FieldDescriptor::TYPE_BOOL ? "zel.common.OptionalBool" : "zel.common.OptionalNumber")
        << m->name();
  }
}

// Ties each sub code to its number as well as its name, since the index in the list is used as the
// enum value.
TEST(Krb5Schema, SubCodeNamesRenderForEveryValue) {
  const Names want = {"Ignored",
                      "PrincipalNotExists",
                      "PrincipalAlreadyExists",
                      "AuthorizationFailure",
                      "PasswordIsTooShort",
                      "PasswordNotContainsUpperCharacter",
                      "PasswordNotContainsLowerCharacter",
                      "PasswordNotContainsSpecialCharacter",
                      "PasswordNotContainsNumber",
                      "PasswordNotEnoughCharacterClasses",
                      "PasswordDuplicatedFromBefore",
                      "PasswordIsSimilarPrincipalName",
                      "ExecuteKerberosCommandFailure",
                      "RequestDomainOptionalConfigRealmIsRequired",
                      "RequestDomainOptionalConfigKDCMustNotEmpty",
                      "RequestDomainOptionalConfigKAdminOrKPasswdShouldAtLeaseOneNotEmpty",
                      "InitAdminSessionFailure",
                      "AdminAccountAuthorizationFailure",
                      "AdminAccountPasswordExpired",
                      "AdminAccountIsNotExists",
                      "PasswordIsExpired",
                      "ModifyPasswordForbidden",
                      "ModifyPasswordTooFrequently",
                      "PasswordIsNotComplyDefaultPolicy",
                      "PasswordCanNotEmpty",
                      "PrincipalCanNotBeEmpty",
                      "AdminServerNotConfiguredToDoThisOperation",
                      "AdminAccountNotConfiguredToDoThisOperation",
                      "PasswdServerNotConfiguredToDoThisOperation",
                      "DomainRealmIsIncorrect",
                      "PrincipalNameIsIncorrect",
                      "KDCServersIsIncorrect",
                      "KPasswdServersIsIncorrect",
                      "KAdminServersIsIncorrect",
                      "CannotContactKDCOrKPasswdServer",
                      "ServerResourceTemporarilyUnavailable",
                      "PasswordPolicyIsNotExists",
                      "PasswordIsInDictionary",
                      "PasswordIsPalindrome",
                      "PasswordContainsSeqCharacters",
                      "PrincipalIsExpired"};
  EXPECT_EQ(ct::EnumValueNames(k::Krb5SubErrorCode_descriptor()), want);
  // Works only because the values run from 0 without gaps. Index 1 must render as
  // PrincipalNotExists and index 40 as PrincipalIsExpired, so inserting a name in the middle of
  // the enum would shift the later ones and fail here.
  for (int i = 0; i < static_cast<int>(want.size()); ++i) {
    EXPECT_EQ(velk::framework::rpc::EnumName(static_cast<k::Krb5SubErrorCode>(i)), want[i]);
  }
  EXPECT_EQ(velk::framework::rpc::EnumName(k::PrincipalIsExpired), "PrincipalIsExpired");
  // Proto3 enums are open, so a message can hold a number with no declared name. The list covers 0
  // to 40, which makes 41 the first undeclared value, and such values render as decimal text,
  // negative ones included.
  EXPECT_EQ(velk::framework::rpc::EnumName(static_cast<k::Krb5SubErrorCode>(41)), "41");
  EXPECT_EQ(velk::framework::rpc::EnumName(static_cast<k::Krb5SubErrorCode>(-3)), "-3");
}

TEST(Krb5Schema, ServicesInOrder) {
  // Each entry reads as method name, request type in brackets, then reply type, with full type
  // names. The list therefore fixes the order of the RPCs and both message types of each.
  EXPECT_EQ(ct::Signatures("zel.svc.krb5.KerberosCommandLineToolsService"),
            (Names{
                "CreatePrincipal(zel.svc.krb5.CreatePrincipalRequest) zel.svc.krb5.CreatePrincipalResponse",
                "GeneratePrincipalKeytab(zel.svc.krb5.GeneratePrincipalKeytabRequest) "
                "zel.svc.krb5.GeneratePrincipalKeytabResponse",
                "PrincipalAuthorization(zel.svc.krb5.PrincipalAuthorizationRequest) "
                "zel.svc.krb5.PrincipalAuthorizationResponse",
                "ChangePrincipalPassword(zel.svc.krb5.ChangePrincipalPasswordRequest) "
                "zel.svc.krb5.ChangePrincipalPasswordResponse",
                "ResetPrincipalPassword(zel.svc.krb5.ResetPrincipalPasswordRequest) "
                "zel.svc.krb5.ResetPrincipalPasswordResponse",
                "RemovePrincipal(zel.svc.krb5.RemovePrincipalRequest) zel.svc.krb5.RemovePrincipalResponse",
                "ExistsPrincipal(zel.svc.krb5.ExistsPrincipalRequest) zel.svc.krb5.ExistsPrincipalResponse",
                "PrincipalAuthenticationByKeytab(zel.svc.krb5.PrincipalAuthenticationByKeytabRequest) "
                "zel.svc.krb5.PrincipalAuthenticationByKeytabResponse",
            }));
  const Names user = ct::Signatures("zel.svc.krb5.KerberosUserService");
  // Asserted before the indexing below, which reaches entry 25, the last of 26.
  ASSERT_EQ(user.size(), 26u);
  // The RPCs whose messages are not <Rpc>Request and <Rpc>Response.
  EXPECT_EQ(user[2], "ModifyUserPasswordState(zel.svc.krb5.ModifyUserPasswordStateRequest) google.protobuf.Empty");
  // Index 5 is the RPC's position in the service, so adding an RPC ahead of it breaks these checks
  // even when the signature itself has not changed.
  EXPECT_EQ(user[5], "QueryDefaultUserPasswordPolicy(google.protobuf.Empty) zel.svc.krb5.PasswordPolicy");
  EXPECT_EQ(user[6], "ModifyDefaultUserPasswordPolicy(zel.svc.krb5.ModifyPasswordPolicy) google.protobuf.Empty");
  EXPECT_EQ(user[23],
            "QueryUserAuthenticationState(zel.svc.krb5.QueryUserAuthenticationStateRequest) "
            "zel.svc.krb5.UserAuthenticationState");
  EXPECT_EQ(user[24], "Health(google.protobuf.Empty) zel.common.HealthyResponse");
  EXPECT_EQ(user[25], "Version(google.protobuf.Empty) zel.common.VersionInfo");
  for (int i = 0; i < File()->service_count(); ++i) {  // an empty options record on every RPC
    const auto* s = File()->service(i);
    // Comparing the two lists, rather than their sizes, makes a failure show which RPC lacks the
    // options record.
    EXPECT_EQ(ct::MethodsWithOptions(s), ct::MethodNames(s));
  }
}

// Shows what tells "no change" from "change to the default" in a state update. In the hex, a
// leading byte is field number times 8 plus wire type: 22 is 34, which is 4 * 8 + 2, so field 4
// with a length-prefixed value. "22 02 08 01" is then field 4, two bytes long, holding field 1 set
// to 1.
TEST(Krb5Wire, PasswordStateUpdatesHoldOneExpirationMember) {
  k::ModifyUserPasswordState never;
  never.mutable_password_never_expired()->set_value(true);

  k::ModifyUserPasswordState never_false;  // a present wrapper holding false
  // Calling the mutable accessor is enough to select this member, even though nothing is stored in
  // it. The wrapper is written with length zero, as "22 00".
  never_false.mutable_password_never_expired();

  k::ModifyUserPasswordState at;
  at.mutable_password_expired_time()->set_seconds(1);

  k::ModifyUserPasswordState switched;
  // Order matters here. Setting the second member of a one-of clears the first, so the timestamp
  // is gone before encoding and no field 3 appears in the bytes.
  switched.mutable_password_expired_time()->set_seconds(1);
  switched.mutable_password_never_expired()->set_value(true);

  k::ModifyUserPasswordState flags;
  // False is the default inside the wrapper, so the wrapper's own content is empty, but the
  // wrapper is still present. That gives "0a 00" for field 1, against "12 02 08 01" for the true
  // flag in field 2.
  flags.mutable_force_change_password_on_next_login()->set_value(false);
  flags.mutable_allow_change_password()->set_value(true);

  k::ChangeUserPasswordExpirationRequest expiration;
  expiration.set_principal_name("u");
  // Here the one-of member is a bare bool and not a wrapper. Membership of the one-of gives it
  // presence, so "10 00" is field 2 as a varint with value 0, where a plain proto3 bool would be
  // left out.
  expiration.set_never_expired(false);  // a set member is written even at its default

  // Each row holds a label, a message and its expected bytes in hex. An empty string as the
  // expected value means that the message encodes to nothing, as in the last row.
  ExpectGolden({
      {"never expires", never, "22 02 08 01"},
      {"never-expires wrapper holding false", never_false, "22 00"},
      {"expiry time", at, "1a 02 08 01"},
      {"the later member replaces the earlier", switched, "22 02 08 01"},
      {"flag wrappers", flags, "0a 00 12 02 08 01"},
      {"expiration request with never_expired false", expiration, "0a 01 75 10 00"},
      {"no wrapper set", k::ModifyUserPasswordState(), ""},
  });
  // The generated case accessor must agree with the bytes: the later member is selected and the
  // earlier one no longer reports presence.
  EXPECT_EQ(switched.expiration_case(), k::ModifyUserPasswordState::kPasswordNeverExpired);
  EXPECT_FALSE(switched.has_password_expired_time());
}

// Compares a full policy, whose scalars are written directly, with a partial update, whose values
// sit inside wrappers under the same field numbers.
TEST(Krb5Wire, PolicyAndItsPartialUpdate) {
  k::PasswordPolicy policy;
  policy.set_policy_id(1);
  policy.set_policy_name("p");
  // A varint carries 7 bits per byte, low bits first. 300 is 2 * 128 + 44, so it is written as ac
  // (44 with the continuation bit) and 02, behind tag 50 for field 10.
  policy.set_password_lockout_seconds(300);
  // Field numbers from 16 up need a two-byte tag. Field 18 as a varint is 18 * 8 = 144, written as
  // "90 01"; in the partial update the same field is length-prefixed, so 146 gives "92 01".
  policy.set_forbidden_seq_characters(true);

  k::ModifyPasswordPolicy modify;
  modify.mutable_minimum_password_length()->set_number(8);
  // An explicit zero must still reach the receiver. The number is dropped as a default, but the
  // empty wrapper remains as "3a 00", while a field left alone writes nothing.
  modify.mutable_old_keys_kept_number()->set_number(0);
  modify.mutable_forbidden_seq_characters()->set_value(true);

  k::ModifyUserPasswordPolicyByIdRequest by_id;
  by_id.set_policy_id(7);
  // Marks the nested update as present without setting a field in it, so the request carries "12
  // 00" after the id. Without this call only "08 07" would be written.
  by_id.mutable_modify_policy();

  ExpectGolden({
      {"policy", policy, "08 01 12 01 70 50 ac 02 90 01 01"},
      {"partial update starts at field 3", modify, "2a 02 08 08 3a 00 92 01 02 08 01"},
      {"partial update without wrappers", k::ModifyPasswordPolicy(), ""},
      {"update by id with an empty update", by_id, "08 07 12 00"},
  });
}

// Each map below holds a single entry. Protobuf does not fix the order in which map entries are
// written, so a second entry in the same map could make a byte comparison unstable.
TEST(Krb5Wire, BatchRepliesAndRequests) {
  k::BatchResetUserPasswordResponse reset;
  reset.set_has_error(true);
  // The index operator inserts an entry under "u" and returns a reference to it, so the two
  // setters fill the value in place. The entry is written as a nested message with the key in
  // field 1 and the value in field 2.
  auto& err = (*reset.mutable_errors_details())["u"];
  err.set_code(zel::common::BadRequest);
  // The sub code is PrincipalNotExists, value 1, and is written as "10 01". The value takes 4
  // bytes, and with 3 for the key and 2 for the value's header the entry is 9 bytes long, hence
  // "12 09".
  err.set_sub_code(k::PrincipalNotExists);

  // One reply can hold successes and failures together: "a" is in field 1 with its created
  // principal and "b" in field 2 with sub code 2. The two maps are separate fields, so their order
  // in the bytes follows the field numbers.
  k::BatchCreateUserResponse create;
  (*create.mutable_create_user_responses())["a"].set_principal_name("a@R");
  (*create.mutable_errors_details())["b"].set_sub_code(k::PrincipalAlreadyExists);

  // One password and one state record sit beside the list of names instead of being repeated for
  // each user. The state is field 3, and its "10 01" is allow_change_password.
  k::BatchCreateUserRequest batch;
  batch.add_usernames("a");
  batch.set_password("x");
  batch.mutable_user_password_state()->set_allow_change_password(true);

  ExpectGolden({
      {"reset reply", reset, "08 01 12 09 0a 01 75 12 04 08 01 10 01"},
      {"create reply", create, "0a 0a 0a 01 61 12 05 0a 03 61 40 52 12 07 0a 01 62 12 02 10 02"},
      {"no principals", k::BatchQueryUserPasswordStateRequest(), ""},
      {"batch create", batch, "0a 01 61 12 01 78 1a 02 10 01"},
  });
}

// Fixes the numbers of the fields that carry domain settings and key tables, including replies
// that look alike but place the key table differently.
TEST(Krb5Wire, CommandLineToolRecords) {
  k::CreatePrincipalRequest bare;
  bare.set_principal("p");

  // Differs from the request above only by its domain config, so the extra bytes "22 03 0a 01 52"
  // show field 4 holding the realm. The host lists are empty and add nothing.
  k::CreatePrincipalRequest realm_only;
  realm_only.set_principal("p");
  realm_only.mutable_domain_config_optional()->set_realm("R");

  // One entry in each list is enough to tell the three apart, since all hold strings: KDC hosts
  // are field 2, kpasswd hosts field 3 and kadmin hosts field 4. Swapping two numbers would still
  // decode but send hosts to the wrong list.
  k::DomainConfig hosts;
  hosts.add_kdc_list("k");
  hosts.add_kpasswd_list("w");
  hosts.add_kadmin_list("a");

  // The next three replies share a field name but not a number. It is 1 in the keytab reply ("0a
  // 01 6b") and 2 in the create and reset replies ("12 01 6b"), so one reply's bytes cannot be
  // read as another's.
  k::GeneratePrincipalKeytabResponse keytab;
  keytab.set_keytab_contents("k");
  k::CreatePrincipalResponse created;
  created.set_keytab_contents("k");
  k::ResetPrincipalPasswordResponse reset;
  reset.set_keytab_contents("k");
  k::PrincipalAuthenticationByKeytabRequest by_keytab;
  // The length is passed because the data starts with a zero byte. Built from the literal alone,
  // the string would end at that byte and be empty.
  by_keytab.set_keytab(std::string("\x00\x01", 2));

  ExpectGolden({
      {"no domain config", bare, "0a 01 70"},
      {"domain config with empty lists", realm_only, "0a 01 70 22 03 0a 01 52"},
      {"host lists", hosts, "12 01 6b 1a 01 77 22 01 61"},
      {"key table alone is field 1", keytab, "0a 01 6b"},
      {"create reply has it behind principal", created, "12 01 6b"},
      {"reset reply has it behind principal", reset, "12 01 6b"},
      {"key table given back", by_keytab, "12 02 00 01"},
  });
  // A message field reports whether it was set, whereas the ticket getter gives an empty value
  // when nothing was stored. A caller can test has_expire_time() but must compare the ticket with
  // empty.
  k::PrincipalAuthorizationResponse none;
  EXPECT_FALSE(none.has_expire_time());
  EXPECT_EQ(none.ticket(), "");
}
