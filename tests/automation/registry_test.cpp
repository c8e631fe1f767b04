#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "automation/automation.h"

namespace {

struct Fake : automation::Object {
  automation::Value get(std::string_view, const std::vector<automation::Value>&) override {
    return std::string("fake");
  }
  void set(std::string_view, const automation::Value&) override {}
  automation::Value call(std::string_view, const std::vector<automation::Value>&,
                         const std::vector<automation::NamedArgument>&) override {
    return {};
  }
};

struct Named : Fake {
  explicit Named(std::string name) : name(std::move(name)) {}
  automation::Value get(std::string_view, const std::vector<automation::Value>&) override { return name; }
  std::string name;
};

automation::Factory named(const char* name) {
  return [name] { return std::make_shared<Named>(name); };
}

TEST(StandInRegistry, AScopedFakeReplacesTheRegisteredObjectForItsScopeOnly) {
  automation::register_stand_in("outlook.application", named("default"));
  {
    automation::ScopedStandIn fake("OUTLOOK.application", named("fake"));
    EXPECT_EQ(std::get<std::string>(automation::create_object("outlook.application")->get("Name")), "fake");
  }
  // Its scope over, the object registered before is back, and unknown names fail.
  EXPECT_EQ(std::get<std::string>(automation::create_object("Outlook.Application")->get("Name")), "default");
  automation::register_stand_in("outlook.application", {});
  EXPECT_THROW(automation::create_object("outlook.application"), automation::Error);
  EXPECT_THROW(automation::create_object("No.Such.Program"), automation::Error);
}

// A program that is not there is named in the user's words, never by a code.
TEST(StandInRegistry, AProgramNotInstalledIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"outlook.application",
       "Không tìm thấy Outlook trên máy này. Brevantis gửi thư qua Outlook bản cổ điển (classic); Outlook mới "
       "(new Outlook) không cho chương trình khác gửi thư."},
      {"Excel.Application", "Không tìm thấy Excel trên máy này. Tách file cần Microsoft Excel."},
  };
  for (const auto& [progid, text] : cases) {
    automation::ScopedStandIn none(progid, {});
    try {
      automation::create_object(progid);
      ADD_FAILURE() << progid << " was made";
    } catch (const automation::Error& failure) {
      EXPECT_EQ(failure.reason(), automation::Failure::not_installed) << progid;
      EXPECT_STREQ(failure.what(), text);
    }
  }
  EXPECT_EQ(automation::busy_text("Excel.Application"), "Excel đang bận, không nhận lệnh sau 60 giây.");
  EXPECT_EQ(automation::busy_text("outlook.application"), "Outlook đang bận, không nhận lệnh sau 60 giây.");
}

}  // namespace
