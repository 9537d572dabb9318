// IP-address field over four line edits, typed as one: the keys that move between the boxes are
// the field's, the digits each box's.
#include "platform/qt/ip_address_edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QValidator>
#include <utility>

namespace vantrel {
namespace {

// QIntValidator lets "300" through as an intermediate value, and the field would then send it
// as 44: a keystroke that takes an octet past 255 is refused here instead.
class OctetValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // An empty box counts as Intermediate so that its digits can be deleted; PasteAddress asks
        // for Acceptable and so refuses an empty octet.
        if (input.isEmpty()) return Intermediate;
        if (input.size() > 3) return Invalid;
        // Comparing against ASCII '0' to '9' keeps out signs, spaces and the digits of other
        // scripts.
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
        }
        // At most three digits reach this point, so toUInt can't overflow: "25" and "255" pass,
        // "256" is refused, and "007" passes as 7.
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
        box->setValidator(new OctetValidator(box));
        box->setFrame(false);
        // Tab passes the field as one control, entering at the first box (Qt's Tab skips a
        // widget with a focus proxy and lands on the proxy itself); a click reaches any box.
        if (i > 0) box->setFocusPolicy(Qt::ClickFocus);
        box->installEventFilter(this);
        box->setAccessibleName(QStringLiteral("octet %1").arg(i + 1));
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        const int index = static_cast<int>(i);
        QObject::connect(box, &QLineEdit::customContextMenuRequested, this,
                         [this, index](const QPoint& at) { ShowContextMenu(index, at); });
        m_octets[i] = box;
        if (i + 1 < m_octets.size()) {
            // textEdited comes from the user's edits and not from setText, so SetAddress and
            // PasteAddress can fill the boxes without moving the caret on.
            QObject::connect(box, &QLineEdit::textEdited, this, [this, index](const QString& text) {
                QLineEdit* edited = m_octets[static_cast<std::size_t>(index)];
                // A third digit typed in front of or between the others leaves the caret before
                // position 3, and the user stays in the box.
                if (text.size() != 3 || edited->cursorPosition() != 3) return;
                MoveTo(index + 1, Caret::SelectAll);
                m_movedOnInto = index + 1;
            });
        }
    }
    setFocusProxy(m_octets[0]);
    // The boxes have no frames of their own; filling the gaps between them with the Base colour
    // makes the whole look like one edit.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

std::uint32_t IpAddressEdit::Address() const {
    std::uint32_t address = 0;
    // Each round pushes the earlier octets up by one byte: 192, 168, 1, 10 grows from 0xC0 to
    // 0xC0A8 to 0xC0A801 to 0xC0A8010A.
    for (const QLineEdit* box : m_octets) address = (address << 8) | (box->text().toUInt() & 0xFF);
    return address;
}

void IpAddressEdit::SetAddress(std::uint32_t addressHost) {
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        // The shifts are 24, 16, 8 and 0, so 0xC0A8010A puts 192 in the first box and 10 in the
        // last.
        m_octets[i]->setText(QString::number((addressHost >> (8 * (3 - i))) & 0xFF));
    }
    m_movedOnInto = -1;
}

bool IpAddressEdit::IsBlank() const {
    for (const QLineEdit* box : m_octets) {
        if (!box->text().isEmpty()) return false;
    }
    return true;
}

void IpAddressEdit::Clear() {
    for (QLineEdit* box : m_octets) box->clear();
    m_movedOnInto = -1;
}

int IpAddressEdit::IndexOf(const QObject* box) const {
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        if (m_octets[i] == box) return static_cast<int>(i);
    }
    return -1;
}

void IpAddressEdit::MoveTo(int index, Caret caret) {
    // Set here as well as on FocusIn, so that keys sent to the field follow the move even when no
    // focus event arrives at once, as in an inactive window.
    m_current = index;
    QLineEdit* box = m_octets[static_cast<std::size_t>(index)];
    box->setFocus(Qt::OtherFocusReason);
    switch (caret) {
        case Caret::SelectAll:
            box->selectAll();
            break;
        case Caret::Start:
            box->setCursorPosition(0);
            break;
        case Caret::End:
            box->setCursorPosition(static_cast<int>(box->text().size()));
            break;
    }
}

bool IpAddressEdit::PasteAddress(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != static_cast<qsizetype>(m_octets.size())) return false;
    for (const QString& part : parts) {
        QString octet = part;
        int position = 0;
        if (octet.isEmpty() || OctetValidator().validate(octet, position) != QValidator::Acceptable)
            return false;
    }
    for (std::size_t i = 0; i < m_octets.size(); ++i) {
        m_octets[i]->setText(parts[static_cast<qsizetype>(i)]);
    }
    m_movedOnInto = -1;
    MoveTo(static_cast<int>(m_octets.size()) - 1, Caret::End);
    return true;
}

void IpAddressEdit::ShowContextMenu(int index, const QPoint& at) {
    QLineEdit* box = m_octets[static_cast<std::size_t>(index)];
    // The caller owns the menu that createStandardContextMenu returns, hence the delete after
    // exec.
    QMenu* menu = box->createStandardContextMenu();
    // The menu's Paste is the box's own, which would refuse a whole address.
    if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        // Without this the box's own paste would run as well as the handler connected below. That
        // handler falls back to the box's paste for text that is no whole address, such as a
        // single octet.
        QObject::disconnect(paste, &QAction::triggered, nullptr, nullptr);
        QObject::connect(paste, &QAction::triggered, this, [this, box] {
            if (!PasteAddress(QGuiApplication::clipboard()->text())) box->paste();
        });
    }
    menu->exec(box->mapToGlobal(at));
    delete menu;
}

bool IpAddressEdit::OnBoxKey(int index, QKeyEvent* key) {
    QLineEdit* box = m_octets[static_cast<std::size_t>(index)];
    const int last = static_cast<int>(m_octets.size()) - 1;
    // Every key press uses up the mark, so only the key directly after the automatic move sees it.
    // Typing "192." moves on at the 2 and the '.' is swallowed; without the mark, a '.' in a next
    // box that already held digits would skip that box.
    const bool movedHere = std::exchange(m_movedOnInto, -1) == index;
    // With a selection neither flag is set, so Backspace and the arrows act on the selected text
    // first. In an empty box both are set, and either arrow leaves it.
    const bool caretAtStart = !box->hasSelectedText() && box->cursorPosition() == 0;
    const bool caretAtEnd = !box->hasSelectedText() && box->cursorPosition() == box->text().size();
    if (key->matches(QKeySequence::Paste)) {
        // On false the key goes on to the box, which pastes the text itself under its validator.
        return PasteAddress(QGuiApplication::clipboard()->text());
    }
    const QString text = key->text();
    // A keypad's decimal key gives ',' under some layouts.
    if (text == QLatin1String(".") ||
        (text == QLatin1String(",") && (key->modifiers() & Qt::KeypadModifier))) {
        if (!movedHere && index < last && !box->text().isEmpty())
            MoveTo(index + 1, Caret::SelectAll);
        // The separator is used up even when no move follows: in the last box, in an empty one or
        // just after the automatic move.
        return true;
    }
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9')) {
        // A digit beyond a full box starts the next one, as the third digit would have.
        if (index < last && box->text().size() == 3 && caretAtEnd) {
            // Selecting everything lets the digit replace the old octet. It also stops the resent
            // key, which passes through this method again, from jumping further: a full box with
            // selected text doesn't count as having its caret at the end.
            MoveTo(index + 1, Caret::SelectAll);
            QKeyEvent again(key->type(), key->key(), key->modifiers(), text);
            QCoreApplication::sendEvent(m_octets[static_cast<std::size_t>(index + 1)], &again);
            return true;
        }
        return false;
    }
    // Keypad arrows carry KeypadModifier and still count as plain; with Shift or Ctrl the key
    // stays the box's, for selecting or moving by word.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && index > 0 && caretAtStart &&
        (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Left)) {
        // Backspace deletes nothing on this press; the next one removes the last digit of the box
        // now entered.
        MoveTo(index - 1, Caret::End);
        return true;
    }
    if (plain && index < last && caretAtEnd && key->key() == Qt::Key_Right) {
        MoveTo(index + 1, Caret::Start);
        return true;
    }
    return false;
}

void IpAddressEdit::keyPressEvent(QKeyEvent* event) {
    // A key a box leaves comes up here (Return, Escape): it is the dialog's then. Keys go to the
    // focus widget, so while a box has the focus every key here came from one.
    if (m_forwarding || isAncestorOf(QApplication::focusWidget())) {
        event->ignore();
        return;
    }
    // Qt offers a key that the box ignores to its parent, which is this field, so keyPressEvent is
    // entered again during sendEvent. The flag makes that inner call ignore the key instead of
    // forwarding it without end.
    m_forwarding = true;
    QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text(),
                        event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QCoreApplication::sendEvent(m_octets[static_cast<std::size_t>(m_current)], &forwarded);
    m_forwarding = false;
    // A key taken on the way is not offered again; one nobody took goes on from the field to its
    // parent.
    event->setAccepted(forwarded.isAccepted());
}

namespace {
int FrameWidth(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
}
// resizeEvent leaves gaps of this width and paintEvent centres the dots in them, so both must use
// the same value.
int DotWidth(const QWidget* widget) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('.')) + 4;
}
}  // namespace

void IpAddressEdit::resizeEvent(QResizeEvent*) {
    // Four boxes inside one edit frame, a dot between each pair.
    const int frame = FrameWidth(this);
    const int dot = DotWidth(this);
    const int inner = width() - 2 * frame;
    // With a width of 200, a frame of 2 and a dot of 8, the boxes are (196 - 24) / 4 = 43 wide and
    // start at 2, 53, 104 and 155. Up to three pixels lost in the division stay free at the right.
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
        // QRect::right() is the last column inside the box, so the gap starts one further on.
        painter.drawText(QRect(box.right() + 1, box.top(), DotWidth(this), box.height()),
                         Qt::AlignCenter, QStringLiteral("."));
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress:
            return OnBoxKey(index, static_cast<QKeyEvent*>(event));
        case QEvent::FocusIn:
            m_current = index;
            // Focus that comes back to the same box keeps the mark; focus in another box ends it.
            if (m_movedOnInto != index) m_movedOnInto = -1;
            break;
        case QEvent::MouseButtonPress:
            m_current = index;
            // A click into the box just entered may bring no FocusIn, so the mark is dropped here
            // too.
            m_movedOnInto = -1;
            break;
        case QEvent::MouseButtonRelease: {
            // X11's middle-button paste, of the selection.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::MiddleButton &&
                PasteAddress(QGuiApplication::clipboard()->text(QClipboard::Selection))) {
                // Using up the release keeps the box from pasting the selection a second time;
                // text that is no address is left to the box.
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
