#pragma once
// The notification-area icon of a window. Clicks come back as the mouse
// messages a tray callback carries (WM_LBUTTONUP, WM_RBUTTONUP). Where the
// desktop has no notification area, Add fails and nothing is shown.
#include <functional>
#include <memory>
#include <string>

class QIcon;
class QSystemTrayIcon;

constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned WM_RBUTTONUP = 0x0205;

class TrayIcon {
public:
    explicit TrayIcon(std::function<void(unsigned mouseMessage)> callback);
    ~TrayIcon();

    static bool Available();
    // Shows the icon with its tip (cut to the 63 characters a tip holds);
    // false when there is no notification area.
    bool Add(const QIcon& icon, const std::string& tip);
    void Remove();
    bool Shown() const;

private:
    std::function<void(unsigned)> callback;
    std::unique_ptr<QSystemTrayIcon> icon;
};
