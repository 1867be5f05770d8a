// The wizard offscreen: its pages, texts and questions, over a fake service
// host; steps 2 and 3 work on the test server under unique names.
#include "manager/app/CWizardDlg.h"
#include "manager/app/CWizardFinishDlg.h"
#include "manager/app/CWizardInfoDlg.h"
#include "manager/app/CWizardRolesDlg.h"
#include "manager/app/CWizardWinUserPassDlg.h"
#include "manager/tests/FakeServiceHost.h"
#include "testsupport/PgTestEnv.h"
#include "ui/ListControl.h"
#include "ui/Screenshot.h"
#include "ui/testing/ModalScript.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each abort question the script catches is compared with this text exactly, so a change to the
// wizard's wording must be made here too.
constexpr char AbortQuestion[] = "Процесс создания стандартной конфигурации не закончен. БД не будет работать "
                                 "корректно! Вы уверены, что хотите прервать работу установщика?";

// An unchecked cast: use it only on the dialog that the script matched by CWizardDlg::IDD.
CWizardDlg& Wizard(CDialog& d) { return static_cast<CWizardDlg&>(d); }

std::string Title(CWizardDlg& w) { return w.Frame->title().toStdString(); }
std::string Status(CWizardDlg& w) { return w.StatusLine->text().toStdString(); }
// Reads the text item of the info page; on the finish page the test expects it to be empty.
std::string Info(CWizardDlg& w) { return w.InfoPage->GetDlgItemText(CWizardInfoDlg::IDC_TEXT); }

// Presses "Продолжить" and serves the window until the step has ended.
void Continue(CWizardDlg& w)
{
    Press(w, CWizardDlg::IDC_CONTINUE);
    // The step runs on the wizard's step thread. The loop pumps events in 20 ms slices for at most
    // 120 s, so a step that never ends fails the assertion instead of hanging the test.
    QDeadlineTimer deadline(120000);
    while (w.StepRunning() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass handles what the step queued as it ended, before the caller checks the page,
    // title or status.
    QApplication::processEvents();
    // An ASSERT inside a void helper returns only from Continue; the calling lambda goes on with
    // its own checks.
    ASSERT_FALSE(w.StepRunning());
}

// After each add the test expects the name field to be empty and the may-write box to be unchecked
// again.
void AddUser(CWizardDlg& w, const std::string& name, const std::string& password, bool mayWrite)
{
    TypeText(*w.UsersPage, CWizardRolesDlg::IDC_NAME, name);
    TypeText(*w.UsersPage, CWizardRolesDlg::IDC_PASSWORD, password);
    w.UsersPage->MayWriteCheck->setChecked(mayWrite);
    Press(*w.UsersPage, CWizardRolesDlg::IDC_ADD);
}

std::string ScreenshotDir(const QTemporaryDir& tmp)
{
    // The pictures go to KVT_SCREENSHOT_DIR when it is set; otherwise they go to tmp, which is
    // removed together with the QTemporaryDir.
    return qEnvironmentVariable("KVT_SCREENSHOT_DIR", tmp.path()).toStdString();
}

}  // namespace

TEST(WizardTest, ClosingAsksOnlyWhileTheSetUpIsHalfDone)
{
    // The fake host stands in for the service host, so step 1 needs no real account, service or
    // root rights.
    FakeServiceHost host;
    CWizardDlg wizard(host, 5432);
    ModalScript script;
    // The lambda runs once the modal wizard is shown; everything below it happens inside DoModal.
    script.ExpectDialog(CWizardDlg::IDD, [&](CDialog& d) {
        CWizardDlg& w = Wizard(d);
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_EQ(Title(w), "Пароль пользователя postgres");
        EXPECT_TRUE(w.PasswordPage->isVisible());
        // Escape in a page closes neither the page nor the wizard.
        QTest::keyClick(w.PasswordPage->GetDlgItem(CWizardWinUserPassDlg::IDC_PASSWORD), Qt::Key_Escape);
        // The Escape key left both the wizard and the password page open.
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.PasswordPage->isVisible());
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, "pw");
        // Step 1 over the fake host succeeds with this password and creates one service; the check
        // after DoModal counts it.
        Continue(w);
        EXPECT_EQ(w.WizardStep, 2);
        EXPECT_EQ(Title(w), "Стандартная конфигурация");
        // A successful step leaves the status line empty.
        EXPECT_EQ(Status(w), "");
        // The next box is answered No; the checker expects the abort question with Yes/No buttons
        // and a question icon.
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, AbortQuestion);
                EXPECT_EQ(type, unsigned(MB_YESNO | MB_ICONQUESTION));
            },
            IDNO);
        // Closing through the title bar asks the same question; after No the wizard stays on
        // screen.
        w.close();  // the close box
        EXPECT_TRUE(w.isVisible());
        // This time the answer is Yes, so IDCANCEL ends the modal loop.
        script.ExpectMessageBox(AbortQuestion, IDYES);
        w.SendCommand(IDCANCEL);
    });
    // An aborted run still returns IDOK from DoModal, as the second wizard below shows too.
    EXPECT_EQ(wizard.DoModal(), IDOK);
    EXPECT_EQ(host.ServicesCreated, 1);

    // At step 1 the wizard closes without a question.
    CWizardDlg second(host, 5432);
    // At step 1 IDCANCEL ends the wizard with no box scripted.
    script.ExpectDialog(CWizardDlg::IDD, [](CDialog& d) { d.SendCommand(IDCANCEL); });
    EXPECT_EQ(second.DoModal(), IDOK);
}

TEST(WizardTest, StepOneRefusesAnEmptyPasswordAndKeepsItsPageForAWrongOne)
{
    FakeServiceHost host;
    // The account already exists with the password "right", so step 1 only checks the typed
    // password against it.
    host.HasAccount = true;
    host.AccountPassword = "right";
    CWizardDlg wizard(host, 5432);
    ModalScript script;
    script.ExpectDialog(CWizardDlg::IDD, [&](CDialog& d) {
        CWizardDlg& w = Wizard(d);
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, EmptyPasswordText);
                EXPECT_EQ(type, unsigned(MB_OK | MB_ICONEXCLAMATION));
            },
            IDOK);
        // With nothing typed, Continue shows the exclamation box and starts no step.
        Press(w, CWizardDlg::IDC_CONTINUE);
        EXPECT_FALSE(w.StepRunning());

        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, "wrong");
        Continue(w);
        // A wrong password fails CheckLogon, and the helper's WrongPasswordText becomes the status
        // line.
        EXPECT_EQ(Status(w), "Пароль не подходит.");
        EXPECT_EQ(w.WizardStep, 1);
        EXPECT_TRUE(w.PasswordPage->isVisible());
        // After the failure the page is open for a new try: both the button and the field are
        // still enabled.
        EXPECT_TRUE(w.ContinueButton->isEnabled());
        EXPECT_TRUE(w.PasswordPage->GetDlgItem(CWizardWinUserPassDlg::IDC_PASSWORD)->isEnabled());
        d.SendCommand(IDCANCEL);
    });
    wizard.DoModal();
    // Step 1 failed before SetUpService, so no service was made and no cluster password was
    // stored.
    EXPECT_EQ(host.ServicesCreated, 0);
    EXPECT_TRUE(host.ClusterPassword.empty());
}

TEST(WizardTest, AFullRunWithARepeatedUsersStepEndsOnTheFinishPage)
{
    QTemporaryDir tmp;
    const std::string shots = ScreenshotDir(tmp);
    // A real superuser on the test server; its password is the one typed at step 1.
    ScopedRole superuser("kvtwiz_su", "wizard-pw", "LOGIN SUPERUSER");
    FakeServiceHost host;
    // Unique names keep parallel or repeated runs from meeting each other's roles and databases on
    // the shared server.
    StandardNames unique;
    unique.Database = UniqueName("kvtwiz_db");
    unique.ReadGroup = UniqueName("kvt-role");
    unique.WriteGroup = UniqueName("kvt-admin");
    unique.Superuser = superuser.Name();
    // This run uses the real test server's port instead of 5432.
    CWizardDlg wizard(host, TestServer().Port, unique);
    // A reference into the wizard's own names, so changing it mid-run changes what the next step
    // uses.
    StandardNames& names = wizard.Setup.Names;
    // Bounds the connection attempts to two for this run.
    wizard.Manager->Connection.Timing.Attempts = 2;
    // Short names: the picture shows them whole in the list.
    const std::string writer = UniqueName("kw"), reader = UniqueName("kr");

    ModalScript script;
    script.ExpectDialog(CWizardDlg::IDD, [&](CDialog& d) {
        CWizardDlg& w = Wizard(d);
        EXPECT_TRUE(SaveScreenshot(&w, shots + "/wizard-1-password.png"));
        TypeText(*w.PasswordPage, CWizardWinUserPassDlg::IDC_PASSWORD, "wizard-pw");
        Continue(w);
        // If step 1 failed, the lambda stops here.
        ASSERT_EQ(w.WizardStep, 2);
        EXPECT_TRUE(SaveScreenshot(&w, shots + "/wizard-2-defaults.png"));
        // Step 2 creates the two group roles, the database and the schema on the test server under
        // the unique names.
        Continue(w);
        ASSERT_EQ(w.WizardStep, 3) << Status(w);
        EXPECT_EQ(Title(w), "Создание пользователей");
        EXPECT_EQ(Status(w), "");
        // The third argument runs while the box is open, so the picture shows the question over
        // the wizard.
        script.ExpectMessageBox([](const std::string& text, unsigned) { EXPECT_EQ(text, AbortQuestion); }, IDNO,
                                [&](QDialog&) { EXPECT_TRUE(SaveScreenshot(&w, shots + "/wizard-3-abort.png")); });
        w.SendCommand(IDCANCEL);
        EXPECT_TRUE(w.isVisible());

        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, "Для корректной работы необходимо создать как минимум одного пользователя");
                EXPECT_EQ(type, unsigned(MB_OK | MB_ICONSTOP));
            },
            IDOK);
        // Continue with an empty user list shows the stop box and starts no step.
        Press(w, CWizardDlg::IDC_CONTINUE);
        EXPECT_FALSE(w.StepRunning());

        AddUser(w, writer, "writer-pw", true);
        AddUser(w, reader, "reader-pw", false);
        CListCtrl* list = w.UsersPage->List;
        ASSERT_EQ(list->GetItemCount(), 2);
        // The writer was added first, so it is row 0; the second column shows the right chosen by
        // the may-write box.
        EXPECT_EQ(list->GetItemText(0, 0), writer);
        EXPECT_EQ(list->GetItemText(0, 1), "Добавление");
        EXPECT_EQ(list->GetItemText(1, 1), "Считывание");
        EXPECT_TRUE(w.UsersPage->NameEdit->text().isEmpty());
        EXPECT_FALSE(w.UsersPage->MayWriteCheck->isChecked());
        EXPECT_TRUE(SaveScreenshot(&w, shots + "/wizard-3-users.png"));

        // The superuser's password cannot be set: the step stays, and its
        // repeat runs the same list again.
        names.Superuser = UniqueName("kvtwiz_nobody");
        // That superuser is not among the listed login roles, so SetPostgresPassword returns false
        // and the step stays at 3.
        Continue(w);
        EXPECT_EQ(w.WizardStep, 3);
        EXPECT_EQ(Status(w), "Не удалось установить новый пароль.");
        names.Superuser = superuser.Name();
        // The repeat sends the same two users again. They exist already, so CreateUsers reports a
        // failure and this plain OK box appears, yet the wizard still reaches the finish page.
        script.ExpectMessageBox(
            [](const std::string& text, unsigned type) {
                EXPECT_EQ(text, "Ну удалось создать указанные роли.");
                EXPECT_EQ(type, unsigned(MB_OK));
            },
            IDOK);
        Continue(w);
        // The wizard goes from step 3 straight to 5.
        ASSERT_EQ(w.WizardStep, 5) << Status(w);
        EXPECT_EQ(Title(w), "");
        EXPECT_EQ(Info(w), "");
        EXPECT_FALSE(w.InfoPage->GetDlgItem(CWizardInfoDlg::IDC_ICON)->isVisible());
        EXPECT_TRUE(w.FinishPage->isVisible());
        EXPECT_FALSE(w.UsersPage->isVisible());
        EXPECT_EQ(w.ContinueButton->text().toStdString(), "Продолжить");
        EXPECT_TRUE(SaveScreenshot(&w, shots + "/wizard-4-finish.png"));
        // Continue on the finish page ends DoModal with IDOK.
        Press(w, CWizardDlg::IDC_CONTINUE);
    });
    EXPECT_EQ(wizard.DoModal(), IDOK);
    // After the wizard ends, the manager's connection is closed.
    EXPECT_FALSE(wizard.Manager->Connection.Conn);

    AdminConnection admin;
    // Both users exist on the server and are able to log in.
    EXPECT_EQ(admin.Scalar("SELECT count(*) FROM pg_roles WHERE rolname IN (" + QuoteLiteral(writer) + ", " +
                           QuoteLiteral(reader) + ") AND rolcanlogin"),
              "2");
    // WITH (FORCE) drops the database even while other sessions are still in it. The scoped
    // superuser is left to its own object.
    admin.Exec("DROP DATABASE IF EXISTS " + QuoteIdent(names.Database) + " WITH (FORCE)");
    for (const auto& role : {writer, reader, names.ReadGroup, names.WriteGroup})
        admin.Exec("DROP ROLE IF EXISTS " + QuoteIdent(role));
}
