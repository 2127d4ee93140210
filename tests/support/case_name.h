#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarvelo::test {

// Names each row of a TEST_P table by its `name` field, so a failure says which case
// broke: INSTANTIATE_TEST_SUITE_P(Group, Suite, testing::ValuesIn(cases), test::CaseName()).
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

}  // namespace tarvelo::test
