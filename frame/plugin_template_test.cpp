/*
 * Checks PluginTemplate's two factories with a probe class. The test sets nextError,
 * CreateInstance runs the constructor that reports it, and alive then shows whether the instance
 * was kept or destroyed.
 */
#include "frame/plugin_template.h"

#include <gtest/gtest.h>

namespace {

// A page plug-in whose constructor reports the error it is told to, and
// which counts the instances alive.
class Probe : public PluginTemplate<PagePlugin, Probe> {
 public:
  // Static because CreateInstance takes no arguments; it must be set before the call.
  static int nextError;
  static int alive;

  explicit Probe(int& error) : PluginTemplate(String("Probe")) {
    // Counted even when an error follows: the constructor still completes, so the factory's delete
    // runs the destructor and brings alive back to 0.
    ++alive;
    error = nextError;
  }
  ~Probe() override { --alive; }

  void LoadState(Serialize&) override {}
  void SaveState(Serialize&) override {}
  void ResetState() override {}
  void ProcessAccess(AccessFormatPlugin&) override {}
  void OutputHTML(std::ostream&, Settings&) override {}
  void GetFullName(Settings&, String&, int) override {}
};
int Probe::nextError = 0;
int Probe::alive = 0;

TEST(PluginTemplate, CreateInstanceHonoursTheConstructorsError) {
  Probe::nextError = 0;
  Plugin* instance = Probe::CreateInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetType(), 0);
  EXPECT_EQ(instance->GetName(), String("Probe"));
  EXPECT_EQ(Probe::alive, 1);
  delete instance;
  EXPECT_EQ(Probe::alive, 0);

  Probe::nextError = 5;
  EXPECT_EQ(Probe::CreateInstance(), nullptr);
  EXPECT_EQ(Probe::alive, 0);  // the half-made instance was destroyed
  // The static outlives this test, so a later CreateInstance would otherwise fail with 5.
  Probe::nextError = 0;
}

TEST(PluginTemplate, CreateInstanceDataCreatesNothing) {
  int data = 0;
  EXPECT_EQ(Probe::CreateInstanceData(nullptr), nullptr);
  EXPECT_EQ(Probe::CreateInstanceData(&data), nullptr);
  EXPECT_EQ(Probe::alive, 0);
}

}  // namespace
