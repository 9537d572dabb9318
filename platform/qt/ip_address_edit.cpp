// IP-address field over four line edits; '.' or a full octet moves on to the next box.
#include "platform/qt/ip_address_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QValidator>

namespace vantrel {
namespace {

// QIntValidator lets "300" through as an intermediate value, and the field would then send it
// as 44: a keystroke that takes an octet past 255 is refused here instead.
class OctetValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // Empty input is Intermediate rather than Invalid, so a box can still be cleared by hand. The
    // length and digit checks come first, so toUInt only sees one to three plain digits: "255"
    // passes, "256" and "-1" are refused.
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) return Intermediate;
        if (input.size() > 3) return Invalid;
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
        }
        return input.toUInt() <= 255 ? Acceptable : Invalid;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        auto* box = new QLineEdit(this);
        box->setAlignment(Qt::AlignCenter);
        box->setMaxLength(3);
        // The box is the validator's parent and so deletes it.
        box->setValidator(new OctetValidator(box));
        box->setFrame(false);
        box->installEventFilter(this);
        box->setAccessibleName(QStringLiteral("octet %1").arg(i + 1));
        m_octets[i] = box;
        if (i + 1 < m_octets.size()) {
            // textEdited fires for the user's edits but not for setText, so SetAddress can fill
            // the boxes without moving the focus.
            QObject::connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (text.size() == 3) m_octets[i + 1]->setFocus();
            });
        }
    }
    // Giving focus to the field as a whole puts the cursor in the first octet.
    setFocusProxy(m_octets[0]);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

std::uint32_t IpAddressEdit::Address() const {
    std::uint32_t address = 0;
    for (const QLineEdit* box : m_octets) address = (address << 8) | (box->text().toUInt() & 0xFF);
    return address;
}

void IpAddressEdit::SetAddress(std::uint32_t addressHost) {
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        // The shift runs 24, 16, 8, 0, the reverse of the folding in Address.
        m_octets[i]->setText(QString::number((addressHost >> (8 * (3 - i))) & 0xFF));
    }
}

bool IpAddressEdit::IsBlank() const {
    for (const QLineEdit* box : m_octets) {
        if (!box->text().isEmpty()) return false;
    }
    return true;
}

void IpAddressEdit::Clear() {
    for (QLineEdit* box : m_octets) box->clear();
}

namespace {
int FrameWidth(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
}
// Layout and painting both take the gap from here, which keeps the dots between the boxes.
int DotWidth(const QWidget* widget) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('.')) + 4;
}
}  // namespace

void IpAddressEdit::resizeEvent(QResizeEvent*) {
    // Four boxes inside one edit frame, a dot between each pair.
    const int frame = FrameWidth(this);
    const int dot = DotWidth(this);
    const int inner = width() - 2 * frame;
    // With width 200, frame 2 and dot 8, inner is 196 and each box gets (196 - 24) / 4 = 43
    // pixels, starting at 2, 53, 104 and 155. A remainder of up to 3 pixels stays at the right.
    const int boxWidth = (inner - 3 * dot) / 4;
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        m_octets[i]->setGeometry(frame + static_cast<int>(i) * (boxWidth + dot), frame, boxWidth,
                                 height() - 2 * frame);
    }
    update();
}

void IpAddressEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = FrameWidth(this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (std::size_t i = 0; i + 1 < m_octets.size(); ++i) {
        const QRect box = m_octets[i]->geometry();
        // QRect::right() is the last pixel inside the box, so the gap starts one further on.
        painter.drawText(QRect(box.right() + 1, box.top(), DotWidth(this), box.height()),
                         Qt::AlignCenter, QStringLiteral("."));
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (std::size_t i = 0; i + 1 < m_octets.size(); ++i) {
            if (watched == m_octets[i] && (key->text() == QLatin1String("."))) {
                m_octets[i + 1]->setFocus();
                m_octets[i + 1]->selectAll();
                // Returning true consumes the key, so the dot never reaches the box. The last box
                // has no successor and falls through to normal handling, where its validator
                // refuses the dot.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
