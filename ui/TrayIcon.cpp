/*
 * Wraps a QSystemTrayIcon that is made on the first successful Add and kept until destruction.
 * Remove only hides it, so a later Add shows the same icon again.
 */
#include "ui/TrayIcon.h"

#include <QSystemTrayIcon>

TrayIcon::TrayIcon(std::function<void(unsigned)> cb) : callback(std::move(cb)) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::Add(const QIcon& picture, const std::string& tip)
{
    if (!Available())
        return false;
    if (!icon) {
        icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            // A left click and a context request map to the two mouse messages; other activations,
            // such as a double click, send nothing.
            if (r == QSystemTrayIcon::Trigger)
                callback(WM_LBUTTONUP);
            else if (r == QSystemTrayIcon::Context)
                callback(WM_RBUTTONUP);
        });
    }
    icon->setIcon(picture);
    icon->setToolTip(QString::fromUtf8(tip.c_str()).left(63));
    icon->show();
    return true;
}

void TrayIcon::Remove()
{
    if (icon)
        icon->hide();
}

bool TrayIcon::Shown() const
{
    return icon && icon->isVisible();
}
