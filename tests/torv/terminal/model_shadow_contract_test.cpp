// Wire contract of api/torv/svc/terminal/terminal_model.proto, terminal_model_group.proto and
// terminal_shadow.proto.
#include <gtest/gtest.h>

#include "api/torv/svc/terminal/terminal_model.pb.h"
#include "api/torv/svc/terminal/terminal_model_group.pb.h"
#include "api/torv/svc/terminal/terminal_shadow.pb.h"
#include "tests/torv/terminal/golden.h"

namespace t = zel::svc::terminal;
using velk::test::ExpectGolden;
using velk::test::Field;
using velk::test::Unhex;

TEST(TerminalModelContract, Messages) {
  // The expected bytes go straight from tag 32 (field 6) to 42 (field 8), where the thing model
  // nests its id.
  t::TerminalModel model;  // no fields 5 and 7
  model.set_resource_pool_id("r");
  model.mutable_thing_model()->set_id("m");

  t::UpdateTMCommandRequest command;  // no field 2
  command.set_id("c");
  command.mutable_key()->set_value("k");

  // Updates wrap their values in messages so that "set" and "not mentioned" stay apart: 32 02 08
  // 07 for the rw type, 3a 03 12 01 69 for the icon.
  t::UpdateTMAttributeRequest attribute;  // icon is field 7 here, 11 in the record
  attribute.mutable_rw_type()->set_number(7);  // a number outside RWType travels as it is
  attribute.mutable_icon()->set_value("i");

  // The record stores the same two values bare: RO as 30 01 in field 6 and the icon as 5a 01 69 in
  // field 11.
  t::ThingModelAttribute record;
  record.set_rw_type(t::RO);
  record.set_icon("i");

  ExpectGolden({
      {"pool 6, thing model 8", model, "32 01 72 42 03 0a 01 6d"},
      {"command key is field 3", command, "0a 01 63 1a 03 12 01 6b"},
      {"wrapped rw type and icon", attribute, "32 02 08 07 3a 03 12 01 69"},
      {"attribute record", record, "30 01 5a 01 69"},
  });

  // An enum that was never set reads as its zero value, so a missing value type looks like INT and
  // a missing rw type like Unknown.
  t::ThingModelCommand unset;
  t::ThingModelAttribute unset_attr;
  EXPECT_EQ(unset.value_type(), t::ValueTypeINT);
  EXPECT_EQ(unset_attr.rw_type(), t::Unknown);
}

TEST(TerminalModelGroupContract, Messages) {
  // This device type is 0, so the record carries only its id, and a reader can't tell it from a
  // record whose type was never set.
  t::TerminalModelGroup narrowband;
  narrowband.set_device_type(t::DevicetTypeNarrawband);
  narrowband.set_id("g");

  // The same value 1 travels in field 7 of the create request (38 01) but in field 8 of the record
  // (40 01).
  t::CreateTerminalModelGroupRequest create;
  create.set_device_type(t::DeviceTypeIoT);
  t::TerminalModelGroup group;
  group.set_device_type(t::DeviceTypeIoT);

  // Field 7 is a wrapper message here (3a 02 08 02), though in the create request it is a plain
  // number (38 01). Leaving the wrapper out means no new device type is sent.
  t::UpdateTerminalModelGroupRequest update;
  update.set_id("g");
  update.mutable_device_type()->set_number(2);
  t::UpdateTerminalModelGroupRequest unchanged;
  unchanged.set_id("g");

  t::ListTerminalModelGroupByFilterRequest list;
  list.mutable_paging();

  ExpectGolden({
      {"zero device type writes nothing", narrowband, "0a 01 67"},
      {"device type 7 in the create request", create, "38 01"},
      {"device type 8 in the record", group, "40 01"},
      {"wrapped device type is field 7", update, "0a 01 67 3a 02 08 02"},
      {"update with nothing to change", unchanged, "0a 01 67"},
      {"paging is field 3", list, "1a 00"},
  });
  // The generated name lookup returns the identifier exactly as the proto spells it, so respelling
  // the enum value would change this string.
  EXPECT_EQ(t::DeviceType_Name(t::DevicetTypeNarrawband), "DevicetTypeNarrawband");
  EXPECT_EQ(Field("zel.svc.terminal.ExistTerminalModelGroupByNameResponse", "model_id")->number(), 2);
}

TEST(TerminalShadowContract, Messages) {
  // The attribute kind is 0, so the wrapper has no content, but its presence still writes 12 00.
  // Without the wrapper, this request and the one naming no kind would have the same bytes.
  t::DeleteTerminalShadowRequest attribute_kind;  // present wrapper holding 0
  attribute_kind.set_terminal_id("t");
  attribute_kind.mutable_shadow_type()->set_number(t::ShadowTypeAttribute);
  t::DeleteTerminalShadowRequest any_kind;
  any_kind.set_terminal_id("t");

  // Request and record are off by one: terminal_id is 1 and expected_value 6 in the request, 2 and
  // 7 in the record.
  t::CreateTerminalShadowRequest create;
  create.set_terminal_id("t");
  create.set_expected_value("e");
  t::TerminalShadow shadow;
  shadow.set_terminal_id("t");
  shadow.set_expected_value("e");

  ExpectGolden({
      {"attribute kind is a present empty wrapper", attribute_kind, "0a 01 74 12 00"},
      {"no kind", any_kind, "0a 01 74"},
      {"create request numbers", create, "0a 01 74 32 01 65"},
      {"record numbers", shadow, "12 01 74 3a 01 65"},
  });

  // Reading must keep the distinction too: the reader has to test has_shadow_type(), because
  // number() is also 0 when no wrapper was sent.
  t::DeleteTerminalShadowRequest back;
  ASSERT_TRUE(back.ParseFromString(Unhex("0a 01 74 12 00")));
  EXPECT_TRUE(back.has_shadow_type());
  EXPECT_EQ(back.shadow_type().number(), 0);
}
