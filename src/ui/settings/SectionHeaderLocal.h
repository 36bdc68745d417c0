#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tw {

class PanelFrame;

// A section's title row: a blue symbol beside a semibold title, both in the title-2 size.
class SectionHeaderLocal final : public QWidget
{
    Q_OBJECT

public:
    SectionHeaderLocal(const QString &icon, const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_title; }

private:
    QString m_title;
};

// A settings section: a rounded box on the control background at half opacity, starting with
// its header. `content` receives the layout the section's rows go into.
PanelFrame *settingsSection(const QString &icon, const QString &title, QVBoxLayout *&content,
                            QWidget *parent = nullptr);

// A settings tab's page: a vertically scrolling column of sections, 20 points apart, inset 24.
QScrollArea *settingsTabPage(const QString &objectName, QVBoxLayout *&column);

// A thin horizontal line in the separator colour.
QWidget *settingsDivider(QWidget *parent = nullptr);

} // namespace tw
