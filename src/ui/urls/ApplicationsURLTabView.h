#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class URLPresetRow;

// The main window's list of saved download and release-notes URLs: one row per preset, each
// editable and removable, and a form that adds one. Every change goes through the model's preset
// operations, which store the list at once; the rows are redrawn whenever the list changes.
class ApplicationsURLTabView final : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationsURLTabView(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

    QList<URLPresetRow *> rows() const { return m_rows; }

private:
    void redrawRows();
    void updateAddEnablement();
    void add();

    AppcastGeneratorViewModel &m_model;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_rowStack = nullptr;
    QList<URLPresetRow *> m_rows;
    QLineEdit *m_newURLAppName = nullptr;
    QLineEdit *m_newURLString = nullptr;
    QLineEdit *m_newReleaseNotesURLString = nullptr;
    BlueButton *m_add = nullptr;
};

} // namespace tw
