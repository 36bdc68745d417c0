#include "AppcastGeneratorViewModel.h"
#include "dmg/DMGCreator.h"
#include "platform/FileOverwriteManager.h"

#include <QFileInfo>

namespace tw {

QFuture<void> AppcastGeneratorViewModel::createDMG()
{
    const DMGEngine engine = DMGCreator::engineForSetting(dmgEngine());
    if (const auto error = DMGCreator::preflightError(form().originalAppURL().has_value(), engine,
                                                      tools().createDmgFound(), dmg().createDmgPath())) {
        status().setErrorMessage(*error);
        return finishedFuture();
    }
    status().setIsCreatingDMG(true);
    status().setIsProcessing(true);
    clearMessages();

    // The settings as they are now: edits made while the build runs count for the next one.
    const NativeDMGInputs native = nativeDMGInputs();
    const ExternalDMGInputs external = externalDMGInputs();

    // Every "replace it?" question is asked here, before the work: a worker never waits on the
    // user. Once the image itself may not be replaced the build fails on that answer, so nothing
    // more is asked; a declined zip is the engine's to judge.
    OverwriteAnswers answers;
    if (QFileInfo::exists(native.appPath)) {
        const DMGOutputPlan plan =
            DMGCreator::plannedOutputs(native.appPath, native.includeVersionInFilename);
        for (const QString &file : plan.filesToConfirm(engine, native.alsoZip)) {
            if (FileOverwriteManager::canOverwrite(file, prompts()))
                answers.approved.insert(file);
            else if (file != plan.zipPath)
                break;
        }
    }

    auto build = inBackground([engine, native, external, answers] {
        return engine == DMGEngine::external ? DMGCreator::buildDMG(external, answers)
                                             : DMGCreator::buildDMGNative(native, answers);
    });
    return then(std::move(build), [this](const Result<DMGBuild> &dmg) {
        if (dmg)
            status().setSuccessMessage(DMGCreator::successMessage(dmg.value()));
        else
            status().setErrorMessage(DMGCreator::failureMessage(dmg.errorDescription()));
        status().setIsCreatingDMG(false);
        status().setIsProcessing(false);
    });
}

} // namespace tw
