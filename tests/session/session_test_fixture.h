#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/history_test_support.h"
#include "query/fake_services.h"
#include "session/query_session.h"
#include "support/gate.h"

// What the session suites share: an observer that keeps what it is told, and a
// fixture with rows, a history folder and the fake services.
namespace tarvelo::session_test {

// Long enough for any honest run here, short enough that a hung session fails fast.
inline constexpr auto kHangLimit = std::chrono::seconds(20);

// What the session told, in order; every call comes on the test's own thread.
class Recorder final : public SessionObserver {
public:
    void RowFinished(int row, const RowSnapshot&) override { rows.push_back(row); }
    void PassEnded(PassEnd end) override { ends.push_back(end); }
    void HistoryLine(const std::string& line) override { lines.push_back(line); }

    bool SaidSomething(const std::string& part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::vector<int> rows;
    std::vector<PassEnd> ends;
    std::vector<std::string> lines;
};

class QuerySessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        services_.Start();
        test::WriteBytes(ListFile(), "list");
    }
    void TearDown() override
    {
        gate_.Open();
        services_.Open();
        session_.reset();
    }

    std::filesystem::path ListFile() const { return directory_.Path() / "list.txt"; }
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    void LoadRows(int count)
    {
        std::vector<SiteRow> rows;
        for (int i = 0; i < count; ++i) {
            SiteRow row;
            row[kColumnSite] = "row" + std::to_string(i) + ".example";
            rows.push_back(row);
        }
        store_.InsertRows(0, std::move(rows));
    }

    // A session over the rows; `patience` bounds the wait for stopped rows.
    void MakeSession(bool history, std::optional<std::chrono::steady_clock::duration> patience = std::nullopt)
    {
        session_.reset();
        session_ = std::make_unique<QuerySession>(
            store_, QuerySession::Options{ListFile(), history ? Database() : std::filesystem::path(), patience});
        session_->SetObserver(&observer_);
        session_->SetLookups({});
    }

    // Pumps until the run is over; false if it was not within the limit.
    bool PumpUntilOver()
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (session_->Pump(std::chrono::milliseconds(100)))
                return true;
        }
        return false;
    }

    // Rows from `first` on wait at the gate before their look-up, which the session
    // cannot cut: they hold on until the gate opens.
    void HoldRowsFrom(int first)
    {
        std::array<bool, kLookupCount> ticked{};
        ticked[static_cast<std::size_t>(Lookup::kSiteIp)] = true;
        session_->SetLookups(ticked);
        session_->Engine().SetLookupHookForTesting([this, first](int row, Lookup) {
            if (row >= first) {
                atGate_.fetch_add(1);
                gate_.Wait();
            }
        });
    }

    // Pumps while `more` holds, at most to the limit.
    template <typename Condition>
    void PumpWhile(Condition more)
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (more() && std::chrono::steady_clock::now() < deadline)
            session_->Pump(std::chrono::milliseconds(10));
    }

    std::set<int> RowsTold() const { return {observer_.rows.begin(), observer_.rows.end()}; }

    test::FakeServices services_;
    test::Gate gate_;
    std::atomic<int> atGate_{0};  // rows that reached the gate
    test::TemporaryDirectory directory_;
    RowStore store_;
    Recorder observer_;
    std::unique_ptr<QuerySession> session_;
};

}  // namespace tarvelo::session_test
