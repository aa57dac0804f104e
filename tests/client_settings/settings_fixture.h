// A private world for each test: its own home (config folder), program
// folder and personal folder below one temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.path() / "home";
        app = root.path() / "app";
        personal = root.path() / "personal";
        std::filesystem::create_directories(app);
        setenv("OVIK_HOME", home.c_str(), 1);
        platform::SetAppPath(platform::UTF82W(app.string() + "/"));
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W(personal.string() + "/")));
    }

    testsupport::TempDir root;
    std::filesystem::path home;
    std::filesystem::path app;
    std::filesystem::path personal;
};
