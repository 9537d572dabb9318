// The IP-address field: four octet boxes, 0 to 255 each, with a host-order value.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace vantrel {

/// Typed as on Windows' address control: a third digit moves on to the next box and a '.' right
/// after that move is taken as already done; '.' moves on from a box with digits; Backspace in
/// an empty box and the arrows at a box's edge go to the neighbour; a pasted dotted address fills
/// all four boxes. Tab enters and leaves the field as one control.
class IpAddressEdit : public QWidget {
  public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    /// Host order: the first dotted octet in the most significant byte. Empty boxes count 0.
    std::uint32_t Address() const;
    void SetAddress(std::uint32_t addressHost);
    /// True when no box holds a digit.
    bool IsBlank() const;
    void Clear();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Keys sent to the field itself go to the box being typed in.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int IndexOf(const QObject* box) const;
    /// True when the key was the field's to handle, and is used up.
    bool OnBoxKey(int index, QKeyEvent* key);
    /// Puts the caret into box `index`: all its text selected, at its start or at its end.
    enum class Caret { SelectAll, Start, End };
    void MoveTo(int index, Caret caret);
    /// Fills the boxes from a dotted address; false, changing nothing, for any other text.
    bool PasteAddress(const QString& text);
    void ShowContextMenu(int index, const QPoint& at);

    std::array<QLineEdit*, 4> m_octets{};
    int m_current = 0;  // the box that takes the keys sent to the field itself
    // The box the third digit of the one before moved into, while nothing else was typed: the
    // '.' a person types after those digits is the move already made.
    int m_movedOnInto = -1;
    bool m_forwarding = false;  // a key sent to the field is on its way through a box
};

}  // namespace vantrel
