#pragma once

#include <string>
#include <vector>

#include "changes/earlier_answers.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// Whether a pass looks broken rather than showing sites that moved: an engine that
// changes its pages, or serves a page the look-ups cannot read, makes most rankings
// vanish at once, which real sites seldom do together.
struct PassSuspicion {
    // Keywords on a page in their site's last answer and answered again now (on a page
    // or not in 10 pages); a keyword failed, blocked or unreadable now is in neither count.
    int found = 0;
    int lost = 0;  // of those, not in 10 pages now
    bool suspect = false;

    friend bool operator==(const PassSuspicion&, const PassSuspicion&) = default;
};

// Fewer lost keywords than this never make a pass suspect: a small list loses a few
// rankings for real.
inline constexpr int kSuspectMinimumLost = 5;

// Judges the pass's rows together against their sites' earlier answers: suspect when at
// least kSuspectMinimumLost keywords were lost and they are more than `sharePercent` %
// of those found. A share of 0 never judges a pass suspect.
PassSuspicion JudgePass(int sharePercent, const std::vector<RowSnapshot>& passRows,
                        const EarlierAnswersBySite& earlier);

// "本次查询可疑：上次在前 10 页的 10 个关键字有 6 个这次不在前 10 页" (UTF-8): the one
// place the mark and its reason are worded, for the window's title, its alert list and
// the batch's summary.
std::string SuspectPassText(const PassSuspicion& suspicion);

}  // namespace tarvelo
