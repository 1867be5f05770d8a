/*
 * Reads and writes a control's text by testing its class with qobject_cast in a fixed order and
 * using that class's text, title or current text, with the window title for any other widget; a
 * null control reads as an empty string and ignores a write.
 */
#include "ui/ControlText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

std::string GetWindowText(const QWidget* c)
{
    QString text;
    if (auto* e = qobject_cast<const QLineEdit*>(c))
        text = e->text();
    else if (auto* l = qobject_cast<const QLabel*>(c))
        text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(c))
        text = b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(c))
        text = g->title();
    else if (auto* cb = qobject_cast<const QComboBox*>(c))
        text = cb->currentText();
    else if (c)
        text = c->windowTitle();
    return text.toStdString();
}

void SetWindowText(QWidget* c, const std::string& utf8)
{
    const QString text = QString::fromStdString(utf8);
    // On a combo box that is not editable, setCurrentText selects a matching item and leaves the
    // box as it was when none matches.
    if (auto* e = qobject_cast<QLineEdit*>(c))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(c))
        g->setTitle(text);
    else if (auto* cb = qobject_cast<QComboBox*>(c))
        cb->setCurrentText(text);
    else if (c)
        c->setWindowTitle(text);
}
