/*
 * Small checks of platform helpers: finding the program folder, resolving host names, printing
 * debug lines whole, window handles that outlive their window, message boxes with and without a
 * scripted handler, and a manual-reset event.
 */
#include "platform/DebugPrint.h"
#include "platform/HostResolve.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/Window.h"
#include "testsupport/Capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

TEST(ProgramFolder, EndsWithOneSlashAndHoldsTheTest)
{
    std::string folder = GetProgramFolder();
    ASSERT_GE(folder.size(), 2u);
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(folder[folder.size() - 2], '/');
    // This test binary must be named platform_test and sit in the folder that is returned.
    EXPECT_EQ(access((folder + "platform_test").c_str(), X_OK), 0);
}

TEST(HostResolve, LoopbackNamesAndUnresolvable)
{
    EXPECT_EQ(ResolveHostAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostAddress("127.0.0.1"), "127.0.0.1");
    // A name that cannot be resolved comes back unchanged rather than empty.
    EXPECT_EQ(ResolveHostAddress("no-such-host.invalid"), "no-such-host.invalid");
    EXPECT_EQ(ResolveHostAddress(""), "");
}

TEST(DebugPrint, FormatsLongLinesWhole)
{
    TraceCapture trace;
    std::string big(5000, 'x');
    // The 5000-character argument and the formatted number must arrive as one uncut line.
    DebugPrint("%s-%d", big.c_str(), 7);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0], big + "-7");
}

TEST(Window, MessagesToAGoneWindowAreHarmless)
{
    WindowRef none;
    EXPECT_FALSE(IsWindow(none));
    // A default WindowRef names no window, and a message sent to it returns 0.
    EXPECT_EQ(SendMessage(none, WM_USER + 20, 0, 0), 0);
    WindowRef ref;
    {
        auto w = std::make_shared<RecordingWindow>();
        ref = WindowRef(w);
        EXPECT_TRUE(IsWindow(ref));
        SendMessage(ref, WM_USER + 38, 0, 2);
        ASSERT_EQ(w->Messages().size(), 1u);
        EXPECT_EQ(w->Messages()[0].LParam, 2);
    }
    // ref does not keep the window alive: once the last shared_ptr is gone at the end of the
    // block, the window counts as gone and sends return 0.
    EXPECT_FALSE(IsWindow(ref));
    EXPECT_EQ(SendMessage(ref, WM_USER + 38, 0, 2), 0);
}

TEST(MessageBox, DefaultAnswersWithoutAHandler)
{
    EXPECT_EQ(AfxMessageBox("a", MB_OK | MB_ICONEXCLAMATION), IDOK);
    // With no handler, OK boxes answer IDOK and yes/no boxes answer IDNO. With a script, the
    // scripted IDYES answers the question, the later OK box still gets IDOK, and both boxes are
    // recorded in order.
    EXPECT_EQ(AfxMessageBox("a", MB_YESNO | MB_ICONQUESTION), IDNO);
    MessageBoxScript script;
    script.Answer(IDYES);
    EXPECT_EQ(AfxMessageBox("q", MB_YESNO), IDYES);
    EXPECT_EQ(AfxMessageBox("r", MB_OK), IDOK);
    ASSERT_EQ(script.Shown().size(), 2u);
    EXPECT_EQ(script.Shown()[0].Text, "q");
}

TEST(ManualResetEvent, StaysSetUntilResetAndWakesWaiters)
{
    ManualResetEvent e;
    // While unset, Wait times out and returns false; once set, the event stays set, so even a zero
    // wait succeeds until Reset.
    EXPECT_FALSE(e.Wait(std::chrono::milliseconds(10)));
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(std::chrono::seconds(10)));
    t.join();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(std::chrono::milliseconds(0)));
    e.Reset();
    EXPECT_FALSE(e.IsSet());
}
