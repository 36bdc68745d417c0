#pragma once

#include "model/StandaloneUpdater.h"
#include "model/UpdaterViewModel.h"
#include "support/ModelFixture.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <memory>

// QTEST_MAIN for widget tests, with the environment isolated first.
#define TW_TEST_WIDGETS_MAIN(TestObject) TW_TEST_MAIN_IMPL(TestObject, QApplication)

namespace tw::test {

// The main window over a fresh model whose signing tools are missing, so that no background key
// check can change the fields a test sets. Its "tools not found" alert is answered (cancelled)
// by the scripted prompts once the model raises it.
struct WindowFixture
{
    ResourceFolderScope noResources{QString()};
    ModelFixture models;
    AppcastGeneratorViewModel &model = models.make();
    StandaloneUpdater updater{models.settings};
    UpdaterViewModel updaterModel{updater, models.settings};
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(model, updaterModel);

    WindowFixture()
    {
        window->resize(1000, 800);
        window->show();
    }

    template <typename T> T *find(const QString &name) const
    {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qWarning("no widget named %s", qPrintable(name));
        return widget;
    }
};

} // namespace tw::test
