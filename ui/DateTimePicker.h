#pragma once
// A date-time picker over QDateTimeEdit that speaks OLE dates. The value is
// shown as it is stored, with no time-zone or daylight-saving shift.
#include "platform/OleDateTime.h"

#include <QDateTimeEdit>

#include <string>

class CDateTimeCtrl : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit CDateTimeCtrl(QWidget* parent = nullptr);

    // Pattern letters as the original pickers took them: yyyy, MM, dd, HH,
    // mm, ss, and tt for AM/PM.
    void SetFormat(const std::string& format);
    OleDateTime GetTime() const;
    // Sends no change notification.
    void SetTime(const OleDateTime& value);

signals:
    void DateTimeChange();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    bool setting = false;
    // The last key filled its section and the picker moved on to the next.
    bool movedOn = false;
};
