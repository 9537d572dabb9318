// IP-address field over four line edits; '.' or a full octet moves on to the next box.
#include "platform/ip_address_edit.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace vantrel {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        auto* box = new QLineEdit(this);
        box->setAlignment(Qt::AlignCenter);
        box->setMaxLength(3);
        // Qt's parent chain owns both: the validator goes with its box and the box with this
        // widget.
        box->setValidator(new QIntValidator(0, 255, box));
        box->setFrame(false);
        box->installEventFilter(this);
        box->setAccessibleName(QStringLiteral("octet %1").arg(i + 1));
        m_octets[i] = box;
        if (i + 1 < m_octets.size()) {
            // textEdited fires for the user's edits only, so the setText in SetAddress never moves
            // the focus. The last box has no successor and gets no connection.
            QObject::connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                // "192" moves on by itself; "10" waits for the '.' that eventFilter handles.
                if (text.size() == 3) m_octets[i + 1]->setFocus();
            });
        }
    }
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
        // The shifts run 24, 16, 8, 0, which undoes Address: 0xC0A8010A puts 192 in the first box.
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

void IpAddressEdit::resizeEvent(QResizeEvent*) {
    // Four boxes with a dot between each pair, spread over the field's width.
    const int dot = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
    // With a width of 200 and a dot of 6, each box gets (200 - 18) / 4 = 45 pixels and the second
    // starts at 51; the remainder of 2 stays at the right.
    const int boxWidth = (width() - 3 * dot) / 4;
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        m_octets[i]->setGeometry(static_cast<int>(i) * (boxWidth + dot), 0, boxWidth, height());
    }
    update();
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (std::size_t i = 0; i + 1 < m_octets.size(); ++i) {
            if (watched == m_octets[i] && (key->text() == QLatin1String("."))) {
                m_octets[i + 1]->setFocus();
                // Selected text is replaced by the next digit typed.
                m_octets[i + 1]->selectAll();
                // Returning true consumes the key, so the '.' never reaches the box.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
