/*
 * Checks the application context built from the embedded table: its identity, version, main window
 * settings and counts of permissions, host commands and icons, and that semantic version parsing
 * accepts only strict three-part versions.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

using namespace sorvel::config;

TEST(ApplicationContext, HoldsTheIdentityAndTheMainWindow) {
  auto c = create_application_context(sorvel::embed::embedded_table());
  EXPECT_EQ(c.identity.product_name, "سورفل zadidar");
  EXPECT_EQ(c.identity.identifier, "com.sorvelteam.dorovavi");
  EXPECT_EQ(c.version.major, 1u);
  const auto& w = main_window(c);
  EXPECT_EQ(w.title, c.identity.product_name);
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_TRUE(w.fullscreen && w.resizable && w.decorations);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_EQ(c.permissions.granted_total(), 92);
  EXPECT_EQ(c.host_commands.size(), 6u);
  EXPECT_EQ(c.icon_files.size(), 5u);
}

TEST(SemanticVersion, ParsesOnlyStrictVersions) {
  EXPECT_TRUE(parse_semantic_version("1.0.0"));
  EXPECT_TRUE(parse_semantic_version("10.20.30"));
  // "01.0.0" shows that leading zeros are refused, and "1.0.0-" that nothing may follow the third
  // number.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1..0", "a.b.c", "1.0.0-"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}
