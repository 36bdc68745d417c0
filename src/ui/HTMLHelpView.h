#pragma once

#include <QDialog>

namespace tw {

// The sheet that lists the HTML a description may hold, with an example and tips. Fixed text;
// "Done" or Return closes it.
class HTMLHelpView final : public QDialog
{
    Q_OBJECT

public:
    explicit HTMLHelpView(QWidget *parent = nullptr);

    static const QString exampleText;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tw
