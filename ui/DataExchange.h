#pragma once
// One transfer between a dialog's members and its controls, by control id.
// Loading puts the members into the controls; saving reads and validates them.
#include "platform/OleDateTime.h"

#include <string>

class CDialog;
class QWidget;

// What Fail throws; UpdateData catches it.
struct ExchangeFailed {};

class CDataExchange {
public:
    CDataExchange(CDialog& dialog, bool saveAndValidate);

    const bool SaveAndValidate;

    void Text(int id, std::string& value);
    // A text that is not an integer shows "Please enter an integer." and fails.
    void Int(int id, int& value);
    void Check(int id, int& value);  // 0 clear, 1 set, 2 undetermined
    void Check(int id, bool& value);
    // Index of the selected button of the group starting at firstId, -1 for none.
    void Radio(int firstId, int& index);
    void ComboIndex(int id, int& index);  // -1 for none
    void DateTime(int id, OleDateTime& value);
    // Binds a control member to the control with that id.
    template <class W>
    void Control(int id, W*& control)
    {
        control = static_cast<W*>(Find(id, W::staticMetaObject.className()));
    }

    // Tells the exchange that the control failed: focus goes there and the
    // exchange stops.
    [[noreturn]] void Fail(int id);

private:
    QWidget* Find(int id, const char* className) const;

    CDialog& dialog;
};
