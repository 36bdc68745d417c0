#pragma once

#include "model/AppcastGeneratorViewModel.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace tw {

// Two-way bindings between an editable widget and one text field of the generator model. A user
// edit writes the field; a change of that field updates the widget only when its text differs,
// so a keystroke never comes back to move the cursor or undo history.
using TextGetter = const QString &(AppcastGeneratorViewModel::*)() const;
using TextSetter = void (AppcastGeneratorViewModel::*)(const QString &);

inline void bindText(QLineEdit *edit, AppcastGeneratorViewModel &model,
                     AppcastGeneratorViewModel::Field field, TextGetter get, TextSetter set)
{
    edit->setText((model.*get)());
    QObject::connect(edit, &QLineEdit::textEdited, &model,
                     [&model, set](const QString &text) { (model.*set)(text); });
    QObject::connect(&model, &AppcastGeneratorViewModel::fieldChanged, edit,
                     [edit, &model, field, get](AppcastGeneratorViewModel::Field changed) {
                         if (changed == field && edit->text() != (model.*get)())
                             edit->setText((model.*get)());
                     });
}

inline void bindText(QPlainTextEdit *edit, AppcastGeneratorViewModel &model,
                     AppcastGeneratorViewModel::Field field, TextGetter get, TextSetter set)
{
    edit->setPlainText((model.*get)());
    QObject::connect(edit, &QPlainTextEdit::textChanged, &model, [edit, &model, get, set] {
        const QString text = edit->toPlainText();
        if (text != (model.*get)())
            (model.*set)(text);
    });
    QObject::connect(&model, &AppcastGeneratorViewModel::fieldChanged, edit,
                     [edit, &model, field, get](AppcastGeneratorViewModel::Field changed) {
                         if (changed == field && edit->toPlainText() != (model.*get)())
                             edit->setPlainText((model.*get)());
                     });
}

} // namespace tw
