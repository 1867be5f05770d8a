#pragma once
// A dialog built from its template: controls found by id, data exchange,
// commands, notifications and window messages routed by id and number, and a
// WindowRef that workers may keep and send to.
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "ui/DialogResource.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDataExchange;
class WindowProxy;

// Window messages the layer itself sends to its dialogs.
constexpr unsigned WM_ACTIVATE = 0x0006;  // wParam WA_INACTIVE or WA_ACTIVE
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

class CDialog : public QDialog {
    Q_OBJECT
public:
    CDialog(const DialogResource& resource, QWidget* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally through the modal host (GUI thread only);
    // returns IDOK, IDCANCEL or the code given to EndDialog.
    int DoModal();
    void EndDialog(int code);
    // Makes a child page (DS_CHILD template) inside parent and initialises it.
    void Create(QWidget* parent);

    const DialogResource& Resource() const { return resource; }
    QWidget* GetDlgItem(int id) const;
    template <class W>
    W* Item(int id) const { return qobject_cast<W*>(GetDlgItem(id)); }
    std::string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const std::string& text);
    // Focus to a control; an edit gets its text selected.
    void GotoDlgCtrl(QWidget* control);
    // The buttons of the radio group whose first button is firstId.
    const std::vector<QWidget*>& RadioGroup(int firstId) const;

    // Transfers between members and controls; false when a value failed to
    // validate (the user has been told and the control has the focus).
    bool UpdateData(bool saveAndValidate = true);

    // What workers and the access layer keep to send messages to this window.
    WindowRef GetSafeHwnd() const;
    // Handles a window message now, on the GUI thread.
    LRESULT SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
    // As if the button or menu entry with that id had been pressed.
    void SendCommand(int id);

    // The message map. A command handler for IDOK or IDCANCEL replaces OnOK or
    // OnCancel.
    void MapCommand(int id, std::function<void()> handler);
    void MapNotify(int id, int code, std::function<void()> handler);
    void MapMessage(unsigned msg, std::function<LRESULT(WPARAM, LPARAM)> handler);

protected:
    virtual void DoDataExchange(CDataExchange& dx);
    // Returns true to have the focus put on the first control of the tab order.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    void reject() override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildControls();
    void Notify(int id, int code);
    void ChooseRadio(int id);
    void InitDialog();

    DialogResource resource;
    std::vector<std::pair<int, QWidget*>> controls;  // template order
    std::map<int, std::vector<QWidget*>> radioGroups;
    std::map<std::pair<int, int>, std::function<void()>> notifyMap;
    std::map<unsigned, std::function<LRESULT(WPARAM, LPARAM)>> messageMap;
    std::shared_ptr<WindowProxy> proxy;
    bool ended = false;
};
