#include <gtest/gtest.h>

#include "automation/automation.h"

// Its own program: what is checked happens only before the first object of
// the process is created.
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

TEST(StandInRegistry, AFakeRegisteredBeforeTheFirstObjectIsNotReplacedByTheDefault) {
  {
    automation::ScopedStandIn fake("OUTLOOK.application", [] { return std::make_shared<Fake>(); });
    EXPECT_EQ(std::get<std::string>(automation::create_object("outlook.application")->get("Name")), "fake");
  }
  // Its scope over, the platform's own stand-in is back, and unknown names fail.
  EXPECT_THROW(automation::create_object("outlook.application")->get("Name"), automation::Error);
  EXPECT_THROW(automation::create_object("No.Such.Program"), automation::Error);
}

}  // namespace
