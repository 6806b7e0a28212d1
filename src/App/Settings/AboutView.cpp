#include "App/Settings/AboutView.h"

#include "App/HUD/HUDStyle.h"
#include "App/Settings/AppBranding.h"
#include "App/Settings/OpenSourceCredit.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace {

const QString creditsHeading = QStringLiteral("开放源代码许可");
const QString creditsCaption = QStringLiteral(
    "Talvorin 基于 Qt 与 Linux 桌面自带的系统库构建。下列以 MIT 许可发布的开源项目是本程序直接使用的组件，"
    "在此致谢，并附上各自的许可声明。");
const QString footer = QStringLiteral("独立开源项目，与 OpenAI 及 Apple 无任何关联。");

QLabel* label(const QString& text, const QFont& font, bool secondary, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    if (secondary) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, HUDStyle::secondary(palette));
        l->setPalette(palette);
    }
    return l;
}

// One group of the form: a rounded box a little lighter than the page.
class Section : public QWidget {
public:
    explicit Section(QWidget* parent = nullptr) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(14, 10, 14, 10);
        layout_->setSpacing(10);
    }
    QVBoxLayout* body() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(HUDStyle::quaternary(palette()), 1));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(box, 8, 8);
    }

private:
    QVBoxLayout* layout_;
};

// The application icon, 64 x 64, clipped to a rounded square of radius 14.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(64, 64);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, qRound(0.14 * 255)));
        shadow->setBlurRadius(12);  // a blur radius of 6 points as Qt measures it
        shadow->setOffset(0, 2);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 14, 14);
        p.setClipPath(clip);
        const qreal ratio = devicePixelRatioF();
        const QPixmap image = AppBranding::icon().pixmap(QSize(64, 64), ratio);
        p.drawPixmap(rect(), image);
    }
};

// The version text on a capsule.
class Capsule : public QLabel {
public:
    Capsule(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setFont(HUDStyle::systemFont(10, QFont::Medium));
        setContentsMargins(8, 2, 8, 2);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(HUDStyle::quaternary(palette()));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// One disclosure row: the credit's name, licence, repository and note; unfolded, its licence notice.
class AboutCreditRow : public QWidget {
public:
    AboutCreditRow(const OpenSourceCredit& credit, std::function<void(bool)> toggled, QWidget* parent)
        : QWidget(parent), id_(credit.id), toggled_(std::move(toggled)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        header_ = new QWidget(this);
        header_->setCursor(Qt::PointingHandCursor);
        header_->setAccessibleName(credit.name);
        header_->installEventFilter(this);
        auto* headerRow = new QHBoxLayout(header_);
        headerRow->setContentsMargins(0, 2, 0, 2);
        headerRow->setSpacing(8);
        arrow_ = new QLabel(header_);
        arrow_->setFixedWidth(12);
        headerRow->addWidget(arrow_, 0, Qt::AlignTop);
        auto* labelColumn = new QVBoxLayout;
        labelColumn->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->addWidget(label(credit.name, HUDStyle::systemFont(13, QFont::Medium), false));
        nameRow->addStretch(1);
        nameRow->addWidget(label(credit.license, HUDStyle::caption(), true));
        labelColumn->addLayout(nameRow);
        labelColumn->addWidget(label(credit.repo + QStringLiteral(" · ") + credit.note, HUDStyle::caption(), true));
        headerRow->addLayout(labelColumn, 1);
        column->addWidget(header_);

        notice_ = label(credit.text, HUDStyle::monospaced(11), true, this);
        notice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Its lines are wider than the window: wrapped, they leave the rows' licence names in sight.
        notice_->setWordWrap(true);
        notice_->setContentsMargins(20, 4, 0, 0);
        notice_->setAccessibleName(credit.name + QStringLiteral(" licence"));
        column->addWidget(notice_);
        setUnfolded(false);
    }

    const QString& id() const { return id_; }
    void setUnfolded(bool unfolded) {
        notice_->setVisible(unfolded);
        arrow_->setText(unfolded ? QStringLiteral("▾") : QStringLiteral("▸"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            toggled_(!notice_->isVisible());
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QString id_;
    std::function<void(bool)> toggled_;
    QWidget* header_;
    QLabel* arrow_;
    QLabel* notice_;
};

AboutView::AboutView(QWidget* parent) : AboutView(AppBranding::buildVersion(), parent) {}

AboutView::AboutView(std::optional<QString> build, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(8);

    auto* header = new Section(page);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(16);
    identity->setContentsMargins(0, 4, 0, 4);
    identity->addWidget(new IconTile(header), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(5);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(label(AppBranding::displayName, HUDStyle::systemFont(17, QFont::DemiBold), false));
    titleRow->addWidget(new Capsule(AppBranding::versionDisplay), 0, Qt::AlignVCenter);
    if (build) {
        QLabel* buildLabel = label(QStringLiteral("Build ") + *build, HUDStyle::monospacedDigits(HUDStyle::caption2()), true);
        buildLabel->setObjectName(QStringLiteral("build"));
        titleRow->addWidget(buildLabel, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    names->addLayout(titleRow);
    // Wrapped where the window is too narrow for them on one line, rather than pushed past its edge.
    for (const QString& line : {AppBranding::nameNote, AppBranding::licenseStatus}) {
        QLabel* caption = label(line, HUDStyle::caption(), true);
        caption->setWordWrap(true);
        names->addWidget(caption);
    }
    identity->addLayout(names, 1);
    header->body()->addLayout(identity);
    form->addWidget(header);

    form->addSpacing(12);
    QLabel* heading = label(creditsHeading, HUDStyle::headline(), false, page);
    heading->setContentsMargins(4, 0, 0, 0);
    form->addWidget(heading);
    auto* creditsSection = new Section(page);
    QLabel* intro = label(creditsCaption, HUDStyle::caption(), true);
    intro->setWordWrap(true);
    creditsSection->body()->addWidget(intro);
    for (const OpenSourceCredit& credit : credits()) {
        auto* row = new AboutCreditRow(
            credit, [this, id = credit.id](bool unfolded) { setUnfolded(id, unfolded); }, creditsSection);
        rows_.push_back(row);
        creditsSection->body()->addWidget(row);
    }
    form->addWidget(creditsSection);

    form->addSpacing(12);
    auto* footerSection = new Section(page);
    QLabel* disclaimer = label(footer, HUDStyle::caption(), true);
    disclaimer->setWordWrap(true);
    footerSection->body()->addWidget(disclaimer);
    form->addWidget(footerSection);
    form->addStretch(1);
}

void AboutView::setUnfolded(const QString& id, bool unfolded) {
    if (unfolded)
        expandedID_ = id;
    else if (expandedID_ == id)
        expandedID_.reset();
    refold();
}

void AboutView::refold() {
    for (AboutCreditRow* row : rows_) row->setUnfolded(expandedID_ == row->id());
}
