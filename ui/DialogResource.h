#pragma once
// Dialog templates as data: one row per control, positions and sizes in dialog
// units, in template order (which is also the tab order and the stacking
// order: the first row lies on top, save that group boxes lie under every
// other control).
#include <QRect>

#include <vector>

enum class ControlKind {
    Label,
    Edit,
    PushButton,
    CheckBox,     // auto check box
    RadioButton,  // auto radio button
    GroupBox,
    ComboBox,     // drop-down list
    ListControl,  // report view (CListCtrl)
    TabControl,   // tabs along the top; the dialog places child pages in it
    DateTimePicker,
};

// Style flags of a control row.
enum : unsigned {
    CS_RIGHT = 0x0001,     // text right-aligned; a picker's calendar
    CS_PASSWORD = 0x0002,  // characters hidden
    CS_NUMBER = 0x0004,    // digits only
    CS_DEFAULT = 0x0008,   // default push button
    CS_READONLY = 0x0010,
    CS_GROUP = 0x0020,     // starts a group (radio buttons)
    CS_DISABLED = 0x0040,
    CS_NOHEADER = 0x1000,  // list control without column headings
    CS_UPDOWN = 0x0080,    // date-time picker with spin arrows (the time style)
    CS_CALENDAR = 0x0100,  // date-time picker with a drop-down calendar
};

// Style flags of a dialog.
enum : unsigned {
    DS_MODALFRAME = 0x0001,  // fixed size, caption and system menu
    DS_CHILD = 0x0002,       // a page inside another window, no caption
    DS_RESIZABLE = 0x0004,
    DS_MINIMIZEBOX = 0x0008,
    DS_TOOLWINDOW = 0x0010,  // small caption, no task bar entry
};

constexpr int IDC_STATIC = -1;

struct ControlResource {
    int Id;
    ControlKind Kind;
    const char* Text;  // UTF-8
    int X, Y, Cx, Cy;
    unsigned Style = 0;
};

struct DialogResource {
    int Id;
    const char* Caption;  // UTF-8
    int Cx, Cy;
    unsigned Style;
    std::vector<ControlResource> Controls;

    // The row of control `id`; nullptr when the template has none.
    ControlResource* Find(int id);
};

// Fixed dialog base units for DejaVu Sans at 8 points: a dialog unit is a
// quarter of BaseUnitX and an eighth of BaseUnitY pixels.
constexpr int BaseUnitX = 7;
constexpr int BaseUnitY = 14;

int DialogUnitsToPixelsX(int du);
int DialogUnitsToPixelsY(int du);
QRect DialogUnitsToPixels(int x, int y, int cx, int cy);
