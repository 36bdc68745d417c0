#pragma once

#include <QAbstractButton>

namespace tw {

// An on/off switch: a pill with a round knob, blue when on. Checkable; clicking flips it.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {36, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tw
