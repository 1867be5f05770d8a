/*
 * Turns one dialog template row into a Qt widget: MakeWidget picks the widget for the row's kind
 * and connects its user signal to the notify sink with the row's id and a notification code;
 * CreateControl then stores the id in a dynamic property and the object name and sets the geometry
 * from dialog units. ControlId and IsControl read that property back, with IDC_STATIC for a widget
 * that lacks it.
 */
#include "ui/ControlFactory.h"

#include "ui/DateTimePicker.h"
#include "ui/ListControl.h"
#include "ui/Notify.h"
#include "ui/TabControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace {
const char* const IdProperty = "kvtControlId";

// Rows up to this height hold one line of text, centred like the edits beside them.
constexpr int SingleLineHeight = 14;
// The closed drop-down list, as high as the edits beside it.
constexpr int ComboBoxHeight = 12;

QWidget* MakeWidget(const ControlResource& row, QWidget* parent, const NotifySink& notify)
{
    // A row without text gives an empty caption.
    const QString text = QString::fromUtf8(row.Text ? row.Text : "");
    const int id = row.Id;
    switch (row.Kind) {
    case ControlKind::Label: {
        auto* l = new QLabel(text, parent);
        Qt::Alignment h = (row.Style & CS_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
        // E.g. a label 14 high is centred on one line, while one 20 high wraps from the top.
        if (row.Cy <= SingleLineHeight) {
            l->setAlignment(h | Qt::AlignVCenter);
        } else {
            l->setAlignment(h | Qt::AlignTop);
            l->setWordWrap(true);
        }
        return l;
    }
    case ControlKind::Edit: {
        auto* e = new QLineEdit(text, parent);
        if (row.Style & CS_PASSWORD)
            e->setEchoMode(QLineEdit::Password);
        if (row.Style & CS_NUMBER)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        if (row.Style & CS_READONLY)
            e->setReadOnly(true);
        if (row.Style & CS_RIGHT)
            e->setAlignment(Qt::AlignRight);
        // textEdited fires only on user edits, so text set by code sends no EN_CHANGE; each lambda
        // holds its own copy of notify.
        QObject::connect(e, &QLineEdit::textEdited, e, [notify, id] { notify(id, EN_CHANGE); });
        return e;
    }
    case ControlKind::PushButton: {
        auto* b = new QPushButton(text, parent);
        b->setDefault(row.Style & CS_DEFAULT);
        QObject::connect(b, &QPushButton::clicked, b, [notify, id] { notify(id, BN_CLICKED); });
        return b;
    }
    case ControlKind::CheckBox: {
        auto* b = new QCheckBox(text, parent);
        QObject::connect(b, &QCheckBox::clicked, b, [notify, id] { notify(id, BN_CLICKED); });
        return b;
    }
    case ControlKind::RadioButton: {
        auto* b = new QRadioButton(text, parent);
        b->setAutoExclusive(false);  // the dialog groups them as the template says
        QObject::connect(b, &QRadioButton::clicked, b, [notify, id] { notify(id, BN_CLICKED); });
        return b;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, parent);
    case ControlKind::ComboBox: {
        auto* c = new QComboBox(parent);
        // activated fires only when the user picks an item, not when code sets the index.
        QObject::connect(c, &QComboBox::activated, c, [notify, id] { notify(id, CBN_SELCHANGE); });
        return c;
    }
    case ControlKind::ListControl: {
        auto* l = new CListCtrl(parent);
        l->SetHeaderShown(!(row.Style & CS_NOHEADER));
        l->SetNotify([notify, id](int code) { notify(id, code); });
        return l;
    }
    case ControlKind::TabControl: {
        auto* t = new CTabCtrl(parent);
        QObject::connect(t, &CTabCtrl::SelChange, t, [notify, id] { notify(id, TCN_SELCHANGE); });
        return t;
    }
    case ControlKind::DateTimePicker: {
        auto* d = new CDateTimeCtrl(parent);
        // A picker's right alignment is its drop-down calendar's: its text
        // stays at the left, as the platform's picker draws it and where a
        // person clicks a section.
        d->setCalendarPopup(row.Style & CS_CALENDAR);
        QObject::connect(d, &CDateTimeCtrl::DateTimeChange, d, [notify, id] { notify(id, DTN_DATETIMECHANGE); });
        return d;
    }
    }
    return nullptr;
}
}

QWidget* CreateControl(const ControlResource& row, QWidget* parent, const NotifySink& notify)
{
    QWidget* w = MakeWidget(row, parent, notify);
    w->setProperty(IdProperty, row.Id);
    // E.g. id 1001 gives the object name "ctl1001".
    w->setObjectName(QStringLiteral("ctl%1").arg(row.Id));
    // A drop-down list's row height includes its list; the box itself is one line.
    const int cy = row.Kind == ControlKind::ComboBox ? std::min(row.Cy, ComboBoxHeight) : row.Cy;
    w->setGeometry(DialogUnitsToPixels(row.X, row.Y, row.Cx, cy));
    if (row.Style & CS_DISABLED)
        w->setEnabled(false);
    return w;
}

int ControlId(const QWidget* control)
{
    QVariant v = control ? control->property(IdProperty) : QVariant();
    // A null widget, or one without the property, gives IDC_STATIC.
    return v.isValid() ? v.toInt() : IDC_STATIC;
}

bool IsControl(const QWidget* widget) { return widget && widget->property(IdProperty).isValid(); }
