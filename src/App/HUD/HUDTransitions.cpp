#include "App/HUD/HUDTransitions.h"

#include "App/HUD/HUDGhost.h"
#include "App/HUD/HUDMotion.h"
#include "Platform/Appearance.h"

#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

using HUDParts::Ghost;

HUDTransitions::HUDTransitions(QWidget& host, QWidget& column, QVBoxLayout& stack, std::vector<QWidget*> parts,
                               Platform::Appearance& appearance, Resize resize, std::function<void()> placed)
    : QObject(&host), host_(host), column_(column), stack_(stack), parts_(std::move(parts)), appearance_(appearance),
      resize_(std::move(resize)), placed_(std::move(placed)) {
    tail_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    stack_.addItem(tail_);
}

std::map<QWidget*, QPointF> HUDTransitions::shownPlaces() const {
    std::map<QWidget*, QPointF> places;
    for (QWidget* part : parts_)
        if (!part->isHidden()) places[part] = QPointF(part->pos()) - QPointF(column_.width() / 2.0, 0);
    return places;
}

void HUDTransitions::glide(const std::map<QWidget*, QPointF>& before, bool animated) {
    if (!animated) {
        // Parts still on their way carry on towards their places in this layout.
        for (auto it = gliding_.begin(); it != gliding_.end();) {
            if (it->first->isHidden()) {
                it = gliding_.erase(it);
                continue;
            }
            it->second.home = it->first->pos();
            ++it;
        }
        placeGliding();
        return;
    }
    if (glide_) glide_->stop();
    gliding_.clear();
    const qreal centre = column_.width() / 2.0;
    for (QWidget* part : parts_) {
        const auto was = before.find(part);
        if (part->isHidden() || was == before.end()) continue;
        const QPointF from = was->second - (QPointF(part->pos()) - QPointF(centre, 0));
        if (from.manhattanLength() >= 0.5) gliding_[part] = {part->pos(), from};
    }
    glideLeft_ = gliding_.empty() ? 0 : 1;
    placeGliding();
    if (gliding_.empty()) return;
    glide_ = new SpringAnimation(Spring::bar(), this);
    glide_->setStartValue(1.0);
    glide_->setEndValue(0.0);
    connect(glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        glideLeft_ = value.toDouble();
        placeGliding();
    });
    connect(glide_, &QAbstractAnimation::finished, this, [this] {
        gliding_.clear();
        glideLeft_ = 0;
        placeGliding();
    });
    glide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void HUDTransitions::placeGliding() {
    std::vector<std::pair<QWidget*, QPoint>> places;
    int reach = 0;
    for (const auto& [part, glide] : gliding_) {
        const QPoint at = glide.home + (glide.from * glideLeft_).toPoint();
        places.emplace_back(part, at);
        reach = std::max(reach, at.y() + part->height() + stack_.contentsMargins().bottom());
    }
    const int tail = std::max(0, reach - (column_.sizeHint().height() - tailHeight_));
    if (tail != tailHeight_) {
        tailHeight_ = tail;
        tail_->changeSize(0, tail, QSizePolicy::Minimum, QSizePolicy::Fixed);
        stack_.invalidate();
    }
    // A changed tail lays the column out again (every part on its place) at its new size.
    stack_.activate();
    for (const auto& [part, at] : places) part->move(at);
    placed_();
}

void HUDTransitions::placeGhosts() {
    const qreal centre = column_.x() + column_.width() / 2.0;
    for (Ghost* ghost : ghosts_) ghost->move(qRound(centre + ghost->fromCentre - ghost->width() / 2.0), column_.y() + ghost->top);
}

bool HUDTransitions::animating() const {
    return !ghosts_.empty() || !appearing_.empty() || (sizeMotion_ && sizeMotion_->state() == QAbstractAnimation::Running) ||
           (glide_ && glide_->state() == QAbstractAnimation::Running);
}

void HUDTransitions::setShown(QWidget* part, bool shown, qreal scaleFrom, bool animated) {
    if (part->testAttribute(Qt::WA_WState_ExplicitShowHide) && part->isHidden() == !shown) return;
    qreal in = 1;  // how far the part had come in
    if (const auto found = appearing_.find(part); found != appearing_.end()) {
        if (auto* effect = dynamic_cast<Transition*>(part->graphicsEffect())) in = effect->progress();
        if (found->second) found->second->stop();
        appearing_.erase(found);
        part->setGraphicsEffect(nullptr);
    }
    if (shown) {
        part->setVisible(true);
        if (!animated) return;
        auto* effect = new Transition(scaleFrom);
        part->setGraphicsEffect(effect);
        auto* animation = new SpringAnimation(Spring::bar(), this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // The part grows as it comes in: what the window shows grows with it.
        connect(animation, &QVariantAnimation::valueChanged, effect, [this, effect](const QVariant& value) {
            effect->setProgress(value.toDouble());
            placed_();
        });
        connect(animation, &QAbstractAnimation::finished, this, [this, part] {
            appearing_.erase(part);
            part->setGraphicsEffect(nullptr);
            placed_();
        });
        appearing_[part] = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    if (!animated || in <= 0) {
        part->setVisible(false);
        return;
    }
    // The part leaves the layout at once; a picture of it fades out in its place.
    const QPoint at = part->mapTo(&column_, QPoint(0, 0));
    // Drawn without the window background a grab would paint under it.
    const qreal ratio = host_.devicePixelRatioF();
    QPixmap picture((QSizeF(part->size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    part->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* ghost = new Ghost(*part, picture, at.y(), at.x() + part->width() / 2.0 - column_.width() / 2.0, &host_);
    part->setVisible(false);
    auto* effect = new Transition(scaleFrom);
    effect->setProgress(in);
    ghost->setGraphicsEffect(effect);
    auto* animation = new SpringAnimation(Spring::bar(), ghost);
    animation->setStartValue(in);
    animation->setEndValue(0.0);
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
    connect(animation, &QAbstractAnimation::finished, this, [this, ghost] {
        std::erase(ghosts_, ghost);
        ghost->deleteLater();
        placed_();
        reportSize(true);
    });
    ghosts_.push_back(ghost);
    ghost->show();
    ghost->raise();
    animation->start();
}

void HUDTransitions::reportSize(bool animated) {
    // While a part fades out, the window keeps room for its picture.
    QSize size = column_.sizeHint() - QSize(0, tailHeight_);
    for (const Ghost* ghost : ghosts_)
        size = size.expandedTo(QSize(2 * ghost->reach(), ghost->top + ghost->height()));
    if (size == reported_) return;
    const bool first = !reported_.isValid();
    reported_ = size;
    // The window grows or shrinks with the spring, and the parts that stay, hung from its top centre, move
    // with it where it is pushed against a screen edge; a change while it moves carries on from where it is.
    const bool moving = sizeMotion_ && sizeMotion_->state() == QAbstractAnimation::Running;
    if (sizeMotion_) sizeMotion_->stop();
    if (first || appearance_.reduceMotion() || !(animated || moving)) {
        post(QSizeF(size));
        return;
    }
    sizeFrom_ = posted_;
    // A wider layout takes its width at once: the cards hang centred from the top, and a narrower window
    // would cut their rounded ends off while it grows.
    sizeFrom_.setWidth(std::max(sizeFrom_.width(), qreal(size.width())));
    sizeMotion_ = new SpringAnimation(Spring::bar(), this);
    sizeMotion_->setStartValue(0.0);
    sizeMotion_->setEndValue(1.0);
    connect(sizeMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal moved = value.toDouble();
        post(moved >= 1 ? QSizeF(reported_) : sizeFrom_ + (QSizeF(reported_) - sizeFrom_) * moved);
    });
    sizeMotion_->start(QAbstractAnimation::DeleteWhenStopped);
}

void HUDTransitions::post(QSizeF size) {
    if (size == posted_) return;
    posted_ = size;
    // Posted, never called inside layout: the panel moves the window on a later turn of the event loop.
    QMetaObject::invokeMethod(this, [this, size] { resize_(size); }, Qt::QueuedConnection);
}
