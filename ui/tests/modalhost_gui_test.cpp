// The modal host: message boxes from any thread, choosers, menus, and what a
// test sees when a modal comes that it did not expect.
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "ui/Dialog.h"
#include "ui/FileChooser.h"
#include "ui/FolderChooser.h"
#include "ui/MessageBoxes.h"
#include "ui/PopupMenu.h"
#include "ui/testing/ModalScript.h"
#include "ui/testing/OnWorker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>


namespace {
// Id 920 is the number the scripts match, and the caption "Малый" appears in the failure texts.
DialogResource SmallResource()
{
    return {920, "Малый", 100, 40, DS_MODALFRAME,
            {{IDOK, ControlKind::PushButton, "OK", 6, 20, 40, 14, CS_DEFAULT},
             {IDCANCEL, ControlKind::PushButton, "Cancel", 50, 20, 40, 14}}};
}

// Looks at each modal and answers it with `answer`.
class InspectingHost : public ModalHost {
public:
    // Installs itself as the modal host and keeps the one it replaced, which the destructor
    // restores. Scoping the host in a block ends it before a later ModalScript begins.
    explicit InspectingHost(std::function<int(ModalStep&)> fn) : inspect(std::move(fn)), previous(SetModalHost(this)) {}
    ~InspectingHost() override { SetModalHost(previous); }
    // The returned value is the modal's result. The tests return 0 and then see an empty choice
    // from the choosers.
    int Run(ModalStep& step) override { return inspect(step); }

private:
    std::function<int(ModalStep&)> inspect;
    ModalHost* previous;
};

TEST(MessageBoxes, FromAWorkerGoThroughTheScriptedHost)
{
    ModalScript script;
    script.ExpectMessageBox(
        [](const std::string& text, unsigned type) {
            EXPECT_EQ(text, "Удалить объект?");
            EXPECT_EQ(type, MB_YESNO | MB_ICONQUESTION);
        },
        IDYES);
    int answer = 0;
    // The box is raised on a worker thread but still reaches the script. Seen() lists it as
    // message box plus its text.
    OnWorker([&] { answer = AfxMessageBox("Удалить объект?", MB_YESNO | MB_ICONQUESTION); });
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(script.Seen(), std::vector<std::string>{"message box \"Удалить объект?\""});
}

TEST(MessageBoxes, FlagsGiveIconButtonsAndAnswers)
{
    struct Case {
        unsigned type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int answer;
    } cases[] = {
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONSTOP, QMessageBox::Critical, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, IDNO},
        {MB_YESNOCANCEL | MB_ICONINFORMATION, QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, IDYES},
    };
    // Each case runs twice. The inner block first inspects the real box's icon, buttons, title and
    // text, and ends its host before a script supplies c.answer.
    for (const auto& c : cases) {
        {
            InspectingHost host([&](ModalStep& step) {
                auto* box = qobject_cast<QMessageBox*>(step.Dialog);
                EXPECT_NE(box, nullptr);
                if (!box)
                    return 0;
                EXPECT_EQ(box->icon(), c.icon) << c.type;
                EXPECT_EQ(box->standardButtons(), c.buttons) << c.type;
                EXPECT_EQ(box->windowTitle().toStdString(), "KVTDBTest");
                EXPECT_EQ(box->text().toStdString(), "Текст");
                return 0;
            });
            AfxMessageBox("Текст", c.type);
        }
        ModalScript script;
        script.ExpectMessageBox("Текст", c.answer);
        EXPECT_EQ(AfxMessageBox("Текст", c.type), c.answer) << c.type;
    }
}

TEST(MessageBoxes, RussianStandardButtonsAndTheWholeCaption)
{
    ModalScript script;
    script.ExpectMessageBox("Да?", IDNO);
    QStringList texts;
    int width = 0;
    // Seen inside the box's loop, once it is shown and sized.
    QMetaObject::invokeMethod(qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        width = box->width();
    }, Qt::QueuedConnection);
    EXPECT_EQ(AfxMessageBox("Да?", MB_YESNO | MB_ICONQUESTION), IDNO);
    texts.sort();
    // After sorting, the two Russian standard button texts carry "&" before their mnemonic
    // letters.
    EXPECT_EQ(texts.join(",").toStdString(), "&Да,&Нет");
    EXPECT_GE(width, MessageBoxTitleWidth("KVTDBTest"));
}

// An unexpected dialog is reported and closed with IDCANCEL. An unexpected YESNO box gets IDNO,
// and an OKCANCEL box from a worker gets IDCANCEL.
TEST(ModalScript, AnUnexpectedModalFailsAndIsClosed)
{
    CDialog dlg(SmallResource());
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        },
        "unexpected dialog 920 \"Малый\"");
    // After the unexpected dialog is closed, it is no longer visible.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            EXPECT_EQ(AfxMessageBox("Вопрос?", MB_YESNO), IDNO);
        },
        "unexpected message box \"Вопрос?\"");
    int fromWorker = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            OnWorker([&] { fromWorker = AfxMessageBox("Из потока", MB_OKCANCEL); });
        },
        "unexpected message box \"Из потока\"");
    EXPECT_EQ(fromWorker, IDCANCEL);
}

TEST(ModalScript, AnotherModalThanExpectedFails)
{
    // The failure names the dialog id that was expected and the box that came instead.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            script.ExpectDialog(326, [](CDialog& d) { Press(d, IDOK); });
            EXPECT_EQ(AfxMessageBox("Ошибка", MB_OK), IDOK);
        },
        "expected dialog 326, got message box \"Ошибка\"");
}

// A script that returns while its dialog is still open causes a failure, and the dialog is then
// cancelled.
TEST(ModalScript, ADialogLeftOpenByItsScriptFailsAndIsCancelled)
{
    CDialog dlg(SmallResource());
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            script.ExpectDialog(920, [](CDialog&) {});
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        },
        "dialog 920 \"Малый\" still open after its script");
}

TEST(ModalScript, AnExpectationNoModalTookFails)
{
    // An unused expectation is reported when the script goes out of scope.
    EXPECT_NONFATAL_FAILURE(
        {
            ModalScript script;
            script.ExpectMessageBox("Никогда", IDOK);
        },
        "expected message box never opened");
}

// The first Press raises the box, which is answered IDNO, so the dialog stays open. The second
// Press gets IDYES and ends the dialog with IDOK. Seen() then counts the dialog and both boxes.
TEST(ModalScript, NestedModalsTakeTheirExpectationsInOrder)
{
    CDialog dlg(SmallResource());
    dlg.MapCommand(IDOK, [&dlg] {
        if (AfxMessageBox("Закрыть?", MB_YESNO) == IDYES)
            dlg.EndDialog(IDOK);
    });
    ModalScript script;
    script.ExpectDialog(920, [](CDialog& d) {
        Press(d, IDOK);
        EXPECT_TRUE(d.isVisible());
        Press(d, IDOK);
    });
    script.ExpectMessageBox("Закрыть?", IDNO);
    script.ExpectMessageBox("Закрыть?", IDYES);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(script.Seen().size(), 3u);
}

// A question queued before the dialog's loop ran (a worker started in
// OnInitDialog asks at once) opens first; the dialog's script waits for it
// in the dialog's own loop, not inside the box's, which it would block.
TEST(ModalScript, AScriptWaitsForAModalThatOpenedBeforeIt)
{
    CDialog dlg(SmallResource());
    bool answered = false;
    // Queued on the application, so the box opens as soon as DoModal's loop starts, before the
    // dialog's script runs.
    QMetaObject::invokeMethod(
        qApp, [&] { answered = AfxMessageBox("Продолжить?", MB_YESNO) == IDYES; }, Qt::QueuedConnection);
    ModalScript script;
    script.ExpectDialog(920, [&](CDialog& d) {
        // The dialog is the active modal again, which shows the box has already closed.
        ASSERT_EQ(QApplication::activeModalWidget(), &d);
        EXPECT_TRUE(answered);
        Press(d, IDOK);
    });
    script.ExpectMessageBox("Продолжить?", IDYES);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(answered);
    EXPECT_EQ(script.Seen().size(), 2u);
}

TEST(FolderChooser, OpensAtTheStartFolderAndReturnsTheChoice)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string start = tmp.path().toStdString();
    ASSERT_TRUE(QDir(tmp.path()).mkdir("inbox"));
    const std::string inbox = start + "/inbox";
    {
        // The host checks the start folder, the title and directory mode. It returns 0, which
        // BrowseForFolder turns into "".
        InspectingHost host([&](ModalStep& step) {
            EXPECT_EQ(step.Kind, ModalKind::FolderChooser);
            auto* chooser = qobject_cast<QFileDialog*>(step.Dialog);
            EXPECT_NE(chooser, nullptr);
            if (!chooser)
                return 0;
            EXPECT_EQ(chooser->directory().absolutePath().toStdString(), start);
            EXPECT_EQ(chooser->windowTitle().toStdString(), "Укажите папку");
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            return 0;
        });
        EXPECT_EQ(BrowseForFolder(nullptr, "Укажите папку", start), "");
    }
    ModalScript script;
    script.ExpectFolderChooser(inbox);
    EXPECT_EQ(BrowseForFolder(nullptr, "Укажите папку", start), inbox);
    // An empty expected choice stands for a cancelled chooser, and BrowseForFolder returns "".
    script.ExpectFolderChooser("");
    EXPECT_EQ(BrowseForFolder(nullptr, "Укажите папку", start), "");
}

TEST(FileChooser, OffersTheFiltersAndReturnsTheChosenFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string file = tmp.path().toStdString() + "/rx.mdb";
    // The file is created on disk because the chooser is in ExistingFile mode.
    QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
    // The filter pairs a label with a pattern, separated by "|", and ends with "||". The chooser's
    // name filters are the labels only.
    const std::string filter = "БД Access (*.mdb)|*.mdb|All Files (*.*)|*.*||";
    {
        InspectingHost host([&](ModalStep& step) {
            EXPECT_EQ(step.Kind, ModalKind::FileChooser);
            auto* chooser = qobject_cast<QFileDialog*>(step.Dialog);
            EXPECT_NE(chooser, nullptr);
            if (!chooser)
                return 0;
            EXPECT_EQ(chooser->nameFilters(), (QStringList{"БД Access (*.mdb)", "All Files (*.*)"}));
            EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
            return 0;
        });
        EXPECT_EQ(BrowseForOpenFile(nullptr, filter, tmp.path().toStdString()), "");
    }
    ModalScript script;
    script.ExpectFileChooser(file);
    EXPECT_EQ(BrowseForOpenFile(nullptr, filter, tmp.path().toStdString()), file);
}

TEST(PopupMenu, ReturnsTheChosenCommand)
{
    QMenu menu;
    // 32775 is added and then disabled.
    AddMenuCommand(menu, 32774, "&Показать");
    AddMenuCommand(menu, 32775, "&Выход")->setEnabled(false);
    ModalScript script;
    script.ExpectMenu(32774);
    EXPECT_EQ(TrackPopupMenu(menu, QPoint(10, 10)), 32774);
    // ExpectMenu(0) closes the menu without a choice, so TrackPopupMenu returns 0.
    script.ExpectMenu(0);
    EXPECT_EQ(TrackPopupMenu(menu, QPoint(10, 10)), 0);
    script.ExpectMenu(32775);
    // Expecting the disabled command cannot be satisfied, so the script reports a failure instead.
    EXPECT_NONFATAL_FAILURE(TrackPopupMenu(menu, QPoint(10, 10)), "no enabled command 32775");
}

// CWaitCursor sets the wait cursor as the override cursor for its lifetime. Afterwards no override
// cursor remains.
TEST(WaitCursor, ShowsWhileItLives)
{
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        CWaitCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
}
