#pragma once

#include <QWidget>
#include <functional>

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;

// The row of buttons that start the main operations on the selected update.
class ActionButtonsView final : public QWidget
{
    Q_OBJECT

public:
    explicit ActionButtonsView(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

    // What "Create DMG" runs. Without one the button says that this build cannot make DMGs.
    void setCreateDMGAction(std::function<void()> action);

    // The stored engine choice is "external".
    static bool usesExternalDmgEngine(const AppcastGeneratorViewModel &model);
    // Whether Create DMG has something it may build from.
    static bool hasAcceptableDMGSource(const AppcastGeneratorViewModel &model);

    void redraw();

private:
    // Generate Appcast, after asking when the setup check found that the update will be rejected.
    void generate();
    AppcastGeneratorViewModel &m_model;
    std::function<void()> m_createDMG;
    BlueButton *m_selectFile = nullptr;
    BlueButton *m_generate = nullptr;
    BlueButton *m_validate = nullptr;
    BlueButton *m_verifyUpload = nullptr;
    BlueButton *m_createDmg = nullptr;
    BlueButton *m_clear = nullptr;
};

} // namespace tw
