// When a refused file is tried again and when its refusal is logged, over
// simulated turns of one second.
#include "loader/core/RefusedFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

TEST(RefusedFiles, TriesGrowApartUpToAMinuteAndEachReasonIsLoggedOnce)
{
    const struct Case {
        const char* Name;
        int ReasonChangesAt;  // from then on the server gives another reason; -1 never
        std::set<int> InboxChangesAt;
        std::vector<int> Tried;
        std::vector<int> Logged;
    } cases[] = {
        {"the same reason", -1, {}, {0, 1, 3, 7, 15, 31, 63, 123}, {0}},
        // Seen at the next try; the waits begin again.
        {"another reason", 10, {}, {0, 1, 3, 7, 15, 16, 18, 22, 30, 46, 78, 138}, {0, 15}},
        // Tried at once, logged no more; the waits go on growing.
        {"the inbox changes", -1, {20, 21}, {0, 1, 3, 7, 15, 20, 21, 81, 141}, {0}},
    };
    const RefusalWaits waits{1s, 60s};
    const RefusedFile::Clock::time_point start{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<RefusedFile> file;
        std::vector<int> tried, logged;
        for (int t = 0; t <= 150; ++t) {
            const auto now = start + std::chrono::seconds(t);
            if (c.InboxChangesAt.count(t) && file)
                file->TryNow();
            if (file && !file->Due(now))
                continue;
            tried.push_back(t);
            const char* why = c.ReasonChangesAt >= 0 && t >= c.ReasonChangesAt ? "reason b" : "reason a";
            if (!file)
                file.emplace();
            if (file->Refused(why, now, waits))
                logged.push_back(t);
        }
        EXPECT_EQ(tried, c.Tried);
        EXPECT_EQ(logged, c.Logged);
        EXPECT_TRUE(RefusedFile().Due(start));
    }
}
