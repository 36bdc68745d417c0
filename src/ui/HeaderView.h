#pragma once

#include <QWidget>

namespace tw {

// The program's name and what it does, above the drop zone.
class HeaderView final : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderView(QWidget *parent = nullptr);
};

} // namespace tw
