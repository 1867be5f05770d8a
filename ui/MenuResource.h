#pragma once
// Menus as data, like dialog templates: a menu bar of popups, each a list of
// entries with their command ids (id 0 is a separator). A dialog's menu bar
// sends the chosen entry's id to the dialog as a command.
#include <vector>

class CDialog;
class QMenu;
class QMenuBar;

struct MenuItemResource {
    int Id;            // 0: separator
    const char* Text;  // UTF-8, '&' before the access key
};

struct PopupResource {
    const char* Text;
    std::vector<MenuItemResource> Items;
};

struct MenuResource {
    int Id;
    std::vector<PopupResource> Popups;
};

// Puts the menu bar above the dialog's controls; the window grows by its
// height, as a window menu does.
QMenuBar* AttachMenu(CDialog& dialog, const MenuResource& menu);
// Fills menu with the popup's entries, each carrying its id (TrackPopupMenu).
void FillPopupMenu(QMenu& menu, const PopupResource& popup);
