#pragma once
// Notification codes a control reports to its dialog, routed by control id.
enum : int {
    BN_CLICKED = 0,     // push button, check box or radio button pressed; also menu commands
    EN_CHANGE = 0x300,  // the user changed an edit's text
    CBN_SELCHANGE = 1,  // the user chose another combo box entry
    // List control: a click, a double click, a right click, and a change of
    // the selection or of a row's check box.
    NM_CLICK = -2,
    NM_DBLCLK = -3,
    NM_RCLICK = -5,
    LVN_ITEMCHANGED = -101,
    TCN_SELCHANGE = -551,       // the user picked another tab
    DTN_DATETIMECHANGE = -759,  // the user changed a date-time picker's value
};
