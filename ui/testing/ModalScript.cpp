/*
 * Tests install a ModalScript, queue expectations with the Expect calls, then run code that opens
 * modals, and the modal layer hands each one to Run. Run records the modal in seen and takes the
 * front expectation under the mutex. On an empty queue or a wrong kind or resource id, it fails
 * the test and returns the unanswered value without showing anything. Dialogs, boxes and choosers
 * go through ExecWith, which pushes a Loop and arms a zero-delay timer so the answer comes from
 * inside that modal's own exec. Menus are answered from their actions and never shown.
 */
#include "ui/testing/ModalScript.h"

#include "platform/MessageBox.h"
#include "ui/Dialog.h"
#include "ui/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
const char* KindName(ModalKind k)
{
    switch (k) {
    case ModalKind::Dialog:
        return "dialog";
    case ModalKind::MessageBox:
        return "message box";
    case ModalKind::PopupMenu:
        return "pop-up menu";
    case ModalKind::FolderChooser:
        return "folder chooser";
    case ModalKind::FileChooser:
        return "file chooser";
    }
    return "modal";
}

// What a modal that is closed unanswered returns.
int Unanswered(const ModalStep& step)
{
    // The value code gets when a modal closes without an answer: IDCANCEL for dialogs, -1 for
    // message boxes, 0 for choosers and menus.
    switch (step.Kind) {
    case ModalKind::Dialog:
        return IDCANCEL;
    case ModalKind::MessageBox:
        return -1;
    default:
        return 0;
    }
}
}

std::string ModalScript::Expectation::Describe() const
{
    // Only dialogs carry a resource id, so a dialog reads as "dialog 101" and a menu as "pop-up
    // menu".
    std::string d = KindName(Kind);
    if (Kind == ModalKind::Dialog)
        d += " " + std::to_string(ResourceId);
    return d;
}

// Dialog is a QPointer, so it turns null if the dialog is deleted. Open is cleared once exec
// returns, so a late timer does nothing. Due marks a script that was put off.
struct ModalScript::Loop {
    QPointer<QDialog> Dialog;
    std::function<void()> Script;
    bool Open = true;
    bool Due = false;  // its turn came while a modal above it was open
};

// The host in place before this one is kept and put back by the destructor.
ModalScript::ModalScript() : previous(SetModalHost(this)) {}

ModalScript::~ModalScript()
{
    SetModalHost(previous);
    // expected and seen are guarded by the mutex; loops is not.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& e : expected)
        ADD_FAILURE() << "expected " << e.Describe() << " never opened";
}

void ModalScript::Expect(Expectation e)
{
    std::lock_guard<std::mutex> lock(mutex);
    expected.push_back(std::move(e));
}

void ModalScript::ExpectDialog(int resourceId, std::function<void(CDialog&)> script)
{
    Expectation e;
    e.Kind = ModalKind::Dialog;
    e.ResourceId = resourceId;
    e.DialogScript = std::move(script);
    Expect(std::move(e));
}

void ModalScript::ExpectMessageBox(std::function<void(const std::string&, unsigned)> check, int answer,
                                   std::function<void(QDialog&)> look)
{
    Expectation e;
    e.Kind = ModalKind::MessageBox;
    e.BoxCheck = std::move(check);
    e.BoxLook = std::move(look);
    e.Answer = answer;
    Expect(std::move(e));
}

void ModalScript::ExpectMessageBox(const std::string& text, int answer)
{
    // Compares the text exactly; the box type is not checked.
    ExpectMessageBox([text](const std::string& shown, unsigned) { EXPECT_EQ(shown, text); }, answer);
}

void ModalScript::ExpectFolderChooser(const std::string& folder)
{
    Expectation e;
    e.Kind = ModalKind::FolderChooser;
    e.Path = folder;
    Expect(std::move(e));
}

void ModalScript::ExpectFileChooser(const std::string& file)
{
    Expectation e;
    e.Kind = ModalKind::FileChooser;
    e.Path = file;
    Expect(std::move(e));
}

void ModalScript::ExpectMenu(int commandId)
{
    // With no check, the menu's ids are not looked at.
    ExpectMenu(nullptr, commandId);
}

void ModalScript::ExpectMenu(std::function<void(const std::vector<int>&)> check, int commandId)
{
    Expectation e;
    e.Kind = ModalKind::PopupMenu;
    e.MenuCheck = std::move(check);
    e.Answer = commandId;
    Expect(std::move(e));
}

// A queued call runs in whichever loop is innermost when it is taken: a
// worker's question posted before this loop started opens its box first,
// and a script run inside that box's loop, waiting on the worker, would keep
// the box from ever returning. So a script only runs in its own loop.
void ModalScript::Arm(const std::shared_ptr<Loop>& loop)
{
    if (!loop->Dialog)
        return;
    // The dialog is the timer's context, so the call is dropped if the dialog is deleted first;
    // delay 0 fires on the first pass of whichever event loop is innermost.
    QTimer::singleShot(0, loop->Dialog, [this, loop] {
        if (!loop->Open || !loop->Script)
            return;
        // Example: a worker's box opens inside this dialog's exec, so loops holds [dialog, box].
        // The dialog's timer fires in the box's loop and only sets Due; ExecWith re-arms it once
        // the box closes.
        if (loops.back() != loop) {
            loop->Due = true;
            return;
        }
        // Moved out and cleared explicitly, so a second timer from a re-arm cannot run it twice.
        auto script = std::move(loop->Script);
        loop->Script = nullptr;
        script();
    });
}

int ModalScript::ExecWith(QDialog* dialog, std::function<void()> script)
{
    // Shared, because the timer's lambda keeps the Loop past the end of ExecWith.
    auto loop = std::make_shared<Loop>();
    loop->Dialog = dialog;
    loop->Script = std::move(script);
    loops.push_back(loop);
    Arm(loop);
    const int result = dialog->exec();
    loop->Open = false;
    loops.pop_back();
    // Only the new innermost loop is re-armed; a deeper one that is Due waits until a later pop
    // makes it innermost.
    if (!loops.empty() && loops.back()->Due) {
        loops.back()->Due = false;
        Arm(loops.back());
    }
    return result;
}

std::vector<std::string> ModalScript::Seen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

int ModalScript::Run(ModalStep& step)
{
    Expectation e;
    e.Kind = ModalKind::Dialog;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(step.Describe());
        // An unexpected modal is recorded in seen, fails the test, and is never executed.
        if (expected.empty()) {
            ADD_FAILURE() << "unexpected " << step.Describe();
            return Unanswered(step);
        }
        e = std::move(expected.front());
        expected.pop_front();
    }
    // A mismatch still uses up the expectation, so later modals are matched against the ones after
    // it.
    if (e.Kind != step.Kind || (e.Kind == ModalKind::Dialog && e.ResourceId != step.ResourceId)) {
        ADD_FAILURE() << "expected " << e.Describe() << ", got " << step.Describe();
        return Unanswered(step);
    }

    switch (step.Kind) {
    case ModalKind::Dialog: {
        auto* dialog = static_cast<CDialog*>(step.Dialog);
        QPointer<CDialog> guard(dialog);
        const std::string what = step.Describe();
        // The script may close or delete the dialog, so it gets a guard and a copy of the
        // description.
        return ExecWith(dialog, [guard, what, script = e.DialogScript] {
            if (script)
                script(*guard);
            // A dialog still shown after its script is ended with IDCANCEL, and that becomes
            // exec's result.
            if (guard && guard->isVisible()) {
                ADD_FAILURE() << what << " still open after its script";
                guard->EndDialog(IDCANCEL);
            }
        });
    }
    case ModalKind::MessageBox: {
        // The check sees the step's text and type before the box is shown.
        if (e.BoxCheck)
            e.BoxCheck(step.Text, step.Type);
        auto* box = static_cast<QMessageBox*>(step.Dialog);
        QPointer<QMessageBox> guard(box);
        return ExecWith(box, [guard, answer = e.Answer, look = e.BoxLook] {
            if (look)
                look(*guard);
            QAbstractButton* b = guard->button(ButtonOfAnswer(answer));
            // With no button for the answer, the box is rejected so exec returns.
            if (!b) {
                ADD_FAILURE() << "message box \"" << guard->text().toStdString() << "\" has no button for answer "
                              << answer;
                guard->reject();
                return;
            }
            b->click();
        });
    }
    case ModalKind::FolderChooser:
    case ModalKind::FileChooser: {
        auto* chooser = static_cast<QFileDialog*>(step.Dialog);
        QPointer<QFileDialog> guard(chooser);
        return ExecWith(chooser, [guard, answer = e.Path] {
            // An empty path rejects the chooser.
            if (answer.empty()) {
                guard->reject();
                return;
            }
            guard->selectFile(QString::fromStdString(answer));
            // Through the base: the chooser's own accept takes what was selected.
            static_cast<QDialog*>(guard.data())->accept();
        });
    }
    case ModalKind::PopupMenu: {
        if (e.MenuCheck) {
            std::vector<int> ids;
            // Separators appear as 0; other entries appear as the command id held in the action's
            // data.
            for (QAction* a : step.Menu->actions())
                ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
            e.MenuCheck(ids);
        }
        // An answer of 0 dismisses the menu without searching it.
        if (e.Answer == 0)
            return 0;
        // The id is returned only if an enabled, visible action carries it.
        for (QAction* a : step.Menu->actions())
            if (a->data().toInt() == e.Answer && a->isEnabled() && a->isVisible())
                return e.Answer;
        ADD_FAILURE() << "pop-up menu has no enabled command " << e.Answer;
        return 0;
    }
    }
    // Reached only by a kind outside the switch.
    return Unanswered(step);
}

void TypeText(CDialog& dialog, int id, const std::string& text)
{
    auto* edit = dialog.Item<QLineEdit>(id);
    // ASSERT_NE returns from this function at once when the edit is missing.
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->clear();
    for (QChar c : QString::fromStdString(text)) {
        // ASCII characters go as key clicks. Others go as key events with Key_unknown that carry
        // the character as their text, so the edit still receives it.
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void Press(CDialog& dialog, int id)
{
    auto* button = dialog.Item<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    button->click();
}

void DoubleClick(QWidget* widget, QPoint at)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers at once, without the event queue.
    QApplication::sendEvent(widget, &twice);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}
