/*
 * Moves values between a dialog's controls and variables in the direction SaveAndValidate chooses:
 * true reads the controls into the variables, false writes the variables into the controls. Each
 * method finds its control by id and class and throws logic_error when it is missing, a mistake in
 * the code; input the user got wrong instead shows a message, moves focus to that control and
 * throws ExchangeFailed.
 */
#include "ui/DataExchange.h"

#include "platform/MessageBox.h"
#include "ui/ControlText.h"
#include "ui/DateTimePicker.h"
#include "ui/Dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

CDataExchange::CDataExchange(CDialog& d, bool save) : SaveAndValidate(save), dialog(d) {}

QWidget* CDataExchange::Find(int id, const char* className) const
{
    QWidget* w = dialog.GetDlgItem(id);
    // inherits checks the class by name, so "QWidget" accepts any control.
    if (!w || !w->inherits(className))
        throw std::logic_error("dialog " + std::to_string(dialog.Resource().Id) + " has no " +
                               className + " " + std::to_string(id));
    return w;
}

void CDataExchange::Fail(int id)
{
    dialog.GotoDlgCtrl(dialog.GetDlgItem(id));
    throw ExchangeFailed{};
}

void CDataExchange::Text(int id, std::string& value)
{
    QWidget* w = Find(id, "QWidget");
    if (SaveAndValidate)
        value = GetWindowText(w);
    else
        SetWindowText(w, value);
}

namespace {
// Like the framework: blanks around the number are allowed, nothing else.
bool ParseInt(const std::string& text, int& value)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // strtol skips leading blanks and only trailing blanks and tabs may follow, so " 42 " gives 42
    // while "42a" and "99999999999" fail; errno is reset first so ERANGE comes from this call.
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end)
        return false;
    value = static_cast<int>(v);
    return true;
}
}

void CDataExchange::Int(int id, int& value)
{
    QWidget* w = Find(id, "QWidget");
    if (!SaveAndValidate) {
        SetWindowText(w, std::to_string(value));
        return;
    }
    // On a parse failure value keeps what it held before.
    if (!ParseInt(GetWindowText(w), value)) {
        AfxMessageBox("Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
        Fail(id);
    }
}

void CDataExchange::Check(int id, int& value)
{
    auto* b = static_cast<QCheckBox*>(Find(id, "QCheckBox"));
    if (SaveAndValidate) {
        // 0 is unchecked, 1 checked and 2 partly checked; a box becomes tristate only when written
        // with 2.
        value = b->checkState() == Qt::Checked ? 1 : b->checkState() == Qt::PartiallyChecked ? 2 : 0;
    } else {
        b->setTristate(value == 2);
        b->setCheckState(value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked);
    }
}

void CDataExchange::Check(int id, bool& value)
{
    int v = value ? 1 : 0;
    Check(id, v);
    value = v != 0;
}

void CDataExchange::Radio(int firstId, int& index)
{
    const auto& group = dialog.RadioGroup(firstId);
    if (group.empty())
        throw std::logic_error("no radio group starts at " + std::to_string(firstId));
    if (SaveAndValidate) {
        // -1 when no button is checked; with several checked, the last one wins.
        index = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (static_cast<QAbstractButton*>(group[i])->isChecked())
                index = static_cast<int>(i);
        return;
    }
    // An index outside the group unchecks every button.
    for (size_t i = 0; i < group.size(); ++i)
        static_cast<QAbstractButton*>(group[i])->setChecked(static_cast<int>(i) == index);
}

void CDataExchange::ComboIndex(int id, int& index)
{
    auto* c = static_cast<QComboBox*>(Find(id, "QComboBox"));
    // currentIndex is -1 when the box has no current item.
    if (SaveAndValidate)
        index = c->currentIndex();
    else
        c->setCurrentIndex(index);
}

void CDataExchange::DateTime(int id, OleDateTime& value)
{
    auto* d = static_cast<CDateTimeCtrl*>(Find(id, "CDateTimeCtrl"));
    if (SaveAndValidate)
        value = d->GetTime();
    else
        d->SetTime(value);
}
