#include "ui/DateTimePicker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

CDateTimeCtrl::CDateTimeCtrl(QWidget* parent) : QDateTimeEdit(parent)
{
    setTimeSpec(Qt::UTC);
    setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    lineEdit()->installEventFilter(this);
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

// A click picks the whole section under it, so that digits typed next
// replace that section, as in the platform's picker.
bool CDateTimeCtrl::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != lineEdit() || (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease))
        return QDateTimeEdit::eventFilter(watched, e);
    movedOn = false;
    lineEdit()->event(e);
    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
        setSelectedSection(currentSection());
    return true;
}

// A section that is full moves on by itself; the separator a person types
// after it, as in "11.12.2026", then belongs to the step already made and
// must not skip the next section too.
void CDateTimeCtrl::keyPressEvent(QKeyEvent* e)
{
    const QString typed = e->text();
    const bool separator = typed.size() == 1 && typed[0].isPrint() && !typed[0].isLetterOrNumber();
    if (movedOn && separator) {
        movedOn = false;
        e->accept();
        return;
    }
    const Section before = currentSection();
    QDateTimeEdit::keyPressEvent(e);
    movedOn = !typed.isEmpty() && typed[0].isLetterOrNumber() && currentSection() != before;
}

void CDateTimeCtrl::focusInEvent(QFocusEvent* e)
{
    movedOn = false;
    QDateTimeEdit::focusInEvent(e);
}
