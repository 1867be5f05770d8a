#include "ui/DateTimePicker.h"

CDateTimeCtrl::CDateTimeCtrl(QWidget* parent) : QDateTimeEdit(parent)
{
    setTimeSpec(Qt::UTC);
    setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!setting)
            emit DateTimeChange();
    });
}

void CDateTimeCtrl::SetFormat(const std::string& format)
{
    QString f = QString::fromUtf8(format.c_str());
    f.replace(QStringLiteral("tt"), QStringLiteral("AP"));
    setDisplayFormat(f);
}

OleDateTime CDateTimeCtrl::GetTime() const
{
    const QDateTime v = dateTime();
    const QDate d = v.date();
    const QTime t = v.time();
    return OleDateTime::FromParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

void CDateTimeCtrl::SetTime(const OleDateTime& value)
{
    OleDateTime::Parts p{};
    if (!value.GetParts(p))
        return;
    setting = true;
    setDateTime(QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second), Qt::UTC));
    setting = false;
}
