#include "LicensePopover.h"
#include "QrCodeImage.h"
#include "SectionHeaderLocal.h"
#include "SettingsView.h"
#include "ui/BlueButton.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"

#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// The donation address as a QR code, drawn with nearest-neighbour scaling so its modules stay
// sharp and it scans from the screen.
class QrCodeView final : public QWidget
{
public:
    QrCodeView(QImage image, QWidget *parent) : QWidget(parent), m_image(std::move(image))
    {
        setObjectName(QStringLiteral("donationQrCode"));
        setFixedSize(120, 120);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

// A link: blue, underlined, the pointing hand while the pointer is over it.
QPushButton *linkButton(const QString &label, TextStyle style, const QString &objectName, QWidget *parent)
{
    auto *link = new QPushButton(label, parent);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = theme::font(style);
    font.setUnderline(true);
    theme::style(link, font, Tint::Blue);
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, theme::color(Tint::Blue));
    link->setPalette(palette);
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
    return link;
}

} // namespace

QWidget *SettingsView::buildAboutTab()
{
    QVBoxLayout *column = nullptr;
    QScrollArea *page = settingsTabPage(QStringLiteral("aboutTab"), column);
    QWidget *content = page->widget();
    column->setSpacing(12);
    const auto centred = [column](QWidget *widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };

    auto *icon = new SymbolLabel(QStringLiteral("sparkles"), Tint::Blue, 50, content);
    icon->setFixedSize(60, 60);
    icon->setSymbol(QStringLiteral("sparkles"), Tint::Blue);
    centred(icon);

    auto *name = new QLabel(QStringLiteral("Tarnwick"), content);
    name->setObjectName(QStringLiteral("aboutNameLabel"));
    theme::style(name, theme::systemFont(24, QFont::Bold), Tint::Primary);
    centred(name);
    const QString unknown = QStringLiteral("Unknown");
    centred(build::text(
        QStringLiteral("Version ") + m_version.shortVersion.value_or(unknown) + QStringLiteral(" (") +
            m_version.bundleVersion.value_or(unknown) + QLatin1Char(')'),
        TextStyle::Body, QFont::Normal, Tint::Secondary, content, QStringLiteral("aboutVersionLabel")));
    auto *summary = build::text(
        QStringLiteral("A comprehensive tool for generating Appcasts, signing updates,\n"
                       "and creating DMGs for macOS applications."),
        TextStyle::Callout, QFont::Normal, Tint::Primary, content, QStringLiteral("aboutSummaryLabel"));
    summary->setAlignment(Qt::AlignCenter);
    summary->setContentsMargins(16, 0, 16, 0);
    centred(summary);

    // Donation.
    centred(build::text(QStringLiteral("Support Orvelle"), TextStyle::Caption, QFont::DemiBold,
                        Tint::Secondary, content));
    if (const auto code = qrCodeImage(donationPage().toString(QUrl::FullyEncoded), 10)) {
        auto *card = new PanelFrame(content);
        card->setObjectName(QStringLiteral("donationQrCard"));
        card->setFill([](const QPalette &) { return QColor(Qt::white); });
        card->setRadius(6);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(6, 6, 6, 6);
        cardLayout->addWidget(new QrCodeView(*code, card));
        centred(card);
    }
    auto *donate = new BlueButton(QStringLiteral("Donate via PayPal"), QStringLiteral("heart.fill"),
                                  BlueButton::Style{false, false, true}, content);
    donate->setSymbolSpacing(6);
    donate->setObjectName(QStringLiteral("donateButton"));
    connect(donate, &QAbstractButton::clicked, this, [this] { openPage(donationPage()); });
    centred(donate);
    column->addWidget(settingsDivider(content));

    // The maker.
    centred(build::text(QStringLiteral("Brought to you by"), TextStyle::Caption, QFont::Normal,
                        Tint::Secondary, content));
    auto *maker =
        linkButton(makerWebsiteLabel(), TextStyle::Subheadline, QStringLiteral("makerLink"), content);
    connect(maker, &QAbstractButton::clicked, this, [this] { openPage(makerWebsite()); });
    centred(maker);
    column->addWidget(settingsDivider(content));

    // Credits.
    auto *credits = new PanelFrame(content);
    credits->setObjectName(QStringLiteral("creditsBox"));
    credits->setFill([](const QPalette &p) { return theme::color(Tint::ControlBackground, p); });
    credits->setRadius(8);
    credits->setFixedWidth(450);
    auto *creditsStack = new QVBoxLayout(credits);
    creditsStack->setContentsMargins(12, 12, 12, 12);
    creditsStack->setSpacing(6);
    creditsStack->addWidget(build::text(QStringLiteral("Credits:"), TextStyle::Headline, QFont::DemiBold,
                                        Tint::Primary, credits));
    struct Credit
    {
        QString label;
        QUrl target;
        QString key;
        QString popoverTitle;
        QString project;
        LicensePopover *SettingsView::*popover;
    };
    const QList<Credit> rows = {
        {QStringLiteral("Sparkle Framework"), sparkleWebsite(), QStringLiteral("sparkle"),
         QStringLiteral("Sparkle License"), QStringLiteral("Sparkle"), &SettingsView::m_sparkleLicense},
        {QStringLiteral("create-dmg"), createDmgProjectPage(), QStringLiteral("createDmg"),
         QStringLiteral("create-dmg License"), QStringLiteral("create-dmg"),
         &SettingsView::m_createDmgLicense},
    };
    for (const Credit &credit : rows) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(
            build::text(QStringLiteral("\u2022"), TextStyle::Body, QFont::Normal, Tint::Primary, credits));
        auto *link = linkButton(credit.label, TextStyle::Body, credit.key + QStringLiteral("Link"), credits);
        const QUrl target = credit.target;
        connect(link, &QAbstractButton::clicked, this, [this, target] { openPage(target); });
        row->addWidget(link);
        auto *licence =
            BlueButton::iconButton(QStringLiteral("doc.plaintext"), 18, credit.popoverTitle, credits);
        licence->setObjectName(credit.key + QStringLiteral("LicenseButton"));
        const auto member = credit.popover;
        const QString title = credit.popoverTitle;
        const QString project = credit.project;
        connect(licence, &QAbstractButton::clicked, this, [this, member, title, project, licence] {
            toggleLicense(this->*member, title, project, licence);
        });
        row->addWidget(licence);
        row->addStretch();
        creditsStack->addLayout(row);
    }
    centred(credits);
    column->addStretch();
    return page;
}

void SettingsView::toggleLicense(LicensePopover *&popover, const QString &title, const QString &project,
                                 QWidget *anchor)
{
    if (!popover) {
        popover = new LicensePopover(title, shippedLicenseText(project), this);
        popover->setObjectName(
            anchor->objectName().replace(QStringLiteral("Button"), QStringLiteral("Popover")));
    }
    if (popover->isVisible()) {
        popover->hide();
    } else {
        QRect qrCode;
        if (const QWidget *code = findChild<QWidget *>(QStringLiteral("donationQrCode")))
            qrCode = QRect(code->mapToGlobal(QPoint(0, 0)), code->size());
        popover->showNear(anchor, qrCode);
    }
}

} // namespace tw
