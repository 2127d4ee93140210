#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "changes/pass_comparison.h"

namespace tarvelo {

// The comparison's columns, UTF-8: "网址", "项目", "关键字", "前一次", "后一次", "变化".
inline constexpr int kComparisonColumnCount = 6;
const std::array<std::string_view, kComparisonColumnCount>& ComparisonColumnCaptions();

// One line's fields in those columns, UTF-8: the metric's caption, the keyword for a
// ranking only, the two values as answered (empty where there is no answer) and the
// change's word, which says why a value is missing.
std::array<std::string, kComparisonColumnCount> ComparisonFields(const ComparisonLine& line);

// The lines, in the order given, as a spreadsheet file in the form of the list's export.
std::string ComparisonCsv(const std::vector<ComparisonLine>& lines);

}  // namespace tarvelo
