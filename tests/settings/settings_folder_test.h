#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tarvelo::test {

// A folder of its own for each test, removed after it, with the settings file's place in it.
class SettingsFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        directory_ =
            std::filesystem::temp_directory_path() / ("tarvelo-settings-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(directory_);
        file_ = directory_ / "tarvelo.toml";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
    std::string Text() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::perms Mode() const
    {
        return std::filesystem::status(file_).permissions() & std::filesystem::perms::mask;
    }

    std::filesystem::path directory_;
    std::filesystem::path file_;
};

}  // namespace tarvelo::test
