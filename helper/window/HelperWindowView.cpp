#include "HelperWindowView.h"

#include "WindowWidgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWindow>

namespace orbisel {

using namespace style;

HelperWindowView::HelperWindowView(WindowServices services, SetupEnvironment environment, QWidget* parent)
    : QWidget(parent), model_(std::move(services), std::move(environment)) {
    loop_.setSingleShot(true);
    connect(&loop_, &QTimer::timeout, this, &HelperWindowView::pollOnce);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kRootPadding, kRootPadding, kRootPadding, kRootPadding);
    root->setSpacing(kRootSpacing);

    // Header: the application's icon beside the title and subtitle. Without an icon the
    // place stays empty, so the texts keep their position.
    auto* header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    icon_ = new QLabel(this);
    icon_->setObjectName("icon");
    icon_->setFixedSize(kIconSize, kIconSize);
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull()) {
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap = appIcon.pixmap(QSize(kIconSize, kIconSize), ratio);
        if (pixmap.size() != QSize(kIconSize, kIconSize) * ratio)
            pixmap = pixmap.scaled(QSize(kIconSize, kIconSize) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        icon_->setPixmap(pixmap);
    }
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(kHeaderTextSpacing);
    title_ = new TextBlock(TextStyle::title2Semibold, Tone::primary, this);
    title_->setObjectName("title");
    subtitle_ = new TextBlock(TextStyle::callout, Tone::secondary, this);
    subtitle_->setObjectName("subtitle");
    // Centred against the icon by stretches: an aligned layout would be held to its
    // one-line height and cut its wrapped lines off.
    headerText->addStretch(1);
    headerText->addWidget(title_);
    headerText->addWidget(subtitle_);
    headerText->addStretch(1);
    header->addLayout(headerText, 1);
    root->addLayout(header);

    root->addWidget(makeSection("setup", setupTitle_, {&location_, &deviceSupport_}));
    root->addWidget(makeSection("live", liveTitle_, {&live_[0], &live_[1], &live_[2]}));

    readiness_ = new TextBlock(TextStyle::callout, Tone::secondary, this);
    readiness_->setObjectName("readiness");
    root->addWidget(readiness_);

    auto* footer = new QHBoxLayout;
    learnMore_ = new QPushButton(this);
    learnMore_->setObjectName("learnMore");
    learnMore_->setAutoDefault(false);
    connect(learnMore_, &QPushButton::clicked, this, [this] { model_.learnMore(); });
    openOrbisel_ = new QPushButton(this);
    openOrbisel_->setObjectName("openOrbisel");
    openOrbisel_->setDefault(true);
    openOrbisel_->hide();
    connect(openOrbisel_, &QPushButton::clicked, this, [this] { model_.openMainApplication(); });
    // Return and Enter press the open button wherever the focus is, as a default button
    // does; without the button they press nothing.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (openOrbisel_->isVisible()) openOrbisel_->click();
        });
    }
    footer->addWidget(learnMore_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(openOrbisel_, 0, Qt::AlignVCenter);
    root->addLayout(footer);

    connect(location_.button, &QPushButton::clicked, this, [this] {
        model_.moveToApplications();
        if (model_.handingOver()) loop_.stop();
        rebuild();
    });
    connect(deviceSupport_.button, &QPushButton::clicked, this, [this] { model_.openDeviceSupport(); });

    rebuild();
}

HelperWindowView::~HelperWindowView() = default;

QWidget* HelperWindowView::makeSection(const char* name, TextBlock*& title, std::initializer_list<RowWidgets*> rows) {
    auto* section = new QWidget(this);
    section->setObjectName(QString::fromLatin1(name) + "Section");
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);
    title = new TextBlock(TextStyle::captionSemibold, Tone::secondary, section);
    title->setObjectName("sectionTitle");
    layout->addWidget(title);

    auto* card = new Card(section);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kCardPaddingH, kCardPaddingV, kCardPaddingH, kCardPaddingV);
    cardLayout->setSpacing(0);
    bool first = true;
    for (RowWidgets* row : rows) {
        if (!first) cardLayout->addWidget(new Separator(card));
        first = false;
        // Only the setup checks have buttons.
        cardLayout->addWidget(makeRow(*row, std::string_view(name) == "setup"));
    }
    layout->addWidget(card);
    return section;
}

QWidget* HelperWindowView::makeRow(RowWidgets& row, bool withButton) {
    auto* widget = new QWidget(this);
    widget->setObjectName("row");
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, kRowPaddingV, 0, kRowPaddingV);
    layout->setSpacing(kRowSpacing);
    row.mark = new CheckMark(widget);
    layout->addWidget(row.mark, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kRowTextSpacing);
    row.title = new TextBlock(TextStyle::bodyMedium, Tone::primary, widget);
    row.title->setObjectName("rowTitle");
    row.detail = new TextBlock(TextStyle::callout, Tone::secondary, widget);
    row.detail->setObjectName("rowDetail");
    texts->addWidget(row.title);
    texts->addWidget(row.detail);
    texts->addStretch(0);
    layout->addLayout(texts, 1);
    // The flexible spacer of at least 8 takes what the texts leave; since the texts take all
    // the width they can, it is always at its minimum, and the row's spacing of 12 falls on
    // both of its sides.
    layout->addSpacing(kRowSpacing + kRowSpacerMinimum);
    if (withButton) {
        row.button = new QPushButton(widget);
        row.button->setObjectName("rowButton");
        row.button->setAutoDefault(false);
        row.button->setFont(style::font(TextStyle::smallControl, QApplication::font()));
        row.button->hide();
        layout->addSpacing(kRowSpacing);
        layout->addWidget(row.button, 0, Qt::AlignTop);
    }
    return widget;
}

void HelperWindowView::applyRow(RowWidgets& row, const CheckRow& content) {
    row.mark->setReady(content.ready);
    row.title->setText(content.title);
    row.detail->setText(content.detail);
    if (!row.button) return;
    if (row.button->text() != content.action) row.button->setText(content.action);
    row.button->setVisible(!content.action.isEmpty());
}

void HelperWindowView::apply(const WindowContent& c) {
    title_->setText(c.title);
    subtitle_->setText(c.subtitle);
    // Section titles are shown in capitals whatever the case of the translation.
    setupTitle_->setText(c.setupTitle.toUpper());
    liveTitle_->setText(c.liveTitle.toUpper());
    applyRow(location_, c.location);
    applyRow(deviceSupport_, c.deviceSupport);
    for (std::size_t i = 0; i < live_.size(); ++i) applyRow(live_[i], c.live[i]);
    readiness_->setText(c.readiness);
    if (learnMore_->text() != c.learnMore) learnMore_->setText(c.learnMore);
    if (openOrbisel_->text() != c.openOrbisel) openOrbisel_->setText(c.openOrbisel);
    openOrbisel_->setVisible(!c.openOrbisel.isEmpty());
}

void HelperWindowView::rebuild() { apply(model_.content()); }

void HelperWindowView::pollOnce() {
    if (model_.pollPass()) rebuild();
    if (isVisible() && !model_.handingOver()) loop_.start(kPollIntervalMs);
}

void HelperWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_.handingOver()) return;
    // The first pass waits for the first frame, which shows every stream connecting
    // anyway, so that starting the sources does not hold the window up; should no frame
    // come, it runs after one interval all the same.
    awaitingFirstFrame_ = true;
    loop_.start(kPollIntervalMs);
}

void HelperWindowView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!awaitingFirstFrame_) return;
    awaitingFirstFrame_ = false;
    if (loop_.isActive()) loop_.start(0);  // runs once this frame is out
}

void HelperWindowView::hideEvent(QHideEvent* event) {
    awaitingFirstFrame_ = false;
    loop_.stop();
    QWidget::hideEvent(event);
}


}  // namespace orbisel
