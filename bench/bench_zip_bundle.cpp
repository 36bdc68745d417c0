// Zips an app bundle next to itself through zipAppBundle, as a dropped bundle is zipped.
#include "model/AppcastGeneratorViewModel.h"
#include "platform/UserPrompts.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
// Benchmarks never meet an existing archive; any question is answered "no".
class NoPrompts final : public tw::UserPrompts
{
public:
    QStringList openPanel(const tw::OpenPanelRequest &) override { return {}; }
    std::optional<QString> savePanel(const tw::SavePanelRequest &) override { return {}; }
    tw::AlertAnswer alert(const tw::AlertRequest &) override { return {}; }
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_zip_bundle APP\n");
        return 64;
    }
    NoPrompts prompts;
    const auto zip = tw::AppcastGeneratorViewModel::zipAppBundle(QString::fromLocal8Bit(argv[1]), prompts);
    if (!zip) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorDescription()));
        return 1;
    }
    std::printf("%s\n", qPrintable(zip.value()));
    return 0;
}
