/*
 * Checks the conversions for password policy, password state, organizations and applications.
 * Policy and password state each have two forms: an update that sends just what was given, and a
 * full form with plain fields where an absent value reads as zero. The cases concentrate on where
 * these forms part, on number widths and on how absent times read.
 */
#include "pkg/convert/identity.h"

#include <gtest/gtest.h>

namespace velk::convert {
namespace {

TEST(PasswordPolicy, UpdateSendsOnlyGivenFullPolicyFillsZeros) {
  entity::UpdatePasswordPolicyDTO dto;
  EXPECT_EQ(EntityUpdatePasswordPolicy2Proto(&dto)->ByteSizeLong(), 0u);
  // Zero and false are given values, so the update must carry them.
  dto.MinimumPasswordLength = 0;
  dto.OpenDictCheck = false;
  dto.PasswordLockoutSeconds = -1;
  auto u = EntityUpdatePasswordPolicy2Proto(&dto);
  EXPECT_TRUE(u->has_minimum_password_length());
  EXPECT_TRUE(u->has_open_dict_check());
  EXPECT_FALSE(u->has_maximum_password_expiration());
  auto full = EntityPasswordPolicy2Proto(&dto);
  EXPECT_EQ(full->password_lockout_seconds(), 0xFFFFFFFFu);  // low 32 bits
  // The full policy cannot show absence: a limit that was never given arrives as 0, just like one
  // set to 0.
  EXPECT_EQ(full->maximum_password_expiration(), 0u);
  EXPECT_EQ(EntityPasswordPolicy2Proto(nullptr), nullptr);
}

TEST(PasswordPolicy, LimitsBeyond32BitsKeepTheirLowBitsOrTheirWholeValue) {
  entity::UpdatePasswordPolicyDTO dto;
  dto.MaximumPasswordExpiration = 4294967296;  // 2^32
  dto.MinimumPasswordLength = 4294967297;
  // The full policy keeps the value modulo 2^32, so 4294967296 becomes 0 and 4294967297 becomes 1.
  EXPECT_EQ(EntityPasswordPolicy2Proto(&dto)->maximum_password_expiration(), 0u);
  EXPECT_EQ(EntityPasswordPolicy2Proto(&dto)->minimum_password_length(), 1u);
  // The update wrapper holds 64 bits: the value arrives whole.
  EXPECT_EQ(EntityUpdatePasswordPolicy2Proto(&dto)->maximum_password_expiration().number(), 4294967296);
}

// The update holds a oneof, so at most one of flag and time can travel. True selects the flag and
// drops the time, false selects the time if there is one, and an absent flag sends neither, even
// when a time was given.
TEST(PasswordState, ExpirationChosenByNeverExpiredAlone) {
  struct Case {
    std::optional<bool> never;
    std::optional<std::string> time;
    zel::svc::krb5::ModifyUserPasswordState::ExpirationCase want;
  };
  using S = zel::svc::krb5::ModifyUserPasswordState;
  for (const Case& c : {Case{true, "2024-01-02 03:04:05", S::kPasswordNeverExpired},
                        Case{false, "2024-01-02 03:04:05", S::kPasswordExpiredTime},
                        Case{false, std::nullopt, S::EXPIRATION_NOT_SET},
                        Case{std::nullopt, "2024-01-02 03:04:05", S::EXPIRATION_NOT_SET}}) {
    entity::UpdateUserPasswordStateOption o;
    o.PasswordNeverExpired = c.never;
    o.PasswordExpiredTime = c.time;
    EXPECT_EQ(EntityUpdatePasswordState2Proto(&o)->expiration_case(), c.want);
  }
  entity::UpdateUserPasswordStateOption o;
  o.PasswordNeverExpired = true;
  o.PasswordExpiredTime = "2024-01-02 03:04:05";
  auto full = EntityPasswordState2Proto(&o);
  EXPECT_TRUE(full->password_never_expired());
  EXPECT_TRUE(full->has_password_expired_time());  // both may be set in the full state
}

TEST(Organization, TimesStayUtcAndAbsentIsEpoch) {
  zel::svc::org::Organization o;
  o.set_id("o1");
  o.set_pid("p");
  o.add_organization_path("a");
  o.add_organization_path("o1");
  o.mutable_create_time()->set_seconds(1709622489);  // 2024-03-05 07:08:09 UTC
  auto e = ProtoOrganization2Entity(&o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ParentId, "p");
  EXPECT_EQ(e->FullPathIds, (std::vector<std::string>{"a", "o1"}));
  EXPECT_EQ(e->CreateAt.FormatDateTime(), "2024-03-05 07:08:09");
  // A missing time becomes the Unix epoch, not the zero Time of year 1, so IsZero() cannot be used
  // to detect that it was absent.
  EXPECT_EQ(e->UpdateAt.FormatDateTime(), "1970-01-01 00:00:00");
  EXPECT_FALSE(e->UpdateAt.IsZero());
}

TEST(Application, CreateRequest) {
  entity::CreateApplicationDTO dto;
  dto.Name = "app";
  dto.Comment = "c";
  dto.CreateByUserId = -3;
  auto r = EntityCreateApplication2Proto(&dto);
  EXPECT_EQ(r->name(), "app");
  // The DTO has a single name, which fills both name fields.
  EXPECT_EQ(r->display_name(), "app");
  EXPECT_EQ(r->description(), "c");
  // The id travels as signed decimal text, so a negative one keeps its minus sign.
  EXPECT_EQ(r->create_by(), "-3");
  EXPECT_EQ(r->type(), 0);
}

}  // namespace
}  // namespace velk::convert
