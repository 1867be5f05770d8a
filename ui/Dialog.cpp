/*
 * Builds a Qt dialog from a DialogResource and gives it the message-map behaviour the header
 * describes. The constructor sets the window flags and size from the template style, then creates
 * the controls, recording them by id in template order and grouping the radio buttons. Control
 * notifications, commands, key presses and activation events all funnel into Notify or
 * SendMessage. These look up notifyMap and messageMap, and fall back to OnOK or OnCancel for IDOK
 * and IDCANCEL clicks. DoModal and Create both run InitDialog, which calls OnInitDialog (by
 * default a loading UpdateData) before placing the first focus.
 */
#include "ui/Dialog.h"

#include "ui/ControlFactory.h"
#include "ui/ControlText.h"
#include "ui/DataExchange.h"
#include "ui/ModalHost.h"
#include "ui/Notify.h"
#include "ui/WindowProxy.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

CDialog::CDialog(const DialogResource& res, QWidget* parent) : QDialog(parent), resource(res)
{
    // The proxy is shared with every WindowRef that GetSafeHwnd hands out and routes what is sent
    // through it to SendMessage; the destructor detaches it while the dialog is still whole.
    proxy = std::make_shared<WindowProxy>(
        this, [this](unsigned msg, WPARAM w, LPARAM l) { return SendMessage(msg, w, l); });
    // Set before the controls are built, because the fixed base units used for every size assume
    // this font.
    setFont(QFont("DejaVu Sans", 8));
    setWindowTitle(QString::fromUtf8(res.Caption ? res.Caption : ""));
    // A page becomes a plain widget with no frame; a tool window is always fixed size, and an
    // ordinary dialog is fixed size unless it has DS_RESIZABLE.
    if (res.Style & DS_CHILD) {
        setWindowFlags(Qt::Widget);
    } else if (res.Style & DS_TOOLWINDOW) {
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
    } else {
        Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (res.Style & DS_MINIMIZEBOX)
            f |= Qt::WindowMinimizeButtonHint;
        if (!(res.Style & DS_RESIZABLE))
            f |= Qt::MSWindowsFixedSizeDialogHint;
        setWindowFlags(f);
    }
    // For example, Cx 200 gives (200*7+2)/4 = 350 pixels.
    const QSize size(DialogUnitsToPixelsX(res.Cx), DialogUnitsToPixelsY(res.Cy));
    // A page takes the size its window gives it.
    if (res.Style & (DS_RESIZABLE | DS_CHILD))
        resize(size);
    else
        setFixedSize(size);
    BuildControls();
}

CDialog::~CDialog() { proxy->Detach(); }

void CDialog::BuildControls()
{
    int groupFirst = IDC_STATIC;  // first id of the radio group being built
    bool inGroup = false;
    std::vector<QWidget*> groupBoxes;
    for (const auto& row : resource.Controls) {
        // Each control reports through this callback; a click updates the radio group first, so a
        // mapped handler already sees the new choice.
        QWidget* w = CreateControl(row, this, [this](int id, int code) {
            if (code == BN_CLICKED)
                ChooseRadio(id);
            Notify(id, code);
        });
        // The first row lies on top, as in the template.
        w->lower();
        if (row.Kind == ControlKind::GroupBox)
            groupBoxes.push_back(w);
        controls.emplace_back(row.Id, w);
        if (row.Kind != ControlKind::RadioButton) {
            inGroup = false;
            continue;
        }
        // A group runs from a radio row that follows a non-radio row, or that carries CS_GROUP,
        // through the radio rows right after it: for radio rows 10 and 11, a label, then radio 12,
        // group 10 holds [10, 11] and group 12 holds [12].
        if (!inGroup || (row.Style & CS_GROUP))
            groupFirst = row.Id;
        inGroup = true;
        radioGroups[groupFirst].push_back(w);
    }
    // What a group box holds is drawn inside it and takes the clicks there,
    // whichever row the template lists first: the boxes lie under the rest.
    for (auto it = groupBoxes.rbegin(); it != groupBoxes.rend(); ++it)
        (*it)->lower();
}

void CDialog::ChooseRadio(int id)
{
    QWidget* chosen = GetDlgItem(id);
    // Every click lands here; an id that is in no group leaves every button as it is.
    for (auto& [first, buttons] : radioGroups) {
        if (std::find(buttons.begin(), buttons.end(), chosen) == buttons.end())
            continue;
        // Auto radio buttons: choosing one clears the others of its group.
        for (QWidget* b : buttons)
            static_cast<QAbstractButton*>(b)->setChecked(b == chosen);
    }
}

QWidget* CDialog::GetDlgItem(int id) const
{
    // IDC_STATIC is shared by many rows, so it never names a control; for any other id, the first
    // row in template order wins.
    if (id == IDC_STATIC)
        return nullptr;
    for (const auto& [cid, w] : controls)
        if (cid == id)
            return w;
    return nullptr;
}

std::string CDialog::GetDlgItemText(int id) const { return GetWindowText(GetDlgItem(id)); }

void CDialog::SetDlgItemText(int id, const std::string& text) { SetWindowText(GetDlgItem(id), text); }

void CDialog::GotoDlgCtrl(QWidget* control)
{
    if (!control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(control))
        e->selectAll();
}

const std::vector<QWidget*>& CDialog::RadioGroup(int firstId) const
{
    // A static empty list keeps the returned reference valid for an unknown id.
    static const std::vector<QWidget*> none;
    auto it = radioGroups.find(firstId);
    return it == radioGroups.end() ? none : it->second;
}

bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(*this, saveAndValidate);
    // Fail throws out of DoDataExchange at the first failing control; the controls exchanged
    // before it keep what they got.
    try {
        DoDataExchange(dx);
    } catch (const ExchangeFailed&) {
        return false;
    }
    return true;
}

void CDialog::DoDataExchange(CDataExchange&) {}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::InitDialog()
{
    // A false return leaves the focus where OnInitDialog put it; otherwise the first enabled
    // control that takes tab focus, in template order, gets it.
    if (!OnInitDialog())
        return;
    for (const auto& [id, w] : controls)
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) {
            GotoDlgCtrl(w);
            return;
        }
}

int CDialog::DoModal()
{
    // Reset so that only an EndDialog from this run counts.
    ended = false;
    InitDialog();
    // EndDialog during OnInitDialog: the dialog never shows.
    if (ended)
        return result();
    // The modal host runs the dialog, and its result is returned as it stands.
    ModalStep step;
    step.Kind = ModalKind::Dialog;
    step.ResourceId = resource.Id;
    step.Text = resource.Caption ? resource.Caption : "";
    step.Dialog = this;
    return RunModal(step);
}

void CDialog::EndDialog(int code)
{
    // Set before done so that DoModal can tell that the dialog was closed during OnInitDialog.
    ended = true;
    done(code);
}

void CDialog::Create(QWidget* parent)
{
    // Qt::Widget makes the dialog an embedded child of parent rather than a window of its own.
    setParent(parent, Qt::Widget);
    InitDialog();
}

void CDialog::OnOK()
{
    // A failed validation keeps the dialog open.
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Escape and the close button reach reject through QDialog; sending IDCANCEL lets a mapped handler
// stand in for OnCancel.
void CDialog::reject() { SendCommand(IDCANCEL); }

void CDialog::keyPressEvent(QKeyEvent* e)
{
    // In a page, Enter and Escape go to the page's own IDOK and IDCANCEL
    // handlers, if it has any, and no further: they never close the page or
    // the window it sits in.
    const int key = e->key();
    // Keypad Enter counts here, but any other modifier lets the key through.
    if ((resource.Style & DS_CHILD) && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        auto it = notifyMap.find({key == Qt::Key_Escape ? IDCANCEL : IDOK, BN_CLICKED});
        if (it != notifyMap.end()) {
            // Copied before the call, so a handler that remaps its own entry does not destroy the
            // function while it runs.
            auto handler = it->second;
            handler();
        }
        e->accept();
        return;
    }
    // Enter in a window with no default button is its OK, as the platform
    // has it.
    const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                       (!e->modifiers() || e->modifiers() == Qt::KeypadModifier);
    if (enter && !(resource.Style & DS_CHILD)) {
        bool hasDefault = false;
        // Only a default button that is visible counts.
        for (QPushButton* b : findChildren<QPushButton*>())
            hasDefault = hasDefault || (b->isDefault() && b->isVisible());
        if (!hasDefault) {
            SendCommand(IDOK);
            return;
        }
    }
    // Everything else, including Enter when a default button exists and Escape outside a page,
    // takes the QDialog path.
    QDialog::keyPressEvent(e);
}

bool CDialog::event(QEvent* e)
{
    // Activation reaches a mapped WM_ACTIVATE handler as WA_ACTIVE or WA_INACTIVE; the event still
    // goes on to QDialog.
    if (e->type() == QEvent::WindowActivate)
        SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    else if (e->type() == QEvent::WindowDeactivate)
        SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    return QDialog::event(e);
}

WindowRef CDialog::GetSafeHwnd() const { return WindowRef(proxy); }

LRESULT CDialog::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    auto it = messageMap.find(msg);
    if (it == messageMap.end())
        return 0;
    // An unmapped message gives 0; the copy keeps the handler alive if it replaces its own entry.
    auto handler = it->second;
    return handler(wParam, lParam);
}

// A command is a BN_CLICKED notification, so MapCommand and MapNotify share one table.
void CDialog::SendCommand(int id) { Notify(id, BN_CLICKED); }

void CDialog::Notify(int id, int code)
{
    auto it = notifyMap.find({id, code});
    if (it != notifyMap.end()) {
        auto handler = it->second;
        handler();
        return;
    }
    // Without a mapped handler, only clicks on IDOK and IDCANCEL do anything.
    if (code != BN_CLICKED)
        return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void CDialog::MapCommand(int id, std::function<void()> handler) { MapNotify(id, BN_CLICKED, std::move(handler)); }

void CDialog::MapNotify(int id, int code, std::function<void()> handler)
{
    // Mapping the same id and code again replaces the earlier handler.
    notifyMap[{id, code}] = std::move(handler);
}

void CDialog::MapMessage(unsigned msg, std::function<LRESULT(WPARAM, LPARAM)> handler)
{
    messageMap[msg] = std::move(handler);
}
