// The rules of what each database holds of a file: what the ledgers' answer,
// a pending mark's own ledger, a file gone and a turn make of a journal's
// mark, and what a database then loads of a file that grew.
#include "loader/core/ExactlyOnce.h"

#include <gtest/gtest.h>

namespace {
using State = LoadJournal::State;
// Tabulates the pure decisions of exactly-once loading. They cover how a journal mark (state,
// token, ledger place, length, optional digest) is corrected by what the ledgers hold, by asking a
// pending mark's own ledger, and by the file going away. They also cover how a mark, set against a
// file's current length and prefix digests, decides what to load. Each function takes a mark and
// returns a new mark or a verdict, with no shared state, so every case stands alone. Mine and
// Other are two ledger places that differ only in schema. Text prints a mark as state, token,
// schema and length.
const LedgerPlace Mine{"kvtledger_10", "loadledger"}, Other{"kvtledger_11", "loadledger"};

std::string Text(const LoadJournal::Mark& m)
{
    // Indexed by the State value, so the names must follow the order of its values.
    static const char* const names[] = {"none", "pending", "committed", "done"};
    std::string text = names[static_cast<int>(m.St)];
    // A None mark prints only its name, so its other fields never affect a comparison.
    if (m.St != State::None)
        text += " " + std::to_string(m.Token) + " " + m.Ledger.Schema + " " + std::to_string(m.Length);
    return text;
}
}

TEST(ExactlyOnce, TheLedgersAnswerDecidesWhateverTheJournalSays)
{
    // A hit is a ledger row that was found: its place, its token and the length it covers.
    const LedgerHit mine{Mine, 5, 300}, other{Other, 9, 200};
    struct Case {
        const char* name;
        LoadJournal::Mark mark;
        const LedgerHit* hit;
        bool markLedgerRead;
        const char* after;
    };
    // A row found replaces an absent or Committed mark, taking the row's token, place and length.
    // A Pending mark takes the row only when the tokens match. A Done mark yields only to another
    // load's row. With no row, Committed drops to none only if its own ledger was read; otherwise
    // it stays as a hint.
    const Case cases[] = {
        {"no mark, no row: loaded", {}, nullptr, true, "none"},
        {"no mark (a lost journal), a row: held as far as it goes", {}, &mine, true, "committed 5 kvtledger_10 300"},
        {"no mark, a row in another login's ledger: held", {}, &other, true, "committed 9 kvtledger_11 200"},
        {"committed as the row says", {State::Committed, 5, Mine, 300}, &mine, true, "committed 5 kvtledger_10 300"},
        {"committed, the row of a later load", {State::Committed, 3, Mine, 100}, &mine, true,
         "committed 5 kvtledger_10 300"},
        {"committed, its ledger read without the row: loaded again", {State::Committed, 5, Mine, 300}, nullptr, true,
         "none"},
        {"committed, its ledger not read: the hint stays", {State::Committed, 5, Other, 300}, nullptr, false,
         "committed 5 kvtledger_11 300"},
        {"pending, its row there: it committed", {State::Pending, 5, Mine, 300}, &mine, true,
         "committed 5 kvtledger_10 300"},
        {"pending, an earlier load's row: its own ledger is asked", {State::Pending, 7, Mine, 500}, &mine, true,
         "pending 7 kvtledger_10 500"},
        {"pending, no row: its own ledger is asked", {State::Pending, 5, Mine, 300}, nullptr, true,
         "pending 5 kvtledger_10 300"},
        {"done, the row of that load: still to remove", {State::Done, 5, Mine, 300}, &mine, true,
         "done 5 kvtledger_10 300"},
        {"done, a row of a later load: held", {State::Done, 5, Mine, 300}, &other, true,
         "committed 9 kvtledger_11 200"},
        {"done, its row removed", {State::Done, 5, Mine, 300}, nullptr, true, "done 5 kvtledger_10 300"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(AfterLedgers(c.mark, c.hit, c.markLedgerRead)), c.after) << c.name;
}

TEST(ExactlyOnce, APendingMarkIsSettledOnlyByItsLedgersClearAnswer)
{
    const LoadJournal::Mark pending{State::Pending, 5, Mine, 500};
    // A LedgerRow holds a name, then a token and a length. none has no token; earlier carries
    // token 3 covering 200 bytes.
    const LedgerRow none{"f"}, earlier{"f", 3, 200};
    struct Case {
        LoadJournal::Mark mark;
        LedgerAnswer answer;
        const LedgerRow& held;
        const char* after;
    };
    // Only a clear Holds or Missing settles Pending; Busy and Unknown keep it so it is asked
    // again. On Missing the mark falls back to the earlier row that was held, taking that row's
    // token and length with the mark's ledger. Committed and Done marks ignore the answer.
    const Case cases[] = {
        {pending, LedgerAnswer::Holds, none, "committed 5 kvtledger_10 500"},
        {pending, LedgerAnswer::Missing, none, "none"},
        // The file grew and the load of its new part was lost: what the
        // earlier load committed stays held.
        {pending, LedgerAnswer::Missing, earlier, "committed 3 kvtledger_10 200"},
        {pending, LedgerAnswer::Busy, earlier, "pending 5 kvtledger_10 500"},
        {pending, LedgerAnswer::Unknown, none, "pending 5 kvtledger_10 500"},
        {{State::Committed, 5, Mine, 500}, LedgerAnswer::Missing, none, "committed 5 kvtledger_10 500"},
        {{State::Done, 5, Mine, 500}, LedgerAnswer::Missing, none, "done 5 kvtledger_10 500"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(AfterAsk(c.mark, c.answer, c.held)), c.after)
            << Text(c.mark) << " " << static_cast<int>(c.answer) << " " << c.held.Token;
}

TEST(ExactlyOnce, AFileGoneLeavesRowsToRemoveOnlyWhereTheLoginMayRemoveThem)
{
    struct Case {
        LoadJournal::Mark mark;
        const char* gone;
        DoneStep mine, withoutLedger;
    };
    // AfterGone turns Committed into Done and leaves Pending and none as they are. AfterDone with
    // the login's own ledger removes the row when the Done mark lies in that ledger, but drops the
    // mark when it lies in another. With no ledger place, a Done mark simply goes.
    const Case cases[] = {
        {{}, "none", DoneStep::Keeps, DoneStep::Keeps},
        // Still asked of its ledger first: it may yet have committed.
        {{State::Pending, 5, Mine, 300}, "pending 5 kvtledger_10 300", DoneStep::Keeps, DoneStep::Keeps},
        {{State::Committed, 5, Mine, 300}, "done 5 kvtledger_10 300", DoneStep::RemovesRow, DoneStep::Goes},
        {{State::Done, 5, Mine, 300}, "done 5 kvtledger_10 300", DoneStep::RemovesRow, DoneStep::Goes},
        // Only that login may remove a row of its ledger: the mark goes.
        {{State::Committed, 5, Other, 300}, "done 5 kvtledger_11 300", DoneStep::Goes, DoneStep::Goes},
    };
    for (const Case& c : cases) {
        const LoadJournal::Mark gone = AfterGone(c.mark);
        EXPECT_EQ(Text(gone), c.gone) << Text(c.mark);
        EXPECT_EQ(AfterDone(gone, Mine), c.mine) << Text(c.mark);
        EXPECT_EQ(AfterDone(gone, LedgerPlace{}), c.withoutLedger) << Text(c.mark);
    }
}

TEST(ExactlyOnce, AGrownFileLoadsOnlyBeyondWhatADatabaseHoldsAndARewrittenOneLoadsWhole)
{
    struct Case {
        const char* name;
        LoadJournal::Mark mark;
        int64_t length;
        PrefixDigests digests;
        Holding holding;
        int64_t from;
    };
    // Worked case: a mark committed at 300 bytes with digest a, and a 500-byte file whose 300-byte
    // prefix digest is still a, loads from byte 300. A different digest at the mark's length means
    // Rewritten and a load from 0. No digest at that length gives Unchecked. With no digest at all
    // the length decides alone: equal or shorter holds, and longer loads from the mark's length.
    const Case cases[] = {
        {"no mark", {}, 500, {{500, "b"}}, Holding::LoadsFrom, 0},
        {"older mark, all of it", {State::Committed, 5, Mine, 500}, 500, {}, Holding::Holds, 0},
        {"older mark, grown", {State::Committed, 5, Mine, 300}, 500, {}, Holding::LoadsFrom, 300},
        // Without a digest its identity alone tells, as before.
        {"older mark, shorter", {State::Committed, 5, Mine, 500}, 300, {}, Holding::Holds, 0},
        // Named by a key alone (no length): one load holds it.
        {"a key alone", {State::Committed, 5, Mine, 0}, 0, {}, Holding::Holds, 0},
        {"the same bytes", {State::Committed, 5, Mine, 500, "a"}, 500, {{500, "a"}}, Holding::Holds, 0},
        {"grown", {State::Committed, 5, Mine, 300, "a"}, 500, {{300, "a"}, {500, "b"}}, Holding::LoadsFrom, 300},
        {"other bytes of the same length", {State::Committed, 5, Mine, 500, "a"}, 500, {{500, "c"}},
         Holding::Rewritten, 0},
        {"longer, other first bytes", {State::Committed, 5, Mine, 300, "a"}, 500, {{300, "c"}, {500, "b"}},
         Holding::Rewritten, 0},
        {"shorter than what it holds", {State::Committed, 5, Mine, 500, "a"}, 300, {{300, "c"}},
         Holding::Rewritten, 0},
        {"its bytes not among those read", {State::Committed, 5, Mine, 300, "a"}, 500, {{500, "b"}},
         Holding::Unchecked, 0},
        // Removed: what comes under its key again is a new copy.
        {"done", {State::Done, 5, Mine, 500, "a"}, 500, {{500, "a"}}, Holding::LoadsFrom, 0},
        {"pending", {State::Pending, 5, Mine, 500, "a"}, 500, {{500, "a"}}, Holding::Asks, 0},
    };
    for (const Case& c : cases) {
        // from starts at -1, so every case proves that HoldingOf writes it. Every verdict except a
        // load from a later byte gives 0.
        int64_t from = -1;
        EXPECT_EQ(HoldingOf(c.mark, c.length, &c.digests, from), c.holding) << c.name;
        EXPECT_EQ(from, c.from) << c.name;
    }
}
