#pragma once

#include <QFrame>

class QLineEdit;

namespace tw {

class BlueButton;

// A small popup under a button that takes one URL and saves it with "Save & Use". Closes when
// the user clicks outside it, changing nothing.
class QuickSavePopover final : public QFrame
{
    Q_OBJECT

public:
    QuickSavePopover(const QString &title, const QString &explanation, const QString &placeholder,
                     QWidget *parent);

    // Shows the popover below `anchor`, its input empty.
    void showBelow(QWidget *anchor);
    QString input() const;

signals:
    void saved(const QString &input);

private:
    void updateEnablement();

    QLineEdit *m_field = nullptr;
    BlueButton *m_save = nullptr;
};

} // namespace tw
