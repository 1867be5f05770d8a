// The rules of what each database holds of a file: what the ledgers' answer
// and a pending mark's own ledger make of a journal's mark.
#include "loader/core/ExactlyOnce.h"

#include <gtest/gtest.h>

namespace {
using State = LoadJournal::State;
const LedgerPlace Mine{"kvtledger_10", "loadledger"}, Other{"kvtledger_11", "loadledger"};

std::string Text(const LoadJournal::Mark& m)
{
    static const char* const names[] = {"none", "pending", "committed", "done"};
    std::string text = names[static_cast<int>(m.St)];
    if (m.St != State::None)
        text += " " + std::to_string(m.Token) + " " + m.Ledger.Schema;
    return text;
}
}

TEST(ExactlyOnce, TheLedgersAnswerDecidesWhateverTheJournalSays)
{
    const LedgerHit mine{Mine, 5}, other{Other, 9};
    struct Case {
        const char* name;
        LoadJournal::Mark mark;
        const LedgerHit* hit;
        bool markLedgerRead;
        const char* after;
    };
    const Case cases[] = {
        {"no mark, no row: loaded", {}, nullptr, true, "none"},
        {"no mark (a lost journal), a row: held", {}, &mine, true, "committed 5 kvtledger_10"},
        {"no mark, a row in another login's ledger: held", {}, &other, true, "committed 9 kvtledger_11"},
        {"committed as the row says", {State::Committed, 5, Mine}, &mine, true, "committed 5 kvtledger_10"},
        {"committed with an older copy's token", {State::Committed, 3, Mine}, &mine, true,
         "committed 5 kvtledger_10"},
        {"committed, its ledger read without the row: loaded again", {State::Committed, 5, Mine}, nullptr, true,
         "none"},
        {"committed, its ledger not read: the hint stays", {State::Committed, 5, Other}, nullptr, false,
         "committed 5 kvtledger_11"},
        {"pending, its row there: it committed", {State::Pending, 5, Mine}, &mine, true, "committed 5 kvtledger_10"},
        {"pending, no row: its own ledger is asked", {State::Pending, 5, Mine}, nullptr, true, "pending 5 kvtledger_10"},
        {"done, the row of that load: a new copy loads", {State::Done, 5, Mine}, &mine, true, "done 5 kvtledger_10"},
        {"done, a row of a later load: held", {State::Done, 5, Mine}, &other, true, "committed 9 kvtledger_11"},
        {"done, its row removed", {State::Done, 5, Mine}, nullptr, true, "done 5 kvtledger_10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(AfterLedgers(c.mark, c.hit, c.markLedgerRead)), c.after) << c.name;
}

TEST(ExactlyOnce, APendingMarkIsSettledOnlyByItsLedgersClearAnswer)
{
    const LoadJournal::Mark pending{State::Pending, 5, Mine};
    struct Case {
        LoadJournal::Mark mark;
        LedgerAnswer answer;
        const char* after;
    };
    const Case cases[] = {
        {pending, LedgerAnswer::Holds, "committed 5 kvtledger_10"},
        {pending, LedgerAnswer::Missing, "none"},
        {pending, LedgerAnswer::Busy, "pending 5 kvtledger_10"},
        {pending, LedgerAnswer::Unknown, "pending 5 kvtledger_10"},
        {{State::Committed, 5, Mine}, LedgerAnswer::Missing, "committed 5 kvtledger_10"},
        {{State::Done, 5, Mine}, LedgerAnswer::Missing, "done 5 kvtledger_10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(AfterAsk(c.mark, c.answer)), c.after) << Text(c.mark) << " " << static_cast<int>(c.answer);
}
